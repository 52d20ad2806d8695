/*
 * Opens audio inputs and creates audio outputs through libsndfile, and translates names and
 * extensions into formats this libsndfile can write. Input comes from a path or from raw stdin
 * through counting callbacks; output goes to stdout, to a device or FIFO by descriptor, or to a
 * temporary file through the Sink callbacks. A caller gets an output from CreateOutput, writes to
 * its SNDFILE, and ends with CommitOutput or AbandonOutput. Two globals tie the parts together:
 * the temporary's path, which the signal handler reads, and the stdin byte count, which
 * CheckWholeFrames reads. Both hold one value, so one temporary output and one raw input are
 * tracked at a time.
 */
#include "audio_io.h"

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

// Restoring the default action and raising the same signal again makes the process end as killed
// by that signal, which is what a parent shell expects to see, rather than as an ordinary exit.
void RemovePendingAndDie(int sig) {
    if (g_pendingTemp[0] != '\0') unlink(g_pendingTemp);
    std::signal(sig, SIG_DFL);
    std::raise(sig);
}

// Called by CreateOutput for every destination but stdout, and installs the handlers once per
// process. For a device or FIFO the pending path stays empty, so the handler then deletes nothing
// and only ends the process.
void WatchForInterrupts() {
    static bool installed = false;
    if (installed) return;
    installed = true;
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) std::signal(sig, RemovePendingAndDie);
}

// libsndfile writes a temporary file through the host library's output, so
// that a full disk or the file size limit comes back in our words.
sf_count_t SinkLength(void* user) { return StereqOutputLength(static_cast<OutputSink*>(user)->output); }
sf_count_t SinkSeek(sf_count_t offset, int whence, void* user) {
    return StereqOutputSeek(static_cast<OutputSink*>(user)->output, offset, whence);
}
// Reads back from the output's own descriptor. The callback can only return a count, so a read
// error is reported as 0 bytes.
sf_count_t SinkRead(void* ptr, sf_count_t count, void* user) {
    const ssize_t n = read(StereqOutputDescriptor(static_cast<OutputSink*>(user)->output), ptr, static_cast<size_t>(count));
    return n < 0 ? 0 : n;
}
// All or nothing: libsndfile is told either the full count or 0. The reason for a 0 cannot pass
// through libsndfile, so it is left in the sink, where WriteFailure, CreateOutput and CommitOutput
// look for it.
sf_count_t SinkWrite(const void* ptr, sf_count_t count, void* user) {
    auto* sink = static_cast<OutputSink*>(user);
    char error[1024];
    if (StereqOutputWrite(sink->output, ptr, static_cast<size_t>(count), error, sizeof error) != StereqHostOk) {
        // Only the first failure is kept; later writes may fail merely as a consequence of it.
        if (sink->failure.empty()) sink->failure = error;
        return 0;
    }
    return count;
}
// A move of 0 bytes from the current position changes nothing, so the seek's result is the
// position itself.
sf_count_t SinkTell(void* user) { return StereqOutputSeek(static_cast<OutputSink*>(user)->output, 0, SEEK_CUR); }

// libsndfile's constants for the names the host library's container choice
// speaks in (StereqAudioContainer, StereqAudioSampleFormats).
struct Named {
    const char* name;
    int format;
};

// Searched in both directions, by FormatNamed and NameOf. Containers, codecs and sample formats
// can share one table because libsndfile keeps the major format and the subtype in separate bits,
// so no two entries have the same value.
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
    // No entry has the value 0, so callers can take 0 as "unknown name".
    return 0;
}

// Matches the whole value, so pass a bare major format or a bare subtype. A combination such as
// SF_FORMAT_WAV | SF_FORMAT_PCM_16 equals no entry.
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
    // A container with no codec name gets k = 0, which marks it as one that holds plain PCM or
    // float samples.
    const int m = FormatNamed(major), k = codec[0] != '\0' ? FormatNamed(codec) : 0;
    // A container without its own codec is probed with 16-bit PCM. Returning c untouched leaves
    // its major at 0, the sign for "not available" that every caller tests.
    if (m == 0 || !Writable(m, k != 0 ? k : SF_FORMAT_PCM_16)) return c;
    c.major = m;
    c.codec = k;
    return c;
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
    // Bytes delivered so far. This is also the stream position that RawTell and RawSeek report,
    // and the total that CheckWholeFrames divides into frames.
    sf_count_t consumed = 0;
};
RawStdin g_rawStdin;

// A stream's length is not known beforehand, so a size beyond any real stream is given and the end
// shows up as a short RawRead. A quarter of the maximum leaves headroom before sums with it
// overflow.
sf_count_t RawLength(void*) { return SF_COUNT_MAX / 4; }
// Accepts only seeks that stay where the stream already is. After 4096 bytes, SEEK_SET to 4096
// returns 4096, while SEEK_SET to 0 returns -1, because bytes taken from stdin cannot be had
// again.
sf_count_t RawSeek(sf_count_t offset, int whence, void* user) {
    const auto* r = static_cast<RawStdin*>(user);
    if ((whence == SEEK_CUR && offset == 0) || (whence == SEEK_SET && offset == r->consumed)) return r->consumed;
    return -1;
}
// Keeps reading until the request is filled, since a pipe may hand over fewer bytes than asked
// while more are still to come, and a short count would look like the end of the audio.
sf_count_t RawRead(void* ptr, sf_count_t count, void* user) {
    auto* r = static_cast<RawStdin*>(user);
    sf_count_t got = 0;
    while (got < count) {
        const ssize_t n = read(STDIN_FILENO, static_cast<char*>(ptr) + got, static_cast<size_t>(count - got));
        if (n < 0 && errno == EINTR) continue;
        // End of input and a read error both stop the loop; the bytes gathered before that are
        // still counted and returned.
        if (n <= 0) break;
        got += n;
    }
    r->consumed += got;
    return got;
}
sf_count_t RawWrite(const void*, sf_count_t, void*) { return 0; }
sf_count_t RawTell(void* user) { return static_cast<RawStdin*>(user)->consumed; }

}  // namespace

// Gives the sample type only. The byte order in the names is added by the callers as
// SF_ENDIAN_LITTLE.
int RawSubtype(const std::string& f) {
    if (f == "s16le") return SF_FORMAT_PCM_16;
    if (f == "s24le") return SF_FORMAT_PCM_24;
    if (f == "f32le") return SF_FORMAT_FLOAT;
    return 0;
}

// The dot is not part of the result: "a/b.flac" gives "flac". A slash after the last dot means the
// dot belongs to a directory, so "mix.v2/take" has no extension.
std::string ExtensionOf(const std::string& path) {
    const size_t dot = path.rfind('.');
    if (dot == std::string::npos || path.find('/', dot) != std::string::npos) return "";
    return path.substr(dot + 1);
}

int MajorFormatFor(const std::string& s, bool fromExtension) { return FindContainer(s, fromExtension).major; }

OutputContainer ContainerFor(const std::string& nameOrPath, bool fromExtension) {
    return FindContainer(nameOrPath, fromExtension);
}

// Walks the host library's container names until it returns null. If several names share a major
// format, the first one listed decides the codec.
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

// The rate is judged by the codec alone; the container's major format plays no part.
bool RateFits(const OutputContainer& container, int rate) {
    return StereqAudioRateFits(NameOf(container.codec), static_cast<uint32_t>(rate)) != 0;
}

int StoredSubtype(const OutputContainer& container, int inputSubtype) {
    if (container.codec != 0) return container.codec;
    // A codec's samples are decoded: stored as plain samples (float first),
    // never re-encoded into some other container's variant of that codec.
    const char* order[8];
    // The clamp keeps the loop inside the eight-slot array whatever count comes back. The names
    // are tried in the order given, and the first one the container can be written with wins.
    const int32_t n = std::min<int32_t>(StereqAudioSampleFormats(NameOf(inputSubtype), order, 8), 8);
    for (int32_t i = 0; i < n; ++i) {
        const int s = FormatNamed(order[i]);
        if (s != 0 && Writable(container.major, s)) return s;
    }
    return 0;
}

int SubtypeFor(const std::string& name, int major) {
    // WAV stores 8-bit samples unsigned, so this name needs the container to pick its subtype; the
    // other names mean the same everywhere.
    if (name == "pcm8") return major == SF_FORMAT_WAV ? SF_FORMAT_PCM_U8 : SF_FORMAT_PCM_S8;
    if (name == "pcm16") return SF_FORMAT_PCM_16;
    if (name == "pcm24") return SF_FORMAT_PCM_24;
    if (name == "pcm32") return SF_FORMAT_PCM_32;
    if (name == "float") return SF_FORMAT_FLOAT;
    if (name == "double") return SF_FORMAT_DOUBLE;
    return 0;
}

// Looks up the two halves separately, because SFC_GET_FORMAT_INFO describes either a major format
// or a subtype. It is a library-wide query, hence the null file. Byte-order bits are masked off
// and do not show in the text.
std::string DescribeFormat(int format) {
    SF_FORMAT_INFO major{}, sub{};
    major.format = format & SF_FORMAT_TYPEMASK;
    sub.format = format & SF_FORMAT_SUBMASK;
    std::string m = sf_command(nullptr, SFC_GET_FORMAT_INFO, &major, sizeof major) == 0 ? major.name : "?";
    std::string s = sf_command(nullptr, SFC_GET_FORMAT_INFO, &sub, sizeof sub) == 0 ? sub.name : "?";
    if ((format & SF_FORMAT_TYPEMASK) == SF_FORMAT_RAW) m = "raw";
    return m + ", " + s;
}

// Borrows WAV as the container so that DescribeFormat can be reused, then drops everything through
// the first comma and space: "WAV (Microsoft), Signed 16 bit PCM" becomes "Signed 16 bit PCM".
std::string DescribeSubtype(int format) {
    const std::string d = DescribeFormat(SF_FORMAT_WAV | (format & SF_FORMAT_SUBMASK));
    return d.substr(d.find(", ") + 2);
}

// The 16-bit subtype is filler for DescribeFormat and is cut off again with the comma.
std::string DescribeContainer(int format) {
    const std::string d = DescribeFormat((format & SF_FORMAT_TYPEMASK) | SF_FORMAT_PCM_16);
    return d.substr(0, d.find(", "));
}

// On success the caller owns the open file and must end it with CloseInput, as AudioInput has no
// destructor to do so. On a throw nothing stays open.
AudioInput OpenInput(const std::string& path, const RawFormat& raw) {
    AudioInput in;
    in.name = path == "-" ? "stdin" : path;
    if (path == "-") {
        const int subtype = RawSubtype(raw.sampleFormat);
        if (subtype == 0) throw std::runtime_error("reading stdin needs --raw s16le, s24le or f32le");
        if (raw.rate <= 0) throw std::runtime_error("reading stdin needs --rate <Hz>");
        // Raw data has no header, so libsndfile needs format, rate and channels filled in before
        // the open.
        in.info.format = SF_FORMAT_RAW | subtype | SF_ENDIAN_LITTLE;
        in.info.samplerate = raw.rate;
        in.info.channels = raw.channels;
        static SF_VIRTUAL_IO io = {RawLength, RawSeek, RawRead, RawWrite, RawTell};
        // Reset before the open, since libsndfile may already call the callbacks while opening.
        g_rawStdin = RawStdin{};
        in.file = sf_open_virtual(&io, SFM_READ, &in.info, &g_rawStdin);
        // Bytes per sample times channels: stereo s24le gives 2 * 3 = 6.
        in.rawFrameBytes = raw.channels * (subtype == SF_FORMAT_PCM_16 ? 2 : subtype == SF_FORMAT_PCM_24 ? 3 : 4);
        in.info.seekable = 0;
    } else {
        struct stat st;
        // Checked ahead of libsndfile so that a missing file or a directory is reported with its
        // real cause.
        if (stat(path.c_str(), &st) != 0) throw std::runtime_error(path + ": " + std::strerror(errno));
        if (S_ISDIR(st.st_mode)) throw std::runtime_error(path + ": is a directory, not an audio file");
        in.file = sf_open(path.c_str(), SFM_READ, &in.info);
    }
    if (in.file == nullptr) {
        // After a failed open there is no handle to ask, so libsndfile keeps the error under the
        // null file.
        throw std::runtime_error(in.name + ": cannot read as audio: " + OpenFailure(sf_error(nullptr)));
    }
    // Closes the file before throwing, because the caller never receives the AudioInput and could
    // not close it.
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
    // Only 16-bit and 24-bit PCM keep an integer path. Everything else, such as 8-bit or 32-bit
    // PCM, double or a lossy codec, is handled as float.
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

// Example: stereo s16le has 4-byte frames, so 4003 bytes leave 3 extra after 1000 whole frames.
// Inputs opened from a path have rawFrameBytes 0 and return at once.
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

void CheckOutputFiles(const std::vector<std::string>& outputs, const std::vector<std::string>& inputs,
                      int* inputIndex) {
    // These arrays only borrow the strings' characters, so the strings must stay unchanged until
    // the check returns.
    std::vector<const char*> outs, ins;
    for (const std::string& o : outputs) outs.push_back(o.c_str());
    for (const std::string& i : inputs) ins.push_back(i.c_str());
    char error[2048];
    int32_t clash = -1;
    const int32_t status = StereqOutputsCheck(outs.data(), static_cast<int32_t>(outs.size()), ins.data(),
                                              static_cast<int32_t>(ins.size()), &clash, error, sizeof error);
    // Stored before the throw, so that a caller's catch block can tell which input clashed; -1
    // means none was named.
    if (inputIndex != nullptr) *inputIndex = clash;
    if (status != StereqHostOk) throw std::runtime_error(error);
}

void WriteTextFile(const std::string& path, const std::string& text) {
    if (path == "-") {
        // The flush is part of the test: stdout is buffered, so a full disk may show only when the
        // buffer is written out.
        if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size() || std::fflush(stdout) != 0) {
            char why[512];
            StereqOutputDescribeFailure(nullptr, errno, why, sizeof why);
            throw std::runtime_error(std::string("stdout: ") + why);
        }
        return;
    }
    char error[2048];
    if (StereqWriteFile(path.c_str(), text.data(), text.size(), error, sizeof error) != StereqHostOk) {
        throw std::runtime_error(error);
    }
}

void CloseInput(AudioInput* in) {
    if (in->file != nullptr) sf_close(in->file);
    in->file = nullptr;
}

// Saves errno before anything else can change it. A failure recorded in the sink outranks it,
// being the text of the write that actually failed; stdout has no sink and relies on errno alone.
std::string WriteFailure(const AudioOutput& out) {
    const int error = errno;
    char text[1024];
    if (out.sink == nullptr) {
        StereqOutputDescribeFailure(nullptr, error, text, sizeof text);
        return out.name + ": " + text;
    }
    if (!out.sink->failure.empty()) return out.sink->failure;
    StereqOutputDescribeFailure(out.sink->output, error, text, sizeof text);
    return text;
}

AudioOutput CreateOutput(const std::string& path, const SF_INFO& format) {
    AudioOutput out;
    out.info = format;
    out.name = path == "-" ? "stdout" : path;
    // Tests the real rate and channel count, before anything is created.
    if (!sf_format_check(&out.info)) {
        throw std::runtime_error(out.name + ": " + DescribeFormat(format.format) +
                                 " is not a combination this container can hold (see --format and --subtype)");
    }
    if (path == "-") {
        // The final 0 leaves the descriptor open when the SNDFILE is closed.
        out.file = sf_open_fd(STDOUT_FILENO, SFM_WRITE, &out.info, 0);
        if (out.file == nullptr) throw std::runtime_error("stdout: cannot write audio: " + std::string(sf_strerror(nullptr)));
        return out;
    }
    WatchForInterrupts();
    out.sink = std::make_unique<OutputSink>();
    char error[1024];
    if (StereqOutputOpen(path.c_str(), &out.sink->output, error, sizeof error) != StereqHostOk) {
        throw std::runtime_error(error);
    }
    const int kind = StereqOutputKind(out.sink->output);
    if (kind == StereqOutputTemporary) {
        // Published before libsndfile writes the header, so an interrupt from here on removes the
        // temporary.
        std::snprintf(g_pendingTemp, sizeof g_pendingTemp, "%s", StereqOutputTemporaryPath(out.sink->output));
        static SF_VIRTUAL_IO io = {SinkLength, SinkSeek, SinkRead, SinkWrite, SinkTell};
        // The callbacks keep this raw pointer. The sink lives on the heap, so its address stays
        // valid when the AudioOutput is returned or moved.
        out.file = sf_open_virtual(&io, SFM_WRITE, &out.info, out.sink.get());
    } else {
        // A device or FIFO: libsndfile sees the descriptor itself, so it knows a pipe cannot seek.
        out.file = sf_open_fd(StereqOutputDescriptor(out.sink->output), SFM_WRITE, &out.info, 0);
    }
    if (out.file == nullptr) {
        // Taken first, along with the sink's text below, because AbandonOutput destroys the sink
        // and may change errno.
        const int error = errno, code = sf_error(nullptr);
        std::string why = out.sink->failure.empty() ? std::string(" (libsndfile: ") + sf_error_number(code) + ")"
                                                    : ": " + out.sink->failure;
        if (kind == StereqOutputDevice && code == SF_ERR_SYSTEM && error != 0) {
            // The header could not be written to the device: say why in the words of every output.
            char text[1024];
            StereqOutputDescribeFailure(out.sink->output, error, text, sizeof text);
            AbandonOutput(&out);
            throw std::runtime_error(text);
        }
        AbandonOutput(&out);
        if (kind == StereqOutputFifo) {
            throw std::runtime_error(path + ": a pipe cannot take " + DescribeFormat(format.format) +
                                     ", whose header is rewritten once the file is complete; give --format flac, "
                                     "or write raw PCM to '-'" + why);
        }
        if (kind == StereqOutputDevice) {
            throw std::runtime_error(path + ": cannot write " + DescribeFormat(format.format) + " to this special file" + why);
        }
        throw std::runtime_error(path + ": cannot write " + DescribeFormat(format.format) + why);
    }
    // Makes libsndfile saturate float samples beyond full scale when it converts them to integers;
    // without it they could wrap round to the opposite sign.
    sf_command(out.file, SFC_SET_CLIPPING, nullptr, SF_TRUE);
    return out;
}

void CommitOutput(AudioOutput* out) {
    if (out->file != nullptr) {
        // The close comes before the commit because libsndfile may still write data and the final
        // header here. Those writes can fail too, so both its result and the sink's failure are
        // tested.
        const int err = sf_close(out->file);
        out->file = nullptr;
        if (err != 0 || (out->sink != nullptr && !out->sink->failure.empty())) {
            const std::string why = out->sink != nullptr && !out->sink->failure.empty()
                                        ? out->sink->failure
                                        : out->name + ": writing failed: " + sf_error_number(err);
            AbandonOutput(out);
            throw std::runtime_error(why);
        }
    }
    if (out->sink == nullptr) return;
    char error[1024];
    // Detaching the output first leaves out->sink null. If the commit throws, the caller's
    // AbandonOutput then finds nothing and does not touch this output a second time.
    StereqOutput* output = out->sink->output;
    out->sink.reset();
    // Cleared ahead of the commit, so a signal arriving during or after it does not unlink that
    // path.
    g_pendingTemp[0] = '\0';
    if (StereqOutputCommit(output, error, sizeof error) != StereqHostOk) throw std::runtime_error(error);
}

void AbandonOutput(AudioOutput* out) {
    // Closed while the sink still exists, since closing may write through the callbacks. Each
    // member is cleared after use, which makes a repeated call, or one after CommitOutput, do
    // nothing more.
    if (out->file != nullptr) sf_close(out->file);
    out->file = nullptr;
    if (out->sink != nullptr) StereqOutputAbandon(out->sink->output);
    out->sink.reset();
    g_pendingTemp[0] = '\0';
}
