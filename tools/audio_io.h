// Audio files through libsndfile, and raw little-endian PCM on stdin and
// stdout. An output that is a regular file (or new) goes to a temporary file
// beside it and is renamed over it only when complete, so a failure or an
// interrupt never leaves a half-written or clobbered file; a symbolic link
// is followed to the file it names; a device or FIFO is written in place.
// Temporary files left by a killed run are removed by the next run into
// that folder.
#pragma once

#include <sndfile.h>

#include <string>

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

struct AudioOutput {
    SNDFILE* file = nullptr;
    SF_INFO info{};
    std::string name;      // the destination as the user wrote it
    std::string destination;  // the file replaced: the destination with its links followed
    std::string tempPath;     // empty for stdout and for special files written in place
};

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
// toDisk first waits for the data to reach the disk: for an output that
// replaces the input (--in-place), which a crash of the system right after
// the rename must not leave lost. Other outputs are flushed by the system
// in its own time, as any tool's are; the rename still never shows a
// partial file.
void CommitOutput(AudioOutput* out, bool toDisk);

// Closes and removes the temporary file; safe to call at any time.
void AbandonOutput(AudioOutput* out);

void CloseInput(AudioInput* in);

// After the whole input is read: throws if raw stdin ended inside a frame.
void CheckWholeFrames(const AudioInput& in);

// A short human description of a format ("WAV, PCM 24-bit").
std::string DescribeFormat(int format);
// Its two halves: the sample format ("Signed 24 bit PCM") and the container ("FLAC ...").
std::string DescribeSubtype(int format);
std::string DescribeContainer(int format);
