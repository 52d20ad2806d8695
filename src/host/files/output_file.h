// The careful writer behind StereqOutput*: where an output really goes (links
// followed, devices in place, a temporary file beside a regular one), the
// clash checks between outputs and inputs, and failures in our words.
#pragma once

#include <string>
#include <vector>

struct StereqOutput {
    int fd = -1;
    int kind = 0;             // StereqOutputTemporary, Device or Fifo
    std::string name;         // as the caller wrote it, for messages
    std::string destination;  // the file replaced on commit: name with its links followed
    std::string temporary;    // empty when written in place
    bool replacing = false;   // a file of that name existed
    bool failed = false;      // a write failed; the temporary file is already gone
};

// Each throws std::runtime_error with the message for the caller.
StereqOutput* OpenOutput(const std::string& path);
void WriteOutput(StereqOutput* out, const void* data, size_t size);
void CommitOutput(StereqOutput* out);  // frees out, also when it throws
void AbandonOutput(StereqOutput* out);  // frees out; never throws

// What an errno from a failed write means, in the words every output uses.
std::string WriteFailureReason(int error);

// Why a write to out failed, given the errno, in the words every output uses.
std::string DescribeWriteFailure(const StereqOutput& out, int error);

// "" when every output may be written; else why not, with *inputIndex the
// index of the input an output names (-1 for other reasons).
std::string CheckOutputs(const std::vector<std::string>& outputs, const std::vector<std::string>& inputs,
                         int* inputIndex);
