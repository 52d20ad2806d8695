/*
 * Sends an output's bytes to a device or FIFO directly, and to a regular file through a temporary
 * file beside it that takes the destination's name only on commit. OpenOutput picks the route and
 * hands over a StereqOutput; WriteOutput may then run many times, and one CommitOutput or
 * AbandonOutput ends it and frees the object. The object's fd, temporary and failed fields tell
 * these functions what is left to close or remove. CheckOutputs keeps no such state: it compares
 * paths by the file they reach, so it can run before anything is opened. Failures travel as
 * std::runtime_error, which CheckOutputs turns into its returned text.
 */
#include "host/files/output_file.h"

#include <stereq/stereq_host.h>

#ifndef _WIN32
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <stdexcept>

#ifndef _WIN32

namespace {

[[noreturn]] void Fail(const std::string& text) { throw std::runtime_error(text); }

// "a/b.wav" gives "a", "/b.wav" gives "/" and "b.wav" gives ".", so the result can always be
// opened as a folder.
std::string DirectoryOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string BaseOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Follows symbolic links to the file they name (which may not exist yet), so
// that the file is replaced and the link kept, as editors do.
std::string FollowLinks(const std::string& path) {
    std::string p = path;
    // The hop limit ends a cycle of links, which would otherwise loop forever.
    for (int hop = 0; hop < 40; ++hop) {
        struct stat st;
        // A path that lstat cannot find ends the walk too: it is the name a new file will get.
        if (lstat(p.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return p;
        std::string target(static_cast<size_t>(PATH_MAX), '\0');
        const ssize_t n = readlink(p.c_str(), target.data(), target.size());
        if (n <= 0) return p;
        // readlink writes no terminator and returns the length, so the buffer is cut to it.
        target.resize(static_cast<size_t>(n));
        // A relative target counts from the link's own folder: "out/l" pointing to "x.wav" becomes
        // "out/x.wav".
        p = target[0] == '/' ? target : DirectoryOf(p) + "/" + target;
    }
    Fail(path + ": too many levels of symbolic links");
}

// Temporary outputs are named ".<destination>.stereq-<pid>-XXXXXX", so that
// a later run into the same folder can tell one whose writer was killed
// (its process is gone) from one still being written.
constexpr const char* TempTag = ".stereq-";

// The writer's process id in a temporary file's name; 0 when the name is not
// one of ours, -1 for one of ours without a process id (an older name).
long TempWriter(const std::string& name) {
    if (name.size() < 2 || name[0] != '.') return 0;
    // The last tag counts, since the destination's own name may contain the same text.
    const size_t tag = name.rfind(TempTag);
    if (tag == std::string::npos || tag < 2) return 0;
    const std::string tail = name.substr(tag + std::strlen(TempTag));
    const size_t dash = tail.find('-');
    if (dash == std::string::npos) return tail.size() == 6 ? -1 : 0;
    // For a tail of "1234-abcdef" dash is 4 and 11 - 4 - 1 = 6 characters follow it. Limiting the
    // id to ten digits bounds the sum built below.
    if (tail.size() - dash - 1 != 6 || dash == 0 || dash > 10) return 0;
    long pid = 0;
    for (size_t i = 0; i < dash; ++i) {
        if (tail[i] < '0' || tail[i] > '9') return 0;
        pid = pid * 10 + (tail[i] - '0');
    }
    // An id that does not fit an int is refused here, because CleanLeftovers casts it to pid_t for
    // kill, where zero and negative values address process groups.
    return pid > 0 && pid <= INT_MAX ? pid : 0;
}

// Removes our temporary files in dir whose writer is gone; names those that
// cannot be told apart from a run still in progress.
void CleanLeftovers(const std::string& dir) {
    DIR* d = opendir(dir.c_str());
    // Cleaning is a courtesy: a folder that cannot be listed does not stop the new output.
    if (d == nullptr) return;
    while (const dirent* e = readdir(d)) {
        const std::string name = e->d_name;
        const long pid = TempWriter(name);
        if (pid == 0) continue;
        const std::string path = dir + "/" + name;
        struct stat st;
        // lstat looks at the entry itself, so a link with a matching name is passed over, as is a
        // file owned by another user.
        if (lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid()) continue;
        // Signal 0 delivers nothing and only asks whether the process exists. ESRCH alone proves
        // it gone; EPERM means it runs under another user, so the file stays.
        if (pid > 0 && kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) {
            if (unlink(path.c_str()) == 0) {
                std::fprintf(stderr, "stereq: removed %s, left by an earlier run that was stopped (process %ld)\n",
                             path.c_str(), pid);
            }
        } else if (pid < 0) {
            std::fprintf(stderr, "stereq: %s looks like a temporary file left by an earlier run; remove it if no "
                                 "stereq is writing there\n",
                         path.c_str());
        }
    }
    closedir(d);
}

// The temporary name's last part: the destination's name cut (at a character
// boundary) so that the whole fits in the folder's longest name.
std::string TemporaryName(const std::string& dir, const std::string& base, const std::string& suffix) {
    long nameMax = pathconf(dir.c_str(), _PC_NAME_MAX);
    // pathconf returns -1 both on error and when there is no limit; 255 serves for either.
    if (nameMax <= 0 || nameMax > 4096) nameMax = 255;
    // The extra 1 is the leading dot. With a limit of 255 and the 19 byte suffix
    // ".stereq-1234-abcdef", 235 bytes remain for the destination's name.
    const size_t room = static_cast<size_t>(nameMax) > suffix.size() + 1 ? static_cast<size_t>(nameMax) - suffix.size() - 1 : 0;
    // base[keep] is the first byte dropped. While it is a UTF-8 continuation byte the cut would
    // split a character, so it moves left.
    size_t keep = std::min(base.size(), room);
    while (keep > 0 && keep < base.size() && (static_cast<unsigned char>(base[keep]) & 0xC0) == 0x80) --keep;
    std::string name = ".";
    name.append(base, 0, keep);
    return name.append(suffix);
}

// Creates the temporary file beside destination, O_EXCL with a fresh random
// tail each try, so the umask gives a new file its usual mode.
int CreateTemporary(const std::string& name, const std::string& destination, std::string* path) {
    const std::string dir = DirectoryOf(destination);
    thread_local uint64_t state = 0;  // writers on several threads each draw their own names
    // Zero marks an unseeded thread, and the xorshift below would never leave zero. The address of
    // the thread's own state makes the seeds of two threads differ within the same second.
    if (state == 0) state = (static_cast<uint64_t>(std::time(nullptr)) << 20) ^ static_cast<uint64_t>(getpid()) ^
                            reinterpret_cast<uintptr_t>(&state);
    const char* const Letters = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string tail = std::string(TempTag) + std::to_string(static_cast<long>(getpid())) + "-";
        for (int i = 0; i < 6; ++i) {
            state ^= state << 13, state ^= state >> 7, state ^= state << 17;
            tail += Letters[state % 62];
        }
        *path = dir + "/" + TemporaryName(dir, BaseOf(destination), tail);
        const int fd = open(path->c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) return fd;
        // Only a name already taken is worth another draw; other errors would come back on each
        // try.
        if (errno != EEXIST) Fail(name + ": cannot create a file in " + dir + ": " + std::strerror(errno));
    }
    Fail(name + ": cannot create a temporary file in " + dir);
}

}  // namespace

std::string WriteFailureReason(int error) {
    switch (error) {
    case EFBIG:
        return "the file size limit was reached (ulimit -f)";
    case ENOSPC:
        return "no space left on the device";
#ifdef EDQUOT
    case EDQUOT:
        return "the disk quota is used up";
#endif
    case EIO:
        return "an input/output error on the device";
    case EPIPE:
        return "the reader of the pipe went away";
    default:
        return std::strerror(error);
    }
}

// Only builds the text. For a temporary output it speaks of the file as removed, so the caller
// must unlink it, as WriteOutput does before the call and CommitOutput's failWith right after.
std::string DescribeWriteFailure(const StereqOutput& out, int error) {
    std::string text = out.name + ": cannot write: " + WriteFailureReason(error);
    if (out.kind != StereqOutputTemporary) return text;
    return text + (out.replacing ? "; the temporary file was removed and the old file left as it was"
                                 : "; the temporary file was removed, nothing was written");
}

StereqOutput* OpenOutput(const std::string& path) {
    if (path.empty()) Fail("no output file named");
    auto out = std::make_unique<StereqOutput>();
    out->name = path;
    struct stat st;
    // stat follows links, so a link to a file that does not exist yet gives ENOENT and counts as a
    // new file.
    const bool exists = stat(path.c_str(), &st) == 0;
    if (!exists && errno != ENOENT) Fail(path + ": " + std::strerror(errno));
    if (exists && S_ISDIR(st.st_mode)) Fail(path + ": is a directory");
    if (exists && S_ISSOCK(st.st_mode)) Fail(path + ": is a socket; write to a file, a device or a FIFO");
    if (exists && !S_ISREG(st.st_mode)) {
        out->kind = S_ISFIFO(st.st_mode) ? StereqOutputFifo : StereqOutputDevice;
        out->destination = path;
        // Opening a FIFO for writing blocks here until a reader opens the other end.
        out->fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
        if (out->fd < 0) Fail(path + ": cannot open for writing: " + std::strerror(errno));
        return out.release();
    }
    out->kind = StereqOutputTemporary;
    out->replacing = exists;
    out->destination = FollowLinks(path);
    const std::string dir = DirectoryOf(out->destination);
    struct stat folder;
    if (stat(dir.c_str(), &folder) != 0 || !S_ISDIR(folder.st_mode)) {
        Fail(path + ": cannot create a file in " + dir + ": " + std::strerror(errno != 0 ? errno : ENOTDIR));
    }
    // Runs before this output's own temporary file exists.
    CleanLeftovers(dir);
    out->fd = CreateTemporary(path, out->destination, &out->temporary);
    if (exists) {
        // The replaced file's permission bits and, where we may, its owner.
        if (geteuid() == 0 && fchown(out->fd, st.st_uid, st.st_gid) != 0) {
            // Kept as ours: only the mode can follow.
        }
        // The umask has already narrowed the new file's mode, so the old bits are set explicitly;
        // the mask leaves out set-user-ID, set-group-ID and sticky bits.
        fchmod(out->fd, st.st_mode & 0777);
    }
    return out.release();
}

void WriteOutput(StereqOutput* out, const void* data, size_t size) {
    if (out->failed) Fail(out->name + ": cannot write: an earlier write failed");
    const char* p = static_cast<const char*>(data);
    size_t done = 0;
    // write may take fewer bytes than asked, as on a pipe or a nearly full disk, so the loop goes
    // on from what was taken.
    while (done < size) {
        const ssize_t w = write(out->fd, p + done, size - done);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) {
            // A write that returns 0 sets no errno, so it is reported as a full device.
            const int error = w < 0 ? errno : ENOSPC;
            if (!out->temporary.empty()) unlink(out->temporary.c_str());
            // The empty name keeps AbandonOutput from unlinking the path a second time; failed
            // makes later writes and the commit throw.
            out->temporary.clear();
            out->failed = true;
            Fail(DescribeWriteFailure(*out, error));
        }
        done += static_cast<size_t>(w);
    }
}

void AbandonOutput(StereqOutput* out) {
    if (out == nullptr) return;
    if (out->fd >= 0) close(out->fd);
    if (!out->temporary.empty()) unlink(out->temporary.c_str());
    delete out;
}

void CommitOutput(StereqOutput* out) {
    // Holds the object so that each way out frees it; the failure paths release it to
    // AbandonOutput, which also closes and unlinks.
    std::unique_ptr<StereqOutput> owned(out);
    const auto failWith = [&](int error) {
        // The text is built first, because AbandonOutput deletes what out points to.
        const std::string text = DescribeWriteFailure(*out, error);
        AbandonOutput(owned.release());
        Fail(text);
    };
    if (out->failed) {
        const std::string text = out->name + ": not written: a write failed";
        AbandonOutput(owned.release());
        Fail(text);
    }
    // The data must reach the disk before the rename, or a crash could leave the destination's
    // name on incomplete content. EINVAL means the file does not support syncing.
    if (out->kind == StereqOutputTemporary && fsync(out->fd) != 0 && errno != EINVAL) failWith(errno);
    const int fd = out->fd;
    // Cleared before close, so that AbandonOutput cannot close the same number again after a
    // failure.
    out->fd = -1;
    // Some file systems report a delayed write error only at close.
    if (close(fd) != 0 && errno != EINTR) failWith(errno);
    if (out->kind != StereqOutputTemporary) return;
    // Both names lie in one folder, so the rename replaces the old file in a single step and other
    // programs see either the old or the new one.
    if (std::rename(out->temporary.c_str(), out->destination.c_str()) != 0) {
        const std::string text = out->name + ": cannot move the finished file into place: " + std::strerror(errno);
        AbandonOutput(owned.release());
        Fail(text);
    }
    out->temporary.clear();
}

namespace {

// What identifies the file an output would write or an input names: its
// device and inode when it exists, else its folder's real path and name.
struct Identity {
    bool skip = false;  // a standard stream, a character device, or (an input) not there
    bool exists = false;
    dev_t device = 0;
    ino_t inode = 0;
    std::string place;
    bool operator==(const Identity& o) const {
        // A skipped identity equals nothing, itself included, so several outputs may name "-" or
        // the same character device.
        if (skip || o.skip || exists != o.exists) return false;
        return exists ? device == o.device && inode == o.inode : place == o.place;
    }
};

Identity IdentityOf(const std::string& path, bool output) {
    Identity id;
    if (path.empty() || path == "-") {
        id.skip = true;
        return id;
    }
    struct stat st;
    if (stat(path.c_str(), &st) == 0) {
        if (output && S_ISDIR(st.st_mode)) Fail(path + ": is a directory");
        id.skip = S_ISCHR(st.st_mode);
        id.exists = true;
        id.device = st.st_dev;
        id.inode = st.st_ino;
        return id;
    }
    if (!output) {
        id.skip = true;  // its reader says what is wrong with it
        return id;
    }
    if (errno != ENOENT) Fail(path + ": " + std::strerror(errno));
    // Following the link first gives a dangling link and the file it names the same place.
    const std::string destination = FollowLinks(path);
    const std::string dir = DirectoryOf(destination);
    char real[PATH_MAX];
    // The file itself does not exist, so only its folder can be resolved; "x.wav" and "./x.wav"
    // then compare equal.
    if (realpath(dir.c_str(), real) == nullptr) {
        Fail(path + ": cannot create a file in " + dir + ": " + std::strerror(errno));
    }
    id.place = std::string(real) + "/" + BaseOf(destination);
    return id;
}

}  // namespace

std::string CheckOutputs(const std::vector<std::string>& outputs, const std::vector<std::string>& inputs,
                         int* inputIndex) {
    *inputIndex = -1;
    try {
        std::vector<Identity> ins, outs;
        for (const std::string& in : inputs) ins.push_back(IdentityOf(in, false));
        for (size_t o = 0; o < outputs.size(); ++o) {
            const Identity id = IdentityOf(outputs[o], true);
            for (size_t i = 0; i < ins.size(); ++i) {
                if (id == ins[i]) {
                    *inputIndex = static_cast<int>(i);
                    return outputs[o] + ": is the input " + inputs[i] +
                           (outputs[o] == inputs[i] ? "" : " (the same file)") + "; writing it would destroy it";
                }
            }
            for (size_t p = 0; p < outs.size(); ++p) {
                if (id == outs[p]) {
                    return outputs[o] + ": is also the output " + outputs[p] +
                           (outputs[o] == outputs[p] ? "" : " (the same file)") + "; give each output its own file";
                }
            }
            // Added after the comparisons, so each output is checked against the earlier ones and
            // not against itself.
            outs.push_back(id);
        }
    } catch (const std::runtime_error& e) {
        // An output that cannot be examined becomes the returned reason, with *inputIndex still
        // -1.
        return e.what();
    }
    return "";
}

#endif  // !_WIN32
