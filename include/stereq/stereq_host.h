/*
 * stereq_host: what a host needs around the stereq engine.
 *
 *  - Presets: the equaliser text files that correction databases and PC
 *    equalisers publish, plain coefficient lists and biquad block files,
 *    CamillaDSP, EasyEffects and PipeWire filter-chain configurations, read
 *    into a preset object and converted exactly (to the writing program's own
 *    filter formulas) into an engine settings block for one sample rate.
 *    Errors name the file and line, and the reason.
 *  - Filters in preset conventions, converted without allocating: for hosts
 *    (plugins) that turn control values into settings on their audio thread.
 *  - The live equaliser: two engine instances behind one handle, so that a
 *    settings change while audio plays never clicks. The new settings go to
 *    the standby instance, which is run over the most recent input (kept in a
 *    ring) so its filter memory is settled, and the output is then crossfaded
 *    to it. Without changes the output is bit for bit that of one instance.
 *  - Output files written carefully (temporary file and rename, links,
 *    devices, clashes with inputs), and checks of float input samples.
 *
 * Threads and real time: a preset object or live equaliser is used by one
 * thread at a time. Preset functions allocate. StereqFiltersToSettings and
 * every StereqLive function except Create and Free allocate nothing, lock
 * nothing and do no I/O.
 *
 * Byte order: settings blocks (the float words below) and float samples are
 * the engine's, little-endian words on every processor, as SetParam and
 * Process take them: plain floats on a little-endian processor; on a
 * big-endian one each word is byte-swapped (blocks made here already are).
 *
 * Errors: functions return StereqHostOk (0) or a nonzero status below; where
 * they take an error buffer (error, errorSize), a refusal writes a message
 * there, cut to errorSize - 1 bytes and always terminated (error may be null).
 */
#ifndef STEREQ_STEREQ_HOST_H
#define STEREQ_STEREQ_HOST_H

#include <stddef.h>
#include <stdint.h>

#include "stereq.h"

#if defined(_WIN32)
#  if defined(STEREQ_HOST_BUILDING)
#    define STEREQ_HOST_API __declspec(dllexport)
#  else
#    define STEREQ_HOST_API
#  endif
#else
#  define STEREQ_HOST_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

enum {
    /* Words of the longest ParamEqSettings block: the header and ten
     * coefficient sections (the band form needs at most StereqSettingsWords). */
    StereqSettingsMaxWords = 3 + 5 * StereqMaxSections
};

enum {
    StereqHostOk = 0,
    StereqHostInvalid = 1,     /* null handle or pointer, or a value out of range; nothing changed */
    StereqHostRefused = 2,     /* the preset or filter cannot be read or designed; the message says why */
    StereqHostNoMemory = 3,
    StereqHostEngine = 4       /* the engine refused a call (its status is in the message, if any) */
};

/* ---- Presets -----------------------------------------------------------
 * A preset holds filters in the terms of the file that named them, before
 * any sample rate is known; several files and bands may be added in turn
 * (preamps add up). Converting for a rate designs them. */
typedef struct StereqPreset StereqPreset;

enum {
    /* LS/HS with Q read as centre-frequency shelves, as older exports meant them. */
    StereqPresetShelvesAsCentre = 0x1,
    /* Stages that are not equalisation (mixers, delays, plugins, filter
     * designs of other programs) are skipped, each with a warning, instead of
     * refusing the file. */
    StereqPresetSkipUnsupported = 0x2,
    /* For a file that equalises its two channels differently: take the left
     * (or the right) channel's filters. Without either such a file is refused. */
    StereqPresetChannelLeft = 0x4,
    StereqPresetChannelRight = 0x8,
    /* The file's filters and preamp go to the left (or the right) channel
     * only, as room-measurement programs export one file per speaker; the
     * preset then equalises its channels differently (StereqPresetUpload).
     * With a file whose own channels differ, that channel's filters. */
    StereqPresetForLeft = 0x10,
    StereqPresetForRight = 0x20
};

/* An empty preset, or null when memory runs out. */
STEREQ_HOST_API StereqPreset* StereqPresetCreate(void);
STEREQ_HOST_API void StereqPresetFree(StereqPreset* preset);

/* Reads preset text (length bytes, need not be terminated); `name` stands for
 * the file in messages (null: "preset"). The kind of file is recognised from
 * its content: the equaliser text configuration, a plain coefficient list,
 * biquad blocks, a CamillaDSP YAML configuration, an EasyEffects preset or a
 * PipeWire filter-chain configuration. A text that matches none, holds no
 * filter or only flat ones is refused, the message listing the formats read.
 * On a refusal nothing is added. */
STEREQ_HOST_API int32_t StereqPresetReadText(StereqPreset* preset, const char* text, size_t length, const char* name,
                                             uint32_t flags, char* error, size_t errorSize);

/* Reads a preset file. On a refusal nothing is added. */
STEREQ_HOST_API int32_t StereqPresetReadFile(StereqPreset* preset, const char* path, uint32_t flags, char* error,
                                             size_t errorSize);

/* Adds one band in stereq's own terms, as written by a person:
 * "peaking 1000 Hz 6 dB Q 2", "lowshelf 120 Hz -3 dB Q 0.7", "highpass 30 Hz",
 * "gain -6 dB". `index` numbers it in messages ("--band 2"). */
STEREQ_HOST_API int32_t StereqPresetAddBand(StereqPreset* preset, const char* spec, int32_t index, char* error,
                                            size_t errorSize);

/* Filters read so far (the preamp is not one), and the preamp sum in dB. */
STEREQ_HOST_API int32_t StereqPresetFilterCount(const StereqPreset* preset);
STEREQ_HOST_API double StereqPresetPreampDb(const StereqPreset* preset);

/* What was skipped or ignored while reading (with StereqPresetSkipUnsupported,
 * or a bypassed plugin), one message per entry, each naming its file and line
 * or place; the text is cut to textSize - 1 bytes. */
STEREQ_HOST_API int32_t StereqPresetWarningCount(const StereqPreset* preset);
STEREQ_HOST_API int32_t StereqPresetWarning(const StereqPreset* preset, int32_t index, char* text, size_t textSize);

/* How a preset was converted for one rate. */
typedef struct StereqSettingsInfo {
    int32_t sections;         /* sections (or bands) in the block */
    int32_t coefficientForm;  /* 1: coefficient form, 0: band form */
    int32_t words;            /* words of the block that the header calls for */
} StereqSettingsInfo;

/* Converts the preset for a stream at sampleRate (Hz) into the words of a
 * ParamEqSettings block (StereqSettingsMaxWords floats, unused words zero): the
 * band form when every filter fits it, else the coefficient form designed
 * with the engine's own designer. info may be null. Refused when more than
 * StereqMaxSections sections would be needed or a filter cannot be designed
 * at this rate. */
STEREQ_HOST_API int32_t StereqPresetSettings(const StereqPreset* preset, double sampleRate,
                                             float words[StereqSettingsMaxWords], StereqSettingsInfo* info, char* error,
                                             size_t errorSize);

/* Points of interest for a response chart at sampleRate, in the order of the
 * converted block: index 0 .. count-1. StereqPresetMarkerCount returns the
 * count (0 when the preset does not convert). A marker's frequency is 0 for
 * entries without one (the preamp). The label is cut to labelSize - 1 bytes. */
STEREQ_HOST_API int32_t StereqPresetMarkerCount(const StereqPreset* preset, double sampleRate);
STEREQ_HOST_API int32_t StereqPresetMarker(const StereqPreset* preset, double sampleRate, int32_t index,
                                           double* frequency, char* label, size_t labelSize);

/* Headroom: the highest gain of the converted cascade at sampleRate (preamp
 * included) from 10 Hz to fs/2, in dB, and its frequency in Hz; evaluated
 * from the very sections the engine runs. Either output may be null. */
STEREQ_HOST_API int32_t StereqPresetPeakGain(const StereqPreset* preset, double sampleRate, double* peakDb,
                                             double* frequency, char* error, size_t errorSize);

/* The same for settings blocks already converted (count of them in series,
 * 1 .. StereqChainMaxBlocks, each the words its header calls for), as a
 * live equaliser or a chain runs them: for settings made from filters
 * (StereqFiltersToSettings) rather than a preset. Invalid for a block the
 * engine would refuse, a count out of range or a rate out of range. */
STEREQ_HOST_API int32_t StereqSettingsPeakGain(const float* const* blocks, int32_t count, double sampleRate,
                                               double* peakDb, double* frequency);

/* Lowers the preset's preamp so that its peak gain at sampleRate is at most
 * 0 dB (the cut rounded up to 0.01 dB); *cutDb (may be null) receives the cut,
 * 0 when the peak is already at or below 0 dB. */
STEREQ_HOST_API int32_t StereqPresetAutoPreamp(StereqPreset* preset, double sampleRate, double* cutDb, char* error,
                                               size_t errorSize);

/* ---- Fitting filters to a target curve ----------------------------------
 * A target curve is a "GraphicEQ:" line (frequency gain pairs joined
 * linearly over log frequency, flat beyond the ends, as correction databases
 * publish it) or a table of frequency,gain lines (a header may name the gain
 * column "equalization" or "target"). The fit appends `filters` (1 .. 40)
 * cookbook filters, as the equaliser text format writes them: a low shelf,
 * peaking filters and a high shelf (peaking alone below three), fitted at
 * sampleRate, and adds a preamp keeping their peak gain at 0 dB. maxDb and
 * rmsDb (may be null) receive the fit's distance from the curve, 20 Hz to
 * 16 kHz after the best constant offset. Deterministic: the same curve gives
 * the same filters. Refused: target gains beyond -60 to 60 dB, a curve flat
 * from 20 Hz to where the error is measured, a fit needing a preamp beyond
 * 60 dB or that cannot be designed at sampleRate. On a refusal nothing is added.
 * A GraphicEQ file given to StereqPresetReadText/ReadFile is fitted the same
 * way with ten filters at 48000 Hz, and a warning says so with its error. */
STEREQ_HOST_API int32_t StereqPresetFitText(StereqPreset* preset, const char* text, size_t length, const char* name,
                                            int32_t filters, double sampleRate, double* maxDb, double* rmsDb,
                                            char* error, size_t errorSize);
STEREQ_HOST_API int32_t StereqPresetFitFile(StereqPreset* preset, const char* path, int32_t filters,
                                            double sampleRate, double* maxDb, double* rmsDb, char* error,
                                            size_t errorSize);

/* ---- Writing presets in other programs' formats -------------------------- */
typedef enum StereqPresetFormat {
    StereqFormatEqText = 0,       /* the equaliser text configuration (Preamp:/Filter: lines) */
    StereqFormatCamillaDsp = 1,   /* CamillaDSP filters and pipeline (YAML, to merge into a configuration) */
    StereqFormatEasyEffects = 2,  /* an EasyEffects output preset (JSON), bands in "APO (DR)" mode */
    StereqFormatPipeWire = 3,     /* a PipeWire filter-chain sink of builtin biquads */
    StereqFormatBiquads = 4       /* biquad blocks (biquad1, b0=...), a1 and a2 negated, for one rate */
} StereqPresetFormat;

/* Writes the preset in that format with its response kept exactly: filters
 * are converted to the cookbook designs those programs use; what a format
 * cannot express is written as coefficients for sampleRate (refused by
 * EasyEffects, which has none). The text is cut to textSize - 1 bytes and
 * always terminated; *length (may be null) receives its full length, so a
 * caller can ask again with a larger buffer. Notes on rate-bound
 * conversions go to notes (cut to notesSize - 1; may be null). The text is
 * read back through the preset readers first: a preset they would refuse is
 * refused here. */
STEREQ_HOST_API int32_t StereqPresetWrite(const StereqPreset* preset, int32_t format, double sampleRate, char* text,
                                          size_t textSize, size_t* length, char* notes, size_t notesSize, char* error,
                                          size_t errorSize);

/* ---- Audio containers, chosen by file name --------------------------------
 * What the stereq tool and the Python package write: the container a file
 * name's extension (or a container name such as "flac") asks for, in the
 * names python-soundfile gives libsndfile's formats. *major: "WAV", "FLAC",
 * "AIFF", "W64", "CAF", "RF64", "AU", "OGG" or "MP3"; *codec: "" for the
 * containers that hold PCM or float samples, else the lossy codec the
 * container always takes ("VORBIS", "OPUS", "MPEG_LAYER_III"). Static
 * strings. Returns 1, or 0 for a name not known (major and codec untouched).
 * Whether this libsndfile writes the container is the caller's check. */
STEREQ_HOST_API int32_t StereqAudioContainer(const char* nameOrPath, int32_t fromExtension, const char** major,
                                             const char** codec);

/* The names StereqAudioContainer knows ("wav", "flac", ...), by index from 0;
 * null past the end. */
STEREQ_HOST_API const char* StereqAudioContainerName(int32_t index);

/* The sample formats to write, best first, for input samples in inputSubtype
 * ("PCM_16", "PCM_24", "PCM_32", "PCM_S8", "PCM_U8", "FLOAT", "DOUBLE"; any
 * other, a codec's, decodes to float): the input's own, then the nearest
 * lossless ones. The first the container holds is the one to write. Up to
 * capacity names go to subtypes (may be null); returns how many there are. */
STEREQ_HOST_API int32_t StereqAudioSampleFormats(const char* inputSubtype, const char** subtypes, int32_t capacity);

/* 1 if the codec carries the rate (Opus: 8, 12, 16, 24 or 48 kHz; the others
 * any), else 0. */
STEREQ_HOST_API int32_t StereqAudioRateFits(const char* codec, uint32_t rate);

/* ---- Output files ---------------------------------------------------------
 * One careful writer for every file a host writes (audio, charts, presets,
 * configurations), so that no output clobbers what it should not:
 *  - a regular file (or a new one) is written to a hidden temporary file
 *    beside it, ".<name>.stereq-<pid>-XXXXXX" (the name shortened so that it
 *    fits wherever the destination's name fits), and renamed over it only
 *    when complete; until then, and on any failure, the old file is intact.
 *    The replaced file's permission bits are kept; a new one gets 0666 less
 *    the umask. Temporary files whose writing process is gone are removed
 *    by the next writer into that folder (a line on stderr says so);
 *  - a symbolic link is followed to the file it names, which is replaced and
 *    the link kept; a dangling link is followed too: the file it names is
 *    created (its folder must exist);
 *  - a character or block device or a FIFO is written in place, never
 *    replaced by a regular file; a directory or a socket is refused;
 *  - a failed write is reported in our words: the disk full, a quota, the
 *    file size limit (ulimit -f; a host should ignore SIGXFSZ, as Python
 *    does, so that the limit comes back as an error rather than killing the
 *    process), with the temporary file removed.
 * Windows builds refuse these functions (StereqHostRefused). */
typedef struct StereqOutput StereqOutput;

/* Checks, before any work, that none of the outputs names the same file as
 * an input (the same name, a link to it or a hard link of it) or as another
 * output, and that each can be created: its folder exists and it is not a
 * directory. "-" and empty names (standard streams) are skipped, as are
 * inputs and outputs that are character devices (reading and writing one
 * does not overwrite anything). On a clash *inputIndex (may be null)
 * receives the input's index, else -1. Refused with a message naming both. */
STEREQ_HOST_API int32_t StereqOutputsCheck(const char* const* outputs, int32_t outputCount, const char* const* inputs,
                                           int32_t inputCount, int32_t* inputIndex, char* error, size_t errorSize);

/* Begins writing path (see above). *output receives the handle, which
 * StereqOutputCommit or StereqOutputAbandon ends. */
STEREQ_HOST_API int32_t StereqOutputOpen(const char* path, StereqOutput** output, char* error, size_t errorSize);

enum {
    StereqOutputTemporary = 0,  /* a temporary file, renamed into place on commit */
    StereqOutputDevice = 1,     /* a character or block device, written in place */
    StereqOutputFifo = 2        /* a FIFO, written in place (it cannot seek) */
};

/* What is being written (one of the three above), and its file descriptor,
 * for a library that writes to one (libsndfile's sf_open_fd, say, not told
 * to close it); -1 for a null handle. */
STEREQ_HOST_API int32_t StereqOutputKind(const StereqOutput* output);
STEREQ_HOST_API int32_t StereqOutputDescriptor(const StereqOutput* output);

/* Writes size bytes at the current position, all of them or a refusal that
 * says why in our words (the output stays open: abandon it). */
STEREQ_HOST_API int32_t StereqOutputWrite(StereqOutput* output, const void* data, size_t size, char* error,
                                          size_t errorSize);

/* Position and length, for libraries that write through callbacks (virtual
 * I/O) and rewrite a header at the end: whence is SEEK_SET, SEEK_CUR or
 * SEEK_END; the new position, or -1 (a FIFO cannot seek). */
STEREQ_HOST_API int64_t StereqOutputSeek(StereqOutput* output, int64_t offset, int32_t whence);
STEREQ_HOST_API int64_t StereqOutputLength(StereqOutput* output);

/* A failure seen by a library writing to the descriptor, given its errno,
 * in the same words StereqOutputWrite would use; with a null output, the
 * words alone ("cannot write: no space left on the device"), for a host's
 * own streams such as standard output. */
STEREQ_HOST_API int32_t StereqOutputDescribeFailure(const StereqOutput* output, int32_t errorNumber, char* error,
                                                    size_t errorSize);

/* The temporary file's path ("" when written in place), for a signal handler
 * that must remove it; the string lives as long as the handle. */
STEREQ_HOST_API const char* StereqOutputTemporaryPath(const StereqOutput* output);

/* Completes the output: flushed to the disk, closed and renamed into place.
 * On a refusal the temporary file is removed and the old file left intact.
 * Either way the handle is freed. */
STEREQ_HOST_API int32_t StereqOutputCommit(StereqOutput* output, char* error, size_t errorSize);

/* Gives up: the temporary file is removed, the old file left intact, the
 * handle freed. Null is allowed. */
STEREQ_HOST_API void StereqOutputAbandon(StereqOutput* output);

/* Open, write size bytes and commit, in one call. */
STEREQ_HOST_API int32_t StereqWriteFile(const char* path, const void* data, size_t size, char* error,
                                        size_t errorSize);

/* ---- Text inside generated configuration ---------------------------------
 * A value written into a configuration (a description, a node name, a file
 * name in a comment) must not end its field: a newline would end a comment
 * line, a quote the string, and the rest would be read as configuration.
 * StereqQuoteText writes text as one double-quoted string in the syntax
 * given: SPA-JSON (PipeWire), JSON (EasyEffects) or YAML (CamillaDSP); the
 * three share the escapes \" \\ \n \r \t \b \f and \uXXXX for other control
 * characters, so the quoted form has no line break, no bare quote and no
 * control character, and may also stand in a comment line. Refused: a NUL
 * or bytes that are not UTF-8. The result is cut to outSize - 1 bytes and
 * always terminated; *length (may be null) receives its full length. */
enum { StereqQuoteSpaJson = 0, StereqQuoteJson = 1, StereqQuoteYaml = 2 };
STEREQ_HOST_API int32_t StereqQuoteText(int32_t syntax, const char* text, size_t length, char* out, size_t outSize,
                                        size_t* quotedLength, char* error, size_t errorSize);

/* ---- Input samples that are not numbers ----------------------------------
 * A NaN or infinite input sample makes the engine's output NaN to the end of
 * its block (its recovery is per block), so a host checks float input first.
 * Replaces each non-finite value of count floats by 0 and returns how many
 * there were; StereqSamplesFirstNonFinite returns the index of the first
 * (count when there is none) without changing anything. */
STEREQ_HOST_API size_t StereqSamplesReplaceNonFinite(float* samples, size_t count);
STEREQ_HOST_API size_t StereqSamplesFirstNonFinite(const float* samples, size_t count);

/* ---- Presets of more than ten filters ------------------------------------
 * One engine instance holds StereqMaxSections sections. A preset of up to
 * StereqChainMaxBlocks x StereqMaxSections filters converts into that many
 * settings blocks, for instances run one after another (StereqChain below
 * does that). A preset of ten or fewer converts into one block, the very one
 * StereqPresetSettings gives. */
enum { StereqChainMaxBlocks = 4 };

/* The number of blocks the preset needs at sampleRate (1 .. StereqChainMaxBlocks),
 * or 0 when it does not convert (the message says why). */
STEREQ_HOST_API int32_t StereqPresetBlockCount(const StereqPreset* preset, double sampleRate, char* error,
                                               size_t errorSize);

/* Block `index` (0 .. count - 1) of that conversion, as StereqPresetSettings
 * gives one block: sections in file order, ten per block, the preamp in the
 * last block. */
STEREQ_HOST_API int32_t StereqPresetBlockSettings(const StereqPreset* preset, double sampleRate, int32_t index,
                                                  float words[StereqSettingsMaxWords], StereqSettingsInfo* info,
                                                  char* error, size_t errorSize);

/* ---- Uploads: per-channel presets and double precision ------------------
 * What to send each engine instance for a preset, for the precision the
 * instance runs in (ParamPrecision): an engine parameter and its value
 * block. It is ParamEqSettings with the very block StereqPresetBlockSettings
 * gives, except
 *  - for a preset that equalises its channels differently (channel sections
 *    of the equaliser text format, a file per channel, mid/side):
 *    ParamChannelSettings with each channel's own filters;
 *  - in double precision, for a block whose single-precision form would
 *    carry float coefficients (ten filters and a preamp, pass filters with
 *    their own Q, raw sections): ParamChannelSettings with those sections
 *    designed in double and the preamp folded in double, which the double
 *    mode runs exactly.
 * Single precision thus gets exactly the blocks it always got. */
typedef struct StereqUpload {
    uint32_t param;           /* ParamEqSettings or ParamChannelSettings */
    int32_t words;            /* 32-bit words of the value block */
    int32_t sections;         /* sections the instance runs (the longer channel's) */
    int32_t coefficientForm;  /* 1: some channel's block is in the coefficient form */
    uint32_t block[StereqChannelSettingsMaxWords]; /* the value block, little-endian words; the rest zero */
} StereqUpload;

/* The uploads the preset needs at sampleRate, one per instance of a chain
 * (1 .. StereqChainMaxBlocks), or 0 when it does not convert (the message
 * says why). precision: PrecisionSingle or PrecisionDouble. */
STEREQ_HOST_API int32_t StereqPresetUploadCount(const StereqPreset* preset, double sampleRate, uint32_t precision,
                                                char* error, size_t errorSize);

/* Upload `index` (0 .. count - 1): ten filters per instance in file order,
 * each channel's preamp in the last. */
STEREQ_HOST_API int32_t StereqPresetUpload(const StereqPreset* preset, double sampleRate, uint32_t precision,
                                           int32_t index, StereqUpload* upload, char* error, size_t errorSize);

/* The sections an engine instance runs for an upload in `precision`, on
 * channel 0 (left, or mid) or 1 (right, or side): b0 b1 b2 negA1 negA2 of
 * each (the engine's signs: y = b0 x0 + b1 x1 + b2 x2 + negA1 y1 + negA2 y2),
 * as the engine designs and rounds them. Returns their count (0: the
 * channel passes its samples through), -1 for an upload the engine refuses
 * or arguments out of range; *midSide (may be null) is 1 for a mid/side
 * upload. The response of a chain is the product of its uploads'. */
STEREQ_HOST_API int32_t StereqUploadSections(const StereqUpload* upload, double sampleRate, uint32_t precision,
                                             int32_t channel, double sections[5 * StereqMaxSections],
                                             int32_t* midSide);

/* 1 when the preset equalises its channels differently, else 0. Such a
 * preset is refused by the one-block functions (StereqPresetSettings,
 * StereqPresetBlockSettings, StereqPresetFilter) with a message naming
 * StereqPresetUpload. */
STEREQ_HOST_API int32_t StereqPresetChannelsDiffer(const StereqPreset* preset);

/* Makes the preset's channels mid (the left one's filters) and side (the
 * right one's), encoded before and decoded after the filters (the engine's
 * ChannelsMidSide); on 0 left and right again. */
STEREQ_HOST_API int32_t StereqPresetSetMidSide(StereqPreset* preset, int32_t midSide);

/* ---- The chain: several instances in series ----------------------------
 * A stereo stream in the engine's formats through 1 .. StereqChainMaxBlocks
 * instances. With one block the chain is one instance in the stream's own
 * format: output bit for bit that of the engine alone. With more, the blocks
 * run on float instances in series; 16- and 24-bit samples are converted to
 * float once on the way in (s/32767, s/2^23) and back once on the way out,
 * clipped at +-0.99 of full scale and truncated as the engine's own integer
 * path does.
 * Create allocates everything (all instances and a work buffer of
 * StereqFrameLimit frames); every other function but Free and SetPreset
 * allocates nothing, locks nothing and does no I/O: a plugin converts its
 * preset into blocks off the audio thread and hands them over with
 * StereqChainSetSettings. */
typedef struct StereqChain StereqChain;

/* Null for an unsupported format, a rate of 0 or above 768000, or when memory runs out. */
STEREQ_HOST_API StereqChain* StereqChainCreate(uint8_t bitsPerSample, uint8_t interleaved, uint32_t sampleRate);
STEREQ_HOST_API void StereqChainFree(StereqChain* chain);

/* Uploads count blocks (1 .. StereqChainMaxBlocks; each the words its header
 * calls for) as the engine uploads: filter memory cleared. Invalid, nothing
 * changed: a count out of range or a block the engine refuses. */
STEREQ_HOST_API int32_t StereqChainSetSettings(StereqChain* chain, const float* const* blocks, int32_t count);

/* Uploads count uploads (StereqPresetUpload's; 1 .. StereqChainMaxBlocks),
 * each to its instance with its parameter, as StereqChainSetSettings does. */
STEREQ_HOST_API int32_t StereqChainSetUploads(StereqChain* chain, const StereqUpload* uploads, int32_t count);

/* Converts the preset for the chain's rate and uploads it (allocates). */
STEREQ_HOST_API int32_t StereqChainSetPreset(StereqChain* chain, const StereqPreset* preset, char* error,
                                             size_t errorSize);

/* An engine parameter (ParamBypass, ParamRampTimeMs, ...) set on every
 * instance of the chain, the same way. Returns the engine's status. With
 * several blocks each instance fades on its own, so a bypass fade is the
 * cascade of their fades: it starts and ends where one instance's would. */
STEREQ_HOST_API int32_t StereqChainSetEngineParam(StereqChain* chain, uint32_t id, const void* value);

/* Frames of recent input a cascade must run over, from cleared memory, for
 * its state to be within 80 dB of one that ran all along: the time its
 * impulse response takes to decay that far (from its slowest pole), for the
 * settings block at sampleRate; at most cap (also for a cascade that never
 * decays). A chain of blocks needs the sum of its blocks' frames. */
STEREQ_HOST_API uint32_t StereqSettlingFrames(const float* words, uint32_t sampleRate, uint32_t cap);

/* The same for an upload (StereqPresetUpload's): its slower channel's frames. */
STEREQ_HOST_API uint32_t StereqUploadSettlingFrames(const StereqUpload* upload, uint32_t sampleRate, uint32_t cap);

/* Instances in use (the blocks last uploaded; 1 before any). */
STEREQ_HOST_API int32_t StereqChainInstances(const StereqChain* chain);

/* Equalises frameCount frames as the engine's Process does (interleaved
 * buffer or array of two channel pointers; input and output may be the same
 * memory). Any number of frames. */
STEREQ_HOST_API int32_t StereqChainProcess(StereqChain* chain, const void* input, void* output, uint32_t frameCount);

/* ---- Filters in preset conventions, without allocation ------------------
 * The same conventions as the equaliser text files (so values copied from a
 * published preset give that preset's curve): peaking Q is the cookbook Q;
 * shelves are cookbook shelves at the centre frequency with Q; pass filters
 * take any Q (0.707 is the usual Butterworth). The first-order kinds are the
 * engine's own (frequency = corner; shelves take a gain). */
typedef enum StereqFilterKind {
    StereqFilterOff = 0,
    StereqFilterPeaking = 1,
    StereqFilterLowShelf = 2,
    StereqFilterHighShelf = 3,
    StereqFilterLowPass = 4,
    StereqFilterHighPass = 5,
    StereqFilterBandPass = 6,
    StereqFilterNotch = 7,
    StereqFilterAllPass = 8,
    StereqFilterLowPass1 = 9,
    StereqFilterHighPass1 = 10,
    StereqFilterLowShelf1 = 11,
    StereqFilterHighShelf1 = 12,
    StereqFilterAllPass1 = 13,
    StereqFilterKindCount = 14
} StereqFilterKind;

typedef struct StereqFilter {
    int32_t kind;        /* StereqFilterKind */
    double frequency;    /* Hz */
    double gainDb;       /* peaking and shelves */
    double q;            /* all second-order kinds */
} StereqFilter;

/* Filter `index` (0 .. StereqPresetFilterCount - 1) of a preset in these
 * conventions, such that StereqFiltersToSettings of all of them and the
 * preset's preamp gives StereqPresetSettings' block at every rate. Corner
 * shelves and slopes come back as centre shelves with Q. Refused, with the
 * reason, for filters that have no such form: coefficient lines, bandwidths
 * in octaves, 6 dB/octave corner shelves, and --band shelves and gains. */
STEREQ_HOST_API int32_t StereqPresetFilter(const StereqPreset* preset, int32_t index, StereqFilter* filter,
                                           char* error, size_t errorSize);

/* Adds filters (and preampDb to the preamp) to a preset, as their preset
 * lines would: any number of them, so that more than ten run as a chain
 * (StereqPresetBlockCount, StereqLiveSetPreset). A refusal names the filter
 * ("filter 3: ...", counted from 1) and adds nothing. */
STEREQ_HOST_API int32_t StereqPresetAddFilters(StereqPreset* preset, const StereqFilter* filters, int32_t count,
                                               double preampDb, char* error, size_t errorSize);

/* Converts count filters (Off ones are skipped) and a preamp in dB into a
 * settings block for sampleRate, as StereqPresetSettings would. Returns
 * StereqHostRefused when a filter cannot be designed at this rate (its index
 * in *failedFilter, -1 for the preamp or the count; failedFilter may be null)
 * or more than StereqMaxSections sections are needed; words are then not
 * touched. */
STEREQ_HOST_API int32_t StereqFiltersToSettings(const StereqFilter* filters, int32_t count, double preampDb,
                                                double sampleRate, float words[StereqSettingsMaxWords],
                                                StereqSettingsInfo* info, int32_t* failedFilter);

/* ---- The live equaliser ------------------------------------------------- */
typedef struct StereqLive StereqLive;

enum {
    StereqLiveDefaultCrossfadeMs = 20,
    StereqLiveMaxCrossfadeMs = 1000
};

/* A live equaliser for a stereo stream in the engine's formats
 * (bitsPerSample 16, 24 or 32; interleaved nonzero or planar). It holds the
 * engine's flat defaults. Null for an unsupported format, a rate of 0 or
 * above 768000, or when memory runs out. Allocates everything it will use. */
STEREQ_HOST_API StereqLive* StereqLiveCreate(uint8_t bitsPerSample, uint8_t interleaved, uint32_t sampleRate);
STEREQ_HOST_API void StereqLiveFree(StereqLive* live);

/* Asks for new settings (a ParamEqSettings block; the words its header calls
 * for are copied): applied click-free from the next StereqLiveProcess call. A change
 * asked for while a crossfade or a bypass fade runs waits for it to end;
 * several waiting changes collapse into the latest. While the equaliser is
 * bypassed the settings are uploaded at once (nothing is heard of it).
 * Invalid: a block the engine refuses (checked now, nothing changed). */
STEREQ_HOST_API int32_t StereqLiveSetSettings(StereqLive* live, const float* words);

/* Uploads at once, as the engine does: filter memory cleared, may click.
 * Ends any crossfade and drops a waiting change. */
STEREQ_HOST_API int32_t StereqLiveUploadNow(StereqLive* live, const float* words);

/* The same for a chain of count blocks (1 .. StereqChainMaxBlocks, each the
 * words its header calls for), as StereqChainSetSettings takes them: presets
 * of more than ten filters change click-free too. Without changes the
 * output is that of a StereqChain holding the blocks. */
STEREQ_HOST_API int32_t StereqLiveSetBlocks(StereqLive* live, const float* const* blocks, int32_t count);
STEREQ_HOST_API int32_t StereqLiveUploadBlocksNow(StereqLive* live, const float* const* blocks, int32_t count);

/* The same for StereqPresetUpload's uploads (per-channel settings, and
 * sections designed in double), click-free or at once. Invalid: a count out
 * of range, a parameter other than ParamEqSettings or ParamChannelSettings,
 * or a settings block whose header the engine refuses. */
STEREQ_HOST_API int32_t StereqLiveSetUploads(StereqLive* live, const StereqUpload* uploads, int32_t count);
STEREQ_HOST_API int32_t StereqLiveUploadsNow(StereqLive* live, const StereqUpload* uploads, int32_t count);

/* A preset's blocks at the live equaliser's rate: smooth nonzero as
 * StereqLiveSetBlocks, zero as StereqLiveUploadBlocksNow. Refused (with the
 * reason in error) as StereqPresetBlockCount refuses; nothing changes then. */
STEREQ_HOST_API int32_t StereqLiveSetPreset(StereqLive* live, const StereqPreset* preset, int32_t smooth, char* error,
                                            size_t errorSize);

/* The length of a settings crossfade in ms (default 20, 0 .. 1000). */
STEREQ_HOST_API int32_t StereqLiveSetCrossfadeMs(StereqLive* live, double ms);

/* Bypass through the engine's own switch or fade (the ParamBypass flag word)
 * and the fade time (ParamRampTimeMs); StereqLiveGetBypass returns the state
 * in force (0 or 1). */
STEREQ_HOST_API int32_t StereqLiveSetBypass(StereqLive* live, uint32_t flags);
STEREQ_HOST_API int32_t StereqLiveGetBypass(const StereqLive* live);
STEREQ_HOST_API int32_t StereqLiveSetRampTimeMs(StereqLive* live, int32_t ms);

/* Any other engine parameter, set on both instances at once (a plain change:
 * for example one that clears filter memory may click). Returns the engine's
 * status (0, 1 or 2). */
STEREQ_HOST_API int32_t StereqLiveSetEngineParam(StereqLive* live, uint32_t id, const void* value);

/* Equalises frameCount frames, input and output as for the engine's Process
 * (interleaved buffer or array of two channel pointers; may be the same
 * memory). Any number of frames. Invalid: null handle, or frames > 0 with a
 * null buffer or channel pointer. */
STEREQ_HOST_API int32_t StereqLiveProcess(StereqLive* live, const void* input, void* output, uint32_t frameCount);

/* 1 while a crossfade runs or a change waits, else 0. */
STEREQ_HOST_API int32_t StereqLiveBusy(const StereqLive* live);

/* Clears both instances' filter memory and the input ring, ends any
 * crossfade; settings, bypass state and waiting changes are kept. */
STEREQ_HOST_API int32_t StereqLiveReset(StereqLive* live);

#ifdef __cplusplus
}
#endif

#endif /* STEREQ_STEREQ_HOST_H */
