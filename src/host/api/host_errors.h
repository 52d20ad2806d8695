// How the host library's C functions hand a status and a message back: the
// message goes into the caller's buffer, cut to fit and always terminated.
#pragma once

#include <cstddef>
#include <cstring>

#include <stereq/stereq_host.h>

inline void CopyMessage(char* buffer, size_t size, const char* text) {
    if (buffer == nullptr || size == 0) return;
    const size_t n = std::strlen(text) < size - 1 ? std::strlen(text) : size - 1;
    std::memcpy(buffer, text, n);
    buffer[n] = '\0';
}

inline int32_t ReportError(char* buffer, size_t size, int32_t status, const char* text) {
    CopyMessage(buffer, size, text);
    return status;
}

inline int32_t ReportOk(char* buffer, size_t size) { return ReportError(buffer, size, StereqHostOk, ""); }
