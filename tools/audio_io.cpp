#include "audio_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <stereq/stereq_host.h>

#include <algorithm>
#include <csignal>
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
        in.file = sf_open_fd(STDIN_FILENO, SFM_READ, &in.info, 0);
    } else {
        struct stat st;
        if (stat(path.c_str(), &st) != 0) throw std::runtime_error(path + ": " + std::strerror(errno));
        if (S_ISDIR(st.st_mode)) throw std::runtime_error(path + ": is a directory, not an audio file");
        in.file = sf_open(path.c_str(), SFM_READ, &in.info);
    }
    if (in.file == nullptr) {
        throw std::runtime_error(in.name + ": cannot read as audio: " + sf_strerror(nullptr));
    }
    if (in.info.channels < 1 || in.info.channels > 2) {
        const std::string n = std::to_string(in.info.channels);
        sf_close(in.file);
        throw std::runtime_error(in.name + ": has " + n + " channels; only mono and stereo can be equalised");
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
    WatchForInterrupts();
    std::string temp = DirectoryOf(path) + "/." + BaseOf(path) + ".stereq-XXXXXX";
    const int fd = mkstemp(temp.data());
    if (fd < 0) {
        throw std::runtime_error(path + ": cannot create a file in " + DirectoryOf(path) + ": " + std::strerror(errno));
    }
    out.tempPath = temp;
    std::snprintf(g_pendingTemp, sizeof g_pendingTemp, "%s", temp.c_str());
    // mkstemp makes the file private; give it the mode a new file would get.
    const mode_t mask = umask(0);
    umask(mask);
    fchmod(fd, 0666 & ~mask);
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

void CommitOutput(AudioOutput* out) {
    if (out->file != nullptr) {
        sf_write_sync(out->file);
        const int err = sf_close(out->file);
        out->file = nullptr;
        if (err != 0) {
            AbandonOutput(out);
            throw std::runtime_error(out->name + ": writing failed: " + sf_error_number(err));
        }
    }
    if (out->tempPath.empty()) return;
    if (std::rename(out->tempPath.c_str(), out->name.c_str()) != 0) {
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
