// The api room (src/host/api): the C entry points of the preset functions
// (preset_api.cpp, StereqPreset* and StereqFiltersToSettings) and of the
// output writer and sample checks (file_api.cpp, StereqOutput*,
// StereqSamples*), where C++ exceptions stop; live/ and audio/ define their
// own C functions.
//
// This header: how the host library's C functions hand a status and a
// message back: the message goes into the caller's buffer, cut to fit and
// always terminated; the exception wrapper and the rate check they share.
#pragma once

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <exception>
#include <new>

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

// Runs body(), which returns a status; an exception it throws stops here:
// out of memory becomes StereqHostNoMemory, any other StereqHostRefused
// with the exception's message.
template <typename Body>
int32_t Guarded(char* error, size_t errorSize, Body body) {
    try {
        return body();
    } catch (const std::bad_alloc&) {
        return ReportError(error, errorSize, StereqHostNoMemory, "out of memory");
    } catch (const std::exception& e) {
        return ReportError(error, errorSize, StereqHostRefused, e.what());
    }
}

// The sample rates the preset functions design for: LOWEST to 768000 Hz
// (NaN is outside). False, with the message, for a rate outside them; with
// no buffer nothing is formatted, so the converters that must not allocate
// or print can use it too.
inline bool RateFits(double rate, char* error, size_t errorSize, double lowest = 1.0) {
    if (rate >= lowest && rate <= 768000.0) return true;
    if (error == nullptr || errorSize == 0) return false;
    char text[80];
    std::snprintf(text, sizeof text, "the sample rate must lie between %.0f and 768000 Hz", lowest);
    CopyMessage(error, errorSize, text);
    return false;
}
