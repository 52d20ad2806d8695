// Audio files through libsndfile, and raw little-endian PCM on stdin and
// stdout. Outputs go through the host library's writer (StereqOutput*): a
// regular file (or a new one) to a temporary file beside it, renamed over it
// only when complete, so a failure or an interrupt never leaves a
// half-written or clobbered file; links followed; a device or FIFO written
// in place.
#pragma once

#include <sndfile.h>
#include <stereq/stereq_host.h>

#include <memory>
#include <string>
#include <vector>

// Which of the library's sample paths a file's own samples go through.
enum class SamplePath { Pcm16, Pcm24, Float };

struct AudioInput {
    SNDFILE* file = nullptr;
    SF_INFO info{};
    std::string name;
    SamplePath path = SamplePath::Float;
    int rawFrameBytes = 0;  // raw stdin only: the bytes of one frame
};

// The highest sample rate the equaliser is run at.
constexpr int MaxSampleRate = 768000;

// Where libsndfile's writes go: the host library's output, and the first
// failure it reported, in its words.
struct OutputSink {
    StereqOutput* output = nullptr;
    std::string failure;
};

struct AudioOutput {
    SNDFILE* file = nullptr;
    SF_INFO info{};
    std::string name;  // the destination as the user wrote it
    std::unique_ptr<OutputSink> sink;  // null for stdout
};

// Why writing to out failed just now (errno as the failing call left it).
std::string WriteFailure(const AudioOutput& out);

// Raw stream description for "-": format name s16le, s24le or f32le.
struct RawFormat {
    std::string sampleFormat;
    int rate = 0;
    int channels = 2;
};

// Opens a file, or stdin for "-" (raw must then describe it). Throws std::runtime_error.
AudioInput OpenInput(const std::string& path, const RawFormat& raw);

// The libsndfile subtype of a raw format name, or 0 if the name is unknown.
int RawSubtype(const std::string& sampleFormat);

// A container to write: libsndfile's major format and, for the lossy ones,
// the codec it always takes (0: it holds PCM or float samples).
struct OutputContainer {
    int major = 0;
    int codec = 0;
};

// The container for a name (wav, flac, ogg, opus, mp3, ...) or a file name's
// extension, among those this libsndfile writes; major 0 if unknown.
OutputContainer ContainerFor(const std::string& nameOrPath, bool fromExtension);

// The container written for a libsndfile major format; major 0 if none.
OutputContainer ContainerWithMajor(int major);

// The extensions ContainerFor knows here, for messages (".wav .flac ...").
std::string WritableContainers();

// libsndfile major format for a name or an extension; 0 if unknown.
int MajorFormatFor(const std::string& nameOrPath, bool fromExtension);

// The sample format to store IN's samples in: IN's own where the container
// holds it, else the nearest it holds (wider integers, then float, before
// narrower ones); the codec for a lossy container. 0 if none fits.
int StoredSubtype(const OutputContainer& container, int inputSubtype);

// Whether the container takes this sample rate (Opus takes 8, 12, 16, 24 and 48 kHz only).
bool RateFits(const OutputContainer& container, int rate);

// libsndfile subtype for a name (pcm8, pcm16, pcm24, pcm32, float, double); 0 if unknown.
int SubtypeFor(const std::string& name, int major);

// Creates the temporary file for path (or stdout for "-") in format info. Throws.
AudioOutput CreateOutput(const std::string& path, const SF_INFO& info);

// Closes and renames into place. Throws if the data cannot be completed.
void CommitOutput(AudioOutput* out);

// Closes and removes the temporary file; safe to call at any time.
void AbandonOutput(AudioOutput* out);

void CloseInput(AudioInput* in);

// Refuses, before any work, outputs that name one of the inputs (the same
// name, a link or a hard link) or each other, or that cannot be created
// (StereqOutputsCheck). Throws; *inputIndex (may be null) gets the input's index.
void CheckOutputFiles(const std::vector<std::string>& outputs, const std::vector<std::string>& inputs,
                      int* inputIndex = nullptr);

// Writes a whole text file through the host library's writer ("-": stdout). Throws.
void WriteTextFile(const std::string& path, const std::string& text);

// After the whole input is read: throws if raw stdin ended inside a frame.
void CheckWholeFrames(const AudioInput& in);

// A short human description of a format ("WAV, PCM 24-bit").
std::string DescribeFormat(int format);
// Its two halves: the sample format ("Signed 24 bit PCM") and the container ("FLAC ...").
std::string DescribeSubtype(int format);
std::string DescribeContainer(int format);
