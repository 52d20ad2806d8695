#include "audio_io.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <stereq/stereq_host.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <strings.h>
#include <vector>

namespace {

// The temporary file an interrupt must remove; written before the signal
// handlers can see it, read only by them.
char g_pendingTemp[4096];

void RemovePendingAndDie(int sig) {
    if (g_pendingTemp[0] != '\0') unlink(g_pendingTemp);
    std::signal(sig, SIG_DFL);
    std::raise(sig);
}

void WatchForInterrupts() {
    static bool installed = false;
    if (installed) return;
    installed = true;
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) std::signal(sig, RemovePendingAndDie);
}

// libsndfile's constants for the names the host library's container choice
// speaks in (StereqAudioContainer, StereqAudioSampleFormats).
struct Named {
    const char* name;
    int format;
};

constexpr Named Formats[] = {
    {"WAV", SF_FORMAT_WAV},     {"FLAC", SF_FORMAT_FLAC},   {"AIFF", SF_FORMAT_AIFF},
    {"W64", SF_FORMAT_W64},     {"CAF", SF_FORMAT_CAF},     {"RF64", SF_FORMAT_RF64},
    {"AU", SF_FORMAT_AU},       {"OGG", SF_FORMAT_OGG},     {"MP3", SF_FORMAT_MPEG},
    {"VORBIS", SF_FORMAT_VORBIS}, {"OPUS", SF_FORMAT_OPUS}, {"MPEG_LAYER_III", SF_FORMAT_MPEG_LAYER_III},
    {"PCM_S8", SF_FORMAT_PCM_S8}, {"PCM_U8", SF_FORMAT_PCM_U8}, {"PCM_16", SF_FORMAT_PCM_16},
    {"PCM_24", SF_FORMAT_PCM_24}, {"PCM_32", SF_FORMAT_PCM_32}, {"FLOAT", SF_FORMAT_FLOAT},
    {"DOUBLE", SF_FORMAT_DOUBLE},
};

int FormatNamed(const char* name) {
    for (const Named& n : Formats) {
        if (std::strcmp(n.name, name) == 0) return n.format;
    }
    return 0;
}

const char* NameOf(int format) {
    for (const Named& n : Formats) {
        if (n.format == format) return n.name;
    }
    return "";
}

// Whether this libsndfile writes the combination (checked for stereo at 48 kHz;
// sf_format_check then repeats the check for the real stream).
bool Writable(int major, int subtype) {
    SF_INFO info{};
    info.samplerate = 48000;
    info.channels = 2;
    info.format = major | subtype;
    return sf_format_check(&info) != 0;
}

// The container for the name, if this libsndfile writes it.
OutputContainer FindContainer(const std::string& name, bool fromExtension) {
    OutputContainer c;
    const char* major = "";
    const char* codec = "";
    if (StereqAudioContainer(name.c_str(), fromExtension ? 1 : 0, &major, &codec) == 0) return c;
    const int m = FormatNamed(major), k = codec[0] != '\0' ? FormatNamed(codec) : 0;
    if (m == 0 || !Writable(m, k != 0 ? k : SF_FORMAT_PCM_16)) return c;
    c.major = m;
    c.codec = k;
    return c;
}

std::string DirectoryOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string BaseOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Temporary outputs are named ".<destination>.stereq-<pid>-XXXXXX", so that
// a later run into the same folder can tell one whose writer was killed
// (its process is gone) from one still being written.
constexpr const char* TempTag = ".stereq-";

// The writer's process id in a temporary file's name; 0 when the name is not
// one of ours, -1 for one of ours without a process id (an older name).
long TempWriter(const std::string& name) {
    if (name.size() < 2 || name[0] != '.') return 0;
    const size_t tag = name.rfind(TempTag);
    if (tag == std::string::npos || tag < 2) return 0;
    const std::string tail = name.substr(tag + std::strlen(TempTag));
    const size_t dash = tail.find('-');
    if (dash == std::string::npos) return tail.size() == 6 ? -1 : 0;
    if (tail.size() - dash - 1 != 6 || dash == 0 || dash > 10) return 0;
    long pid = 0;
    for (size_t i = 0; i < dash; ++i) {
        if (tail[i] < '0' || tail[i] > '9') return 0;
        pid = pid * 10 + (tail[i] - '0');
    }
    return pid > 0 && pid <= INT_MAX ? pid : 0;
}

// Removes our temporary files in dir whose writer is gone; names those that
// cannot be told apart from a run still in progress.
void CleanLeftovers(const std::string& dir) {
    DIR* d = opendir(dir.c_str());
    if (d == nullptr) return;
    while (const dirent* e = readdir(d)) {
        const std::string name = e->d_name;
        const long pid = TempWriter(name);
        if (pid == 0) continue;
        const std::string path = dir + "/" + name;
        struct stat st;
        if (lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid()) continue;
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

// Follows symbolic links to the file they name (which may not exist yet), so
// that the file is replaced and the link kept, as editors do.
std::string FollowLinks(const std::string& path) {
    std::string p = path;
    for (int hop = 0; hop < 40; ++hop) {
        struct stat st;
        if (lstat(p.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return p;
        std::string target(static_cast<size_t>(PATH_MAX), '\0');
        const ssize_t n = readlink(p.c_str(), target.data(), target.size());
        if (n < 0) return p;
        target.resize(static_cast<size_t>(n));
        p = target[0] == '/' ? target : DirectoryOf(p) + "/" + target;
    }
    throw std::runtime_error(path + ": too many levels of symbolic links");
}

// Why libsndfile could not open a file, in the user's terms, with its own words after.
std::string OpenFailure(int code) {
    const std::string detail = std::string(" (libsndfile: ") + sf_error_number(code) + ")";
    switch (code) {
    case SF_ERR_UNRECOGNISED_FORMAT:
        return "not an audio format read here" + detail;
    case SF_ERR_MALFORMED_FILE:
        return "the audio file is damaged or incomplete" + detail;
    case SF_ERR_UNSUPPORTED_ENCODING:
        return "its sample format is not supported" + detail;
    case SF_ERR_SYSTEM:
        return "the file could not be opened" + detail;
    default:
        // The format-specific codes: a header libsndfile could not make sense of.
        return "its audio header is damaged, incomplete or unusable" + detail;
    }
}

// Raw PCM on stdin, through virtual I/O that counts the bytes, so that a
// stream ending inside a frame is noticed rather than cut silently.
struct RawStdin {
    sf_count_t consumed = 0;
};
RawStdin g_rawStdin;

sf_count_t RawLength(void*) { return SF_COUNT_MAX / 4; }
sf_count_t RawSeek(sf_count_t offset, int whence, void* user) {
    const auto* r = static_cast<RawStdin*>(user);
    if ((whence == SEEK_CUR && offset == 0) || (whence == SEEK_SET && offset == r->consumed)) return r->consumed;
    return -1;
}
sf_count_t RawRead(void* ptr, sf_count_t count, void* user) {
    auto* r = static_cast<RawStdin*>(user);
    sf_count_t got = 0;
    while (got < count) {
        const ssize_t n = read(STDIN_FILENO, static_cast<char*>(ptr) + got, static_cast<size_t>(count - got));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += n;
    }
    r->consumed += got;
    return got;
}
sf_count_t RawWrite(const void*, sf_count_t, void*) { return 0; }
sf_count_t RawTell(void* user) { return static_cast<RawStdin*>(user)->consumed; }

}  // namespace

int RawSubtype(const std::string& f) {
    if (f == "s16le") return SF_FORMAT_PCM_16;
    if (f == "s24le") return SF_FORMAT_PCM_24;
    if (f == "f32le") return SF_FORMAT_FLOAT;
    return 0;
}

std::string ExtensionOf(const std::string& path) {
    const size_t dot = path.rfind('.');
    if (dot == std::string::npos || path.find('/', dot) != std::string::npos) return "";
    return path.substr(dot + 1);
}

int MajorFormatFor(const std::string& s, bool fromExtension) { return FindContainer(s, fromExtension).major; }

OutputContainer ContainerFor(const std::string& nameOrPath, bool fromExtension) {
    return FindContainer(nameOrPath, fromExtension);
}

OutputContainer ContainerWithMajor(int major) {
    for (int32_t i = 0; const char* name = StereqAudioContainerName(i); ++i) {
        const OutputContainer c = FindContainer(name, false);
        if (c.major == major) return c;
    }
    return {};
}

std::string WritableContainers() {
    std::string names;
    for (int32_t i = 0; const char* name = StereqAudioContainerName(i); ++i) {
        if (FindContainer(name, false).major != 0) names += (names.empty() ? "." : " .") + std::string(name);
    }
    return names;
}

bool RateFits(const OutputContainer& container, int rate) {
    return StereqAudioRateFits(NameOf(container.codec), static_cast<uint32_t>(rate)) != 0;
}

int StoredSubtype(const OutputContainer& container, int inputSubtype) {
    if (container.codec != 0) return container.codec;
    // A codec's samples are decoded: stored as plain samples (float first),
    // never re-encoded into some other container's variant of that codec.
    const char* order[8];
    const int32_t n = std::min<int32_t>(StereqAudioSampleFormats(NameOf(inputSubtype), order, 8), 8);
    for (int32_t i = 0; i < n; ++i) {
        const int s = FormatNamed(order[i]);
        if (s != 0 && Writable(container.major, s)) return s;
    }
    return 0;
}

int SubtypeFor(const std::string& name, int major) {
    if (name == "pcm8") return major == SF_FORMAT_WAV ? SF_FORMAT_PCM_U8 : SF_FORMAT_PCM_S8;
    if (name == "pcm16") return SF_FORMAT_PCM_16;
    if (name == "pcm24") return SF_FORMAT_PCM_24;
    if (name == "pcm32") return SF_FORMAT_PCM_32;
    if (name == "float") return SF_FORMAT_FLOAT;
    if (name == "double") return SF_FORMAT_DOUBLE;
    return 0;
}

std::string DescribeFormat(int format) {
    SF_FORMAT_INFO major{}, sub{};
    major.format = format & SF_FORMAT_TYPEMASK;
    sub.format = format & SF_FORMAT_SUBMASK;
    std::string m = sf_command(nullptr, SFC_GET_FORMAT_INFO, &major, sizeof major) == 0 ? major.name : "?";
    std::string s = sf_command(nullptr, SFC_GET_FORMAT_INFO, &sub, sizeof sub) == 0 ? sub.name : "?";
    if ((format & SF_FORMAT_TYPEMASK) == SF_FORMAT_RAW) m = "raw";
    return m + ", " + s;
}

std::string DescribeSubtype(int format) {
    const std::string d = DescribeFormat(SF_FORMAT_WAV | (format & SF_FORMAT_SUBMASK));
    return d.substr(d.find(", ") + 2);
}

std::string DescribeContainer(int format) {
    const std::string d = DescribeFormat((format & SF_FORMAT_TYPEMASK) | SF_FORMAT_PCM_16);
    return d.substr(0, d.find(", "));
}

AudioInput OpenInput(const std::string& path, const RawFormat& raw) {
    AudioInput in;
    in.name = path == "-" ? "stdin" : path;
    if (path == "-") {
        const int subtype = RawSubtype(raw.sampleFormat);
        if (subtype == 0) throw std::runtime_error("reading stdin needs --raw s16le, s24le or f32le");
        if (raw.rate <= 0) throw std::runtime_error("reading stdin needs --rate <Hz>");
        in.info.format = SF_FORMAT_RAW | subtype | SF_ENDIAN_LITTLE;
        in.info.samplerate = raw.rate;
        in.info.channels = raw.channels;
        static SF_VIRTUAL_IO io = {RawLength, RawSeek, RawRead, RawWrite, RawTell};
        g_rawStdin = RawStdin{};
        in.file = sf_open_virtual(&io, SFM_READ, &in.info, &g_rawStdin);
        in.rawFrameBytes = raw.channels * (subtype == SF_FORMAT_PCM_16 ? 2 : subtype == SF_FORMAT_PCM_24 ? 3 : 4);
        in.info.seekable = 0;
    } else {
        struct stat st;
        if (stat(path.c_str(), &st) != 0) throw std::runtime_error(path + ": " + std::strerror(errno));
        if (S_ISDIR(st.st_mode)) throw std::runtime_error(path + ": is a directory, not an audio file");
        in.file = sf_open(path.c_str(), SFM_READ, &in.info);
    }
    if (in.file == nullptr) {
        throw std::runtime_error(in.name + ": cannot read as audio: " + OpenFailure(sf_error(nullptr)));
    }
    auto refuse = [&](const std::string& why) {
        const std::string format = DescribeFormat(in.info.format);
        sf_close(in.file);
        in.file = nullptr;
        throw std::runtime_error(in.name + ": " + why + " (" + format + ")");
    };
    if (in.info.channels < 1 || in.info.channels > 2) {
        refuse("has " + std::to_string(in.info.channels) + " channels; only mono and stereo can be equalised");
    }
    if (in.info.samplerate < 1 || in.info.samplerate > MaxSampleRate) {
        refuse("has a sample rate of " + std::to_string(in.info.samplerate) + " Hz; the equaliser runs at 1 to " +
               std::to_string(MaxSampleRate) + " Hz");
    }
    switch (in.info.format & SF_FORMAT_SUBMASK) {
    case SF_FORMAT_PCM_16:
        in.path = SamplePath::Pcm16;
        break;
    case SF_FORMAT_PCM_24:
        in.path = SamplePath::Pcm24;
        break;
    default:
        in.path = SamplePath::Float;
        break;
    }
    return in;
}

void CheckWholeFrames(const AudioInput& in) {
    if (in.rawFrameBytes <= 0) return;
    const long long extra = g_rawStdin.consumed % in.rawFrameBytes;
    if (extra != 0) {
        throw std::runtime_error(in.name + ": the stream ended inside a frame: its last " + std::to_string(extra) +
                                 " byte" + (extra == 1 ? "" : "s") + " (less than one frame of " +
                                 std::to_string(in.rawFrameBytes) + ") were not equalised; the output holds the " +
                                 std::to_string(g_rawStdin.consumed / in.rawFrameBytes) + " whole frames");
    }
}

void CloseInput(AudioInput* in) {
    if (in->file != nullptr) sf_close(in->file);
    in->file = nullptr;
}

AudioOutput CreateOutput(const std::string& path, const SF_INFO& format) {
    AudioOutput out;
    out.info = format;
    out.name = path == "-" ? "stdout" : path;
    if (!sf_format_check(&out.info)) {
        throw std::runtime_error(out.name + ": " + DescribeFormat(format.format) +
                                 " is not a combination this container can hold (see --format and --subtype)");
    }
    if (path == "-") {
        out.file = sf_open_fd(STDOUT_FILENO, SFM_WRITE, &out.info, 0);
        if (out.file == nullptr) throw std::runtime_error("stdout: cannot write audio: " + std::string(sf_strerror(nullptr)));
        return out;
    }
    // OUT is replaced whole only when it is a regular file (or absent), and
    // through a link, the file it names; a device or FIFO is written in place.
    const std::string target = FollowLinks(path);
    out.destination = target;
    struct stat st;
    const bool exists = stat(target.c_str(), &st) == 0;
    if (exists && S_ISDIR(st.st_mode)) throw std::runtime_error(path + ": is a directory");
    if (exists && !S_ISREG(st.st_mode)) {
        const int fd = open(target.c_str(), O_WRONLY | O_CLOEXEC);
        if (fd < 0) throw std::runtime_error(path + ": cannot open for writing: " + std::strerror(errno));
        out.file = sf_open_fd(fd, SFM_WRITE, &out.info, 1);
        if (out.file == nullptr) {
            const int code = sf_error(nullptr);
            close(fd);
            const std::string why = std::string(" (libsndfile: ") + sf_error_number(code) + ")";
            if (S_ISFIFO(st.st_mode)) {
                throw std::runtime_error(path + ": a pipe cannot take " + DescribeFormat(format.format) +
                                         ", whose header is rewritten once the file is complete; give --format flac, "
                                         "or write raw PCM to '-'" + why);
            }
            throw std::runtime_error(path + ": cannot write " + DescribeFormat(format.format) + " to this special file" + why);
        }
        sf_command(out.file, SFC_SET_CLIPPING, nullptr, SF_TRUE);
        return out;
    }
    WatchForInterrupts();
    const std::string dir = DirectoryOf(target);
    CleanLeftovers(dir);
    std::string temp = dir + "/." + BaseOf(target) + TempTag + std::to_string(static_cast<long>(getpid())) + "-XXXXXX";
    const int fd = mkstemp(temp.data());
    if (fd < 0) {
        throw std::runtime_error(path + ": cannot create a file in " + dir + ": " + std::strerror(errno));
    }
    out.tempPath = temp;
    std::snprintf(g_pendingTemp, sizeof g_pendingTemp, "%s", temp.c_str());
    // mkstemp makes the file private; give it the replaced file's mode, or
    // the mode a new file would get.
    const mode_t mask = umask(0);
    umask(mask);
    fchmod(fd, exists ? (st.st_mode & 07777) : (0666 & ~mask));
    out.file = sf_open_fd(fd, SFM_WRITE, &out.info, 1);
    if (out.file == nullptr) {
        const std::string why = sf_strerror(nullptr);
        close(fd);
        AbandonOutput(&out);
        throw std::runtime_error(path + ": cannot write " + DescribeFormat(format.format) + ": " + why);
    }
    sf_command(out.file, SFC_SET_CLIPPING, nullptr, SF_TRUE);
    return out;
}

void CommitOutput(AudioOutput* out, bool toDisk) {
    if (out->file != nullptr) {
        if (toDisk) sf_write_sync(out->file);
        const int err = sf_close(out->file);
        out->file = nullptr;
        if (err != 0) {
            AbandonOutput(out);
            throw std::runtime_error(out->name + ": writing failed: " + sf_error_number(err));
        }
    }
    if (out->tempPath.empty()) return;
    if (std::rename(out->tempPath.c_str(), out->destination.c_str()) != 0) {
        const std::string why = std::strerror(errno);
        AbandonOutput(out);
        throw std::runtime_error(out->name + ": cannot move the finished file into place: " + why);
    }
    out->tempPath.clear();
    g_pendingTemp[0] = '\0';
}

void AbandonOutput(AudioOutput* out) {
    if (out->file != nullptr) sf_close(out->file);
    out->file = nullptr;
    if (!out->tempPath.empty()) unlink(out->tempPath.c_str());
    out->tempPath.clear();
    g_pendingTemp[0] = '\0';
}
