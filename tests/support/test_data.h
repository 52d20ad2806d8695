// A file of the tests' data folder (tests/data, given as STEREQ_TEST_DATA),
// read whole; empty when it is missing, so the caller's assertion says so.
#pragma once

#include <cstdio>
#include <string>

inline std::string TestDataFile(const std::string& relative) {
    std::FILE* f = std::fopen((std::string(STEREQ_TEST_DATA) + "/" + relative).c_str(), "rb");
    std::string text;
    if (f == nullptr) return text;
    char buf[4096];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) text.append(buf, n);
    std::fclose(f);
    return text;
}
