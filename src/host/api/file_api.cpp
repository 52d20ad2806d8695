// The C face of the output writer and the sample checks: exceptions stop
// here and become a status and a message in the caller's buffer.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "host/api/host_errors.h"
#include "host/files/output_file.h"
#include "host/files/quoted_text.h"

namespace {

// Bit tests rather than std::isfinite, so the check cannot be folded away
// and costs one pass of integer compares.
inline bool NonFinite(float v) {
    // memcpy is the well-defined way to view the float as an integer; reading it through a cast
    // pointer would break the aliasing rules.
    uint32_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    // Infinities and NaNs are the values whose eight exponent bits are all ones. The sign bit is
    // masked off, so negative infinity, 0xFF800000, matches, while the largest finite float,
    // 0x7F7FFFFF, leaves 0x7F000000 and does not.
    return (bits & 0x7F800000u) == 0x7F800000u;
}

}  // namespace

extern "C" {

// On success quotedLength is the whole quoted length without the terminator, even when out was too
// small or null. A caller can therefore ask for the length first and then pass a buffer of one
// byte more. A failure leaves out as it was.
int32_t StereqQuoteText(int32_t syntax, const char* text, size_t length, char* out, size_t outSize,
                        size_t* quotedLength, char* error, size_t errorSize) {
    // Cleared before the arguments are checked, so every refusal leaves a length of 0.
    if (quotedLength != nullptr) *quotedLength = 0;
    if (syntax < StereqQuoteSpaJson || syntax > StereqQuoteYaml || (text == nullptr && length > 0)) {
        return ReportError(error, errorSize, StereqHostInvalid, "no text or an unknown syntax given");
    }
    try {
        // The three syntaxes share the escapes: one quoted form serves them all.
        const std::string quoted = QuotedForConfiguration(std::string(text != nullptr ? text : "", length));
        if (quotedLength != nullptr) *quotedLength = quoted.size();
        // The copy is cut silently: an outSize of 8 takes 7 bytes and the terminator. Comparing
        // quotedLength with outSize shows whether the text is complete.
        CopyMessage(out, outSize, quoted.c_str());
        return ReportOk(error, errorSize);
    } catch (const std::bad_alloc&) {
        return ReportError(error, errorSize, StereqHostNoMemory, "out of memory");
    } catch (const std::exception& e) {
        return ReportError(error, errorSize, StereqHostRefused, e.what());
    }
}

// Works in place and returns how many samples it set to zero; finite samples keep their exact
// bits. A null pointer counts as nothing found.
size_t StereqSamplesReplaceNonFinite(float* samples, size_t count) {
    if (samples == nullptr) return 0;
    size_t found = 0;
    for (size_t i = 0; i < count; ++i) {
        if (NonFinite(samples[i])) {
            samples[i] = 0.0f;
            ++found;
        }
    }
    return found;
}

// The result count means that no such sample was found, since real indices end at count - 1. A
// null pointer gives the same answer.
size_t StereqSamplesFirstNonFinite(const float* samples, size_t count) {
    if (samples == nullptr) return count;
    for (size_t i = 0; i < count; ++i) {
        if (NonFinite(samples[i])) return i;
    }
    return count;
}

#ifdef _WIN32

int32_t StereqOutputsCheck(const char* const*, int32_t, const char* const*, int32_t, int32_t* inputIndex, char* error,
                           size_t errorSize) {
    if (inputIndex != nullptr) *inputIndex = -1;
    return ReportError(error, errorSize, StereqHostRefused, "output files are not written by this build");
}
// This build never hands out a handle, so the functions below ignore theirs and answer as for a
// null output.
int32_t StereqOutputOpen(const char*, StereqOutput** output, char* error, size_t errorSize) {
    if (output != nullptr) *output = nullptr;
    return ReportError(error, errorSize, StereqHostRefused, "output files are not written by this build");
}
int32_t StereqOutputKind(const StereqOutput*) { return -1; }
int32_t StereqOutputDescriptor(const StereqOutput*) { return -1; }
int32_t StereqOutputWrite(StereqOutput*, const void*, size_t, char* error, size_t errorSize) {
    return ReportError(error, errorSize, StereqHostInvalid, "no output given");
}
int64_t StereqOutputSeek(StereqOutput*, int64_t, int32_t) { return -1; }
int64_t StereqOutputLength(StereqOutput*) { return -1; }
int32_t StereqOutputDescribeFailure(const StereqOutput*, int32_t, char* error, size_t errorSize) {
    return ReportError(error, errorSize, StereqHostInvalid, "no output given");
}
const char* StereqOutputTemporaryPath(const StereqOutput*) { return ""; }
int32_t StereqOutputCommit(StereqOutput*, char* error, size_t errorSize) {
    return ReportError(error, errorSize, StereqHostInvalid, "no output given");
}
void StereqOutputAbandon(StereqOutput*) {}
int32_t StereqWriteFile(const char*, const void*, size_t, char* error, size_t errorSize) {
    return ReportError(error, errorSize, StereqHostRefused, "output files are not written by this build");
}

#else

// Null entries become empty names, which are passed on to CheckOutputs with the rest. A null list
// is accepted only with a count of 0.
int32_t StereqOutputsCheck(const char* const* outputs, int32_t outputCount, const char* const* inputs,
                           int32_t inputCount, int32_t* inputIndex, char* error, size_t errorSize) {
    if (inputIndex != nullptr) *inputIndex = -1;
    if (outputCount < 0 || inputCount < 0 || (outputCount > 0 && outputs == nullptr) ||
        (inputCount > 0 && inputs == nullptr)) {
        return ReportError(error, errorSize, StereqHostInvalid, "no list of files given");
    }
    return Guarded(error, errorSize, [&] {
        std::vector<std::string> outs, ins;
        for (int32_t i = 0; i < outputCount; ++i) outs.emplace_back(outputs[i] != nullptr ? outputs[i] : "");
        for (int32_t i = 0; i < inputCount; ++i) ins.emplace_back(inputs[i] != nullptr ? inputs[i] : "");
        int clash = -1;
        const std::string why = CheckOutputs(outs, ins, &clash);
        // Stored before the verdict is looked at, so a refusal can carry the index of the input
        // involved. It stays -1 when CheckOutputs sets none or throws.
        if (inputIndex != nullptr) *inputIndex = clash;
        if (!why.empty()) return ReportError(error, errorSize, StereqHostRefused, why.c_str());
        return ReportOk(error, errorSize);
    });
}

int32_t StereqOutputOpen(const char* path, StereqOutput** output, char* error, size_t errorSize) {
    if (output == nullptr) return ReportError(error, errorSize, StereqHostInvalid, "no place for the output given");
    *output = nullptr;
    // By now the caller's handle has been set to null, so neither a missing path nor an exception
    // from OpenOutput can leave an old pointer in it.
    if (path == nullptr) return ReportError(error, errorSize, StereqHostInvalid, "no output file named");
    return Guarded(error, errorSize, [&] {
        *output = OpenOutput(path);
        return ReportOk(error, errorSize);
    });
}

int32_t StereqOutputKind(const StereqOutput* output) { return output != nullptr ? output->kind : -1; }

int32_t StereqOutputDescriptor(const StereqOutput* output) { return output != nullptr ? output->fd : -1; }

int32_t StereqOutputWrite(StereqOutput* output, const void* data, size_t size, char* error, size_t errorSize) {
    if (output == nullptr || (data == nullptr && size > 0)) {
        return ReportError(error, errorSize, StereqHostInvalid, "no output or data given");
    }
    return Guarded(error, errorSize, [&] {
        WriteOutput(output, data, size);
        return ReportOk(error, errorSize);
    });
}

// The whence values are those of lseek, and so is the result: the new offset from the start, or
// -1. The early -1 for a missing descriptor or a fifo does not set errno.
int64_t StereqOutputSeek(StereqOutput* output, int64_t offset, int32_t whence) {
    if (output == nullptr || output->fd < 0 || output->kind == StereqOutputFifo) return -1;
    return static_cast<int64_t>(lseek(output->fd, static_cast<off_t>(offset), whence));
}

// Asks fstat, so the file position does not move. Pipes, terminals and devices have no meaningful
// size and give -1, as a failed call does.
int64_t StereqOutputLength(StereqOutput* output) {
    struct stat st;
    if (output == nullptr || output->fd < 0 || fstat(output->fd, &st) != 0) return -1;
    return S_ISREG(st.st_mode) ? static_cast<int64_t>(st.st_size) : -1;
}

// StereqHostOk here means that the description was made, not that the write succeeded. Without an
// output the text gives only the reason for errorNumber.
int32_t StereqOutputDescribeFailure(const StereqOutput* output, int32_t errorNumber, char* error, size_t errorSize) {
    return Guarded(error, errorSize, [&] {
        const std::string text = output != nullptr ? DescribeWriteFailure(*output, errorNumber)
                                                   : "cannot write: " + WriteFailureReason(errorNumber);
        return ReportError(error, errorSize, StereqHostOk, text.c_str());
    });
}

// The pointer leads into the string held by the output, so it must not be used once that string
// changes or the output is gone. Copy the path if it is needed longer.
const char* StereqOutputTemporaryPath(const StereqOutput* output) {
    return output != nullptr ? output->temporary.c_str() : "";
}

int32_t StereqOutputCommit(StereqOutput* output, char* error, size_t errorSize) {
    if (output == nullptr) return ReportError(error, errorSize, StereqHostInvalid, "no output given");
    return Guarded(error, errorSize, [&] {
        CommitOutput(output);
        return ReportOk(error, errorSize);
    });
}

void StereqOutputAbandon(StereqOutput* output) { AbandonOutput(output); }

// Runs open, write and commit in turn and returns the first failing status with its message. A
// null path is refused by the open step.
int32_t StereqWriteFile(const char* path, const void* data, size_t size, char* error, size_t errorSize) {
    StereqOutput* out = nullptr;
    int32_t status = StereqOutputOpen(path, &out, error, errorSize);
    if (status != StereqHostOk) return status;
    status = StereqOutputWrite(out, data, size, error, errorSize);
    if (status != StereqHostOk) {
        // The abandon call takes no message buffer, so the caller still reads why the write
        // failed.
        StereqOutputAbandon(out);
        return status;
    }
    return StereqOutputCommit(out, error, errorSize);
}

#endif

}  // extern "C"
