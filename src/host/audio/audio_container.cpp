// The audio room (src/host/audio): the rules for audio files that the tool
// and the Python package share, as the C functions StereqAudio* (declared
// in stereq_host.h); the host library itself reads and writes no audio.
//
// Output containers chosen by file name, shared by the tool and the Python
// package: extension (or container name) to libsndfile's container and, for
// the lossy ones, the codec they always take; the sample formats to try,
// nearest first, when a container cannot hold the input's; and the rates a
// codec carries. Names as python-soundfile spells libsndfile's formats, so
// that Python passes them straight on and the tool maps them to constants.
#include <stereq/stereq_host.h>

#include <cctype>
#include <cstring>

namespace {

struct Container {
    const char* name;   // extension or --format name
    const char* major;
    const char* codec;  // "": PCM or float samples
};

constexpr Container Containers[] = {
    {"wav", "WAV", ""},   {"wave", "WAV", ""},  {"flac", "FLAC", ""}, {"aiff", "AIFF", ""},
    {"aif", "AIFF", ""},  {"aifc", "AIFF", ""}, {"w64", "W64", ""},   {"caf", "CAF", ""},
    {"rf64", "RF64", ""}, {"au", "AU", ""},     {"ogg", "OGG", "VORBIS"}, {"oga", "OGG", "VORBIS"},
    {"opus", "OGG", "OPUS"}, {"mp3", "MP3", "MPEG_LAYER_III"},
};

bool SameName(const char* a, const char* b) {
    for (; *a != '\0' && *b != '\0'; ++a, ++b) {
        if (std::tolower(static_cast<unsigned char>(*a)) != std::tolower(static_cast<unsigned char>(*b))) return false;
    }
    return *a == *b;
}

const char* ExtensionOf(const char* path) {
    const char* dot = std::strrchr(path, '.');
    if (dot == nullptr || std::strchr(dot, '/') != nullptr) return "";
    return dot + 1;
}

// Nearest first, for each plain sample format; what a codec decodes to is float.
struct Ladder {
    const char* subtype;
    const char* order[5];
};

constexpr Ladder Ladders[] = {
    {"PCM_S8", {"PCM_16", "PCM_24", "PCM_32", "FLOAT", nullptr}},
    {"PCM_U8", {"PCM_16", "PCM_24", "PCM_32", "FLOAT", nullptr}},
    {"PCM_16", {"PCM_16", "PCM_24", "PCM_32", "FLOAT", nullptr}},
    {"PCM_24", {"PCM_24", "PCM_32", "FLOAT", "PCM_16", nullptr}},
    {"PCM_32", {"PCM_32", "FLOAT", "DOUBLE", "PCM_24", "PCM_16"}},
    {"DOUBLE", {"DOUBLE", "FLOAT", "PCM_32", "PCM_24", "PCM_16"}},
    {"FLOAT", {"FLOAT", "DOUBLE", "PCM_32", "PCM_24", "PCM_16"}},
};

}  // namespace

extern "C" {

int32_t StereqAudioContainer(const char* nameOrPath, int32_t fromExtension, const char** major, const char** codec) {
    if (nameOrPath == nullptr) return 0;
    const char* name = fromExtension != 0 ? ExtensionOf(nameOrPath) : nameOrPath;
    for (const Container& c : Containers) {
        if (SameName(name, c.name)) {
            if (major != nullptr) *major = c.major;
            if (codec != nullptr) *codec = c.codec;
            return 1;
        }
    }
    return 0;
}

const char* StereqAudioContainerName(int32_t index) {
    constexpr int32_t count = static_cast<int32_t>(sizeof Containers / sizeof Containers[0]);
    return index >= 0 && index < count ? Containers[index].name : nullptr;
}

int32_t StereqAudioSampleFormats(const char* inputSubtype, const char** subtypes, int32_t capacity) {
    const Ladder* ladder = nullptr;
    for (const Ladder& l : Ladders) {
        if (inputSubtype != nullptr && std::strcmp(inputSubtype, l.subtype) == 0) ladder = &l;
    }
    int32_t n = 0;
    const auto add = [&](const char* s) {
        if (subtypes != nullptr && n < capacity) subtypes[n] = s;
        ++n;
    };
    if (ladder == nullptr) {
        ladder = &Ladders[6];  // a codec's samples decode to float
    } else if (std::strcmp(ladder->subtype, ladder->order[0]) != 0) {
        add(ladder->subtype);  // 8-bit samples first as they are
    }
    for (const char* s : ladder->order) {
        if (s != nullptr) add(s);
    }
    return n;
}

int32_t StereqAudioRateFits(const char* codec, uint32_t rate) {
    if (codec == nullptr || std::strcmp(codec, "OPUS") != 0) return 1;
    return rate == 8000 || rate == 12000 || rate == 16000 || rate == 24000 || rate == 48000 ? 1 : 0;
}

}  // extern "C"
