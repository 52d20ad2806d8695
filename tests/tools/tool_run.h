// What the tests of the stereq program share: a scratch folder per test,
// the program run with its status and messages, test audio, and a FIFO
// reader for outputs written into a pipe.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <sndfile.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

constexpr int Rate = 44100;
constexpr sf_count_t Frames = 100000;  // several blocks and a partial one; the tool's reads too

struct Scratch {
    std::string dir;
    Scratch() {
        mkdir(STEREQ_TEST_SCRATCH, 0777);
        const char* name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        dir = std::string(STEREQ_TEST_SCRATCH) + "/" + name;
        std::system(("rm -rf '" + dir + "' && mkdir -p '" + dir + "'").c_str());
    }
    // A folder of its own inside another scratch folder.
    explicit Scratch(const std::string& at) : dir(at) { mkdir(dir.c_str(), 0777); }
    std::string operator/(const std::string& f) const { return dir + "/" + f; }
    // Every entry, hidden temporary files included.
    std::vector<std::string> Files() const {
        std::vector<std::string> names;
        if (DIR* d = opendir(dir.c_str())) {
            while (dirent* e = readdir(d)) {
                const std::string n = e->d_name;
                if (n != "." && n != "..") names.push_back(n);
            }
            closedir(d);
        }
        return names;
    }
};

inline void WriteText(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

inline std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

inline bool Exists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

struct ToolRun {
    int status;
    std::string err, out;
};

// Runs the tool; stdout is kept too unless args redirect it.
inline ToolRun Tool(const std::string& args, const std::string& dir) {
    const std::string errFile = dir + "/.stderr", outFile = dir + "/.stdout";
    const bool redirected = args.find('>') != std::string::npos || args.find('|') != std::string::npos;
    const std::string command = "'" STEREQ_TOOL_PATH "' " + args + (redirected ? "" : " >'" + outFile + "'") +
                                " 2>'" + errFile + "'";
    const int rc = std::system(command.c_str());
    ToolRun r{WIFEXITED(rc) ? WEXITSTATUS(rc) : -1, ReadText(errFile), redirected ? "" : ReadText(outFile)};
    unlink(errFile.c_str());
    unlink(outFile.c_str());
    return r;
}

// Noise plus a loud low tone, so the 16- and 24-bit outputs also reach the clip.
inline std::vector<double> TestSignal(int channels) {
    std::vector<double> x(Frames * channels);
    uint64_t s = 12345;
    for (sf_count_t i = 0; i < Frames; ++i) {
        for (int c = 0; c < channels; ++c) {
            s ^= s << 13, s ^= s >> 7, s ^= s << 17;
            const double noise = static_cast<double>(s >> 11) / 9007199254740992.0 - 0.5;
            x[i * channels + c] = 0.3 * noise + 0.55 * std::sin(2 * M_PI * 60.0 * i / Rate + c);
        }
    }
    return x;
}

inline void WriteAudio(const std::string& path, int format, int channels) {
    SF_INFO info{};
    info.samplerate = Rate;
    info.channels = channels;
    info.format = format;
    SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
    ASSERT_NE(f, nullptr) << sf_strerror(nullptr);
    const std::vector<double> x = TestSignal(channels);
    sf_writef_double(f, x.data(), Frames);
    sf_close(f);
}

// Reads a FIFO on its own thread until the writer is done, so the tool can
// write more than a pipe buffer's worth into it.
struct FifoReader {
    int fd;
    std::string bytes;
    std::atomic<bool> writerDone{false};
    std::thread thread;
    explicit FifoReader(const std::string& path) : fd(open(path.c_str(), O_RDONLY | O_NONBLOCK)) {
        fcntl(fd, F_SETFL, 0);
        thread = std::thread([this] {
            char buf[65536];
            for (;;) {
                const ssize_t n = read(fd, buf, sizeof buf);
                if (n > 0) {
                    bytes.append(buf, static_cast<size_t>(n));
                } else if (writerDone) {
                    break;
                } else {
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                }
            }
        });
    }
    std::string Finish() {
        writerDone = true;
        thread.join();
        close(fd);
        return bytes;
    }
};


// Runs a shell command with stdout discarded and stderr kept, optionally
// under a file size limit (bytes) that the shell and the command inherit;
// stderr is a pipe, which the limit does not touch.
inline ToolRun RunCommand(const std::string& command, long long fileSizeLimit = -1) {
    int err[2];
    if (pipe(err) != 0) return {-1, "pipe failed", ""};
    const pid_t child = fork();
    if (child == 0) {
        if (fileSizeLimit >= 0) {
            const rlimit limit{static_cast<rlim_t>(fileSizeLimit), static_cast<rlim_t>(fileSizeLimit)};
            setrlimit(RLIMIT_FSIZE, &limit);
        }
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, STDOUT_FILENO);
        dup2(err[1], STDERR_FILENO);
        close(err[0]);
        execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    close(err[1]);
    ToolRun r{-1, "", ""};
    char buf[4096];
    for (ssize_t n; (n = read(err[0], buf, sizeof buf)) != 0;) {
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) break;
        r.err.append(buf, static_cast<size_t>(n));
    }
    close(err[0]);
    int status = 0;
    if (child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status)) r.status = WEXITSTATUS(status);
    return r;
}
