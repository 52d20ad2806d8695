/*
 * stereq: a stereo parametric equaliser effect.
 *
 * One instance equalises one two-channel stream through up to ten second-order
 * sections per channel (the same sections on both channels, separate filter
 * memory), switches bypass at once or through a click-free fade, and handles
 * 16-bit and packed 24-bit signed integer samples and 32-bit float samples,
 * interleaved or planar, at any sample rate.
 *
 * Ownership: the library owns the instance and everything in it; the host owns
 * stream buffers and parameter value blocks, which are read or written only
 * during the call that receives them. No pointer to them is kept.
 *
 * Threads: every call runs to completion on the caller's thread. Calls on one
 * instance must not overlap (the host serialises them); different instances
 * share nothing writable and may run on different threads at once. The library
 * keeps the caller's floating-point modes: filtering runs under the thread's
 * rounding and flush-to-zero settings.
 *
 * Real time: only InitEffect allocates and only Deallocate frees. Process,
 * SetParam, GetParam and ReinitEffect allocate nothing, lock nothing and do no I/O.
 */
#ifndef STEREQ_STEREQ_H
#define STEREQ_STEREQ_H

#include <stdint.h>

#if defined(_WIN32)
#  if defined(STEREQ_BUILDING)
#    define STEREQ_API __declspec(dllexport)
#  else
#    define STEREQ_API
#  endif
#else
#  define STEREQ_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Opaque handle; created by InitEffect, destroyed by Deallocate. */
typedef struct EffectInstance EffectInstance;

/* ---- Status codes ------------------------------------------------------ */
enum {
    StereqOk = 0,            /* success */
    StereqRefused = 1,       /* value refused: null handle or pointer, unusable format or settings block; nothing changed */
    StereqUnsupported = 2    /* unsupported parameter identifier; nothing changed, value block not read */
};

/* ---- Limits ------------------------------------------------------------ */
enum {
    StereqMaxSections = 10,     /* sections per channel, bands per settings block */
    StereqFrameLimit = 1024,    /* frames handled per internal pass; longer blocks are split internally */
    StereqSettingsWords = 43    /* 32-bit words in a full EqSettings block */
};

/* ---- Parameter identifiers (SetParam / GetParam) ---------------------- */
enum {
    /* SetParam: reload the built-in defaults (flat, ten 0 dB peaking bands at
     * 32 Hz .. 16 kHz, Q 2) and clear both channels' filter memory. Bypass and
     * fade state are kept. The value block is not read and may be null.
     * GetParam: returns 2. */
    ParamLoadDefaults = 0x10707,
    /* SetParam: one uint32 flag word (bits below). GetParam: the bypass state in
     * force (0 or 1); during a fade it changes only when the output reaches silence. */
    ParamBypass = 0x10010040,
    /* SetParam: one int32, the length of a whole fade (down and back up) in
     * milliseconds; default 600, not range-tested, applies to fades requested later.
     * GetParam: the fade time in ms, truncated (251 reads back as 250), saturated
     * to the int32 range. */
    ParamRampTimeMs = 0x10010050,
    /* SetParam: an EqSettings block (below), band or coefficient form. Clears
     * both channels' filter memory; takes effect at the next Process call.
     * GetParam: returns 2. */
    ParamEqSettings = 0x10010080,
    /* Extension (a host that never sets it sees no difference at all):
     * SetParam: one uint32, the precision of the filter arithmetic,
     * PrecisionSingle (0, the default) or PrecisionDouble (1); any other value
     * is refused (1, nothing changed). A change of mode clears both channels'
     * filter memory and keeps the settings; setting the mode in force changes
     * nothing. The mode survives ParamLoadDefaults and ReinitEffect.
     * GetParam: the mode in force (0 or 1). */
    ParamPrecision = 0x10010090,
    /* Extension (a host that never sets it sees no difference at all):
     * SetParam: a channel settings block (below): each channel's own
     * settings, in single-precision words or as sections designed in double,
     * and the channel layout (left/right or mid/side). Clears both channels'
     * filter memory; takes effect at the next Process call. Refused (1,
     * nothing changed) for a layout, form or count outside those below.
     * ParamEqSettings, ParamLoadDefaults and ReinitEffect return the instance
     * to one setting for both channels, left/right.
     * GetParam: returns 2. */
    ParamChannelSettings = 0x100100A0
};

/* ---- Channel settings blocks (ParamChannelSettings) ----------------------
 * 32-bit little-endian words:
 *   word 0   layout: ChannelsLeftRight (0) or ChannelsMidSide (1)
 *   then two channel records, the first for left (mid), the second for
 *   right (side), one after the other with no gap. A record is
 *     form       ChannelFormSettings (0): an EqSettings block follows, its
 *                header and exactly the words its header calls for; its
 *                bandCount must be a whole number 0 .. 10 (so a band-form
 *                record is 4 + 4n words, a coefficient-form one 4 + 5n).
 *                Bands are designed and stored as ParamEqSettings does.
 *                ChannelFormDouble (1): a section count n (a uint32, 0 .. 10)
 *                follows, then n sections of five little-endian doubles
 *                (b0 b1 b2 negA1 negA2, each low word first): 2 + 10n words.
 *                Double mode runs them as they are; single mode each
 *                coefficient rounded to the nearest float. Not checked.
 * A channel with no sections, or with flat exactly 1.0, passes its samples
 * through unchanged; when both do, the block passes the audio bit for bit
 * (mid/side included: nothing is encoded then). Channels of different
 * lengths run at the cost of the longer one (the shorter one is padded with
 * sections that pass their input on).
 * Mid/side, in single precision with each operation rounded on its own, in
 * both precision modes: mid = (left + right) * 0.5 and side = (left - right)
 * * 0.5 go through the first and the second channel's cascade, then
 * left = mid' + side' and right = mid' - side'. */
enum {
    ChannelsLeftRight = 0,
    ChannelsMidSide = 1
};
enum {
    ChannelFormSettings = 0,
    ChannelFormDouble = 1
};
enum {
    /* Words of the longest channel settings block: the layout word and two
     * records of ten double sections. */
    StereqChannelSettingsMaxWords = 1 + 2 * (2 + 10 * StereqMaxSections)
};

/* ---- Precision modes (value of ParamPrecision) ---------------------------
 *   PrecisionSingle every filter operation in single precision (the defined
 *                   default results, bit for bit).
 *   PrecisionDouble the bands designed and the cascade run in double
 *                   precision with double filter memory; samples are read,
 *                   scaled, clipped, faded and written as in single mode,
 *                   from the cascade's output rounded to float. Also
 *                   bit-exact and the same on every platform; the filter's
 *                   own noise falls to the float samples' floor. */
enum {
    PrecisionSingle = 0,
    PrecisionDouble = 1
};

/* ---- Bypass flag word (value of ParamBypass) ---------------------------
 * Only these two bits are read.
 *   BypassOn   requested state: 1 bypassed, 0 equaliser on.
 *   BypassFade 1: fade the output to silence, switch there, fade back in over
 *              the fade time; 0: switch at once (a running fade goes on).
 * A fade request for the state already in force still dips to silence and back. */
enum {
    BypassOn = 0x1,
    BypassFade = 0x10000
};

/* ---- Filter types (BandSpec.type, held as a float, truncated toward zero) -
 * Magnitudes at 0 Hz / at f / at fs/2, for 0 < f < fs/2 and Q > 0; A = 10^(gain/20).
 * Any code not listed designs a pass-through section (not an error). */
typedef enum FilterType {
    FirstOrderHighPass = 1,   /* 0 / 0.707 / 1 */
    HighPass = 2,             /* 0 / Q / 1 (band form forces Q 0.707) */
    FirstOrderLowPass = 5,    /* 1 / 0.707 / 0 */
    LowPass = 6,              /* 1 / Q / 0 (band form forces Q 0.707) */
    FirstOrderAllPass = 9,    /* 1 / 1 (-90 deg) / 1 */
    AllPass = 10,             /* 1 / 1 (180 deg) / 1 */
    Peaking = 11,             /* 1 / A / 1; a cut mirrors the boost of the same size */
    FirstOrderHighShelf = 12, /* 1 / - / A */
    FirstOrderLowShelf = 13,  /* A / - / 1 */
    BandPass = 14,            /* 0 / 1 / 0 (constant 0 dB peak) */
    Gain = 15,                /* A everywhere */
    HighShelf = 16,           /* 1 / - / A, Q sets the slope */
    LowShelf = 17,            /* A / - / 1, Q sets the slope */
    Notch = 40                /* 1 / 0 / 1 */
} FilterType;

/* ---- Settings blocks (ParamEqSettings), 32-bit little-endian floats -------
 *
 * Header, words 0 to 2:
 *   flat       exactly 1.0: pass the signal through unfiltered; anything else filters
 *   bandCount  bands (band form) or sections (coefficient form); truncated toward
 *              zero when used; must compare <= 10.0, else the block is refused (1)
 *   coeffMode  +0.0 or -0.0: band form; any other value (NaN too): coefficient form
 *
 * Band form: ten BandSpec records follow (band k in words 3+4k .. 6+4k). Bands
 * 0 .. ceil(bandCount)-1 are read and copied; a fractional count copies one more
 * band than it designs. For type words 1.0 .. 6.0 the library stores Q 0.707
 * and gain 0 dB whatever the block holds. A count <= 0 or NaN designs nothing
 * (the cascade passes audio through). A band whose design would be unstable or
 * not finite (f <= 0, f >= fs/2, Q <= 0, non-finite values) becomes pass-through.
 *
 * Coefficient form: bandCount BiquadCoeffs records follow (section k in words
 * 3+5k .. 7+5k), copied into both channels unchanged. bandCount must be >= 0
 * and a number, else the block is refused (1). Sections are not checked.
 *
 * The block only needs the words its header calls for.
 */
typedef struct BandSpec {
    float frequency; /* Hz: centre, corner or notch frequency */
    float q;
    float gainDb;
    float type;      /* FilterType code held as a float */
} BandSpec;

typedef struct BiquadCoeffs {
    /* H(z) = (b0 + b1 z^-1 + b2 z^-2) / (1 + a1 z^-1 + a2 z^-2), normalised by a0 */
    float b0, b1, b2;
    float negA1; /* -a1 */
    float negA2; /* -a2 */
} BiquadCoeffs;

typedef struct EqSettings {
    float flat;
    float bandCount;
    float coeffMode;
    BandSpec bands[StereqMaxSections];
} EqSettings;

/* ---- Lifecycle ----------------------------------------------------------
 * InitEffect: bitsPerSample 16 (int16), 24 (packed 3-byte int) or 32 (float);
 * channels must be 2; interleaved nonzero: one interleaved buffer, zero:
 * planar (an array of two channel pointers, left then right); sampleRate in Hz
 * (not tested). Returns a new instance holding the flat defaults, or null for
 * an unsupported format or when memory runs out (nothing is then kept). */
STEREQ_API EffectInstance* InitEffect(uint8_t bitsPerSample, uint8_t channels, uint8_t interleaved, uint32_t sampleRate);

/* ReinitEffect: switch the instance to another format and reload the defaults;
 * uploaded settings (per-channel ones too), filter memory and any running fade
 * are dropped, bypass is off; the precision mode (ParamPrecision) is kept. channels may exceed 2 for the interleaved layout: a frame then spans
 * that many samples and only the first two are read and written.
 * Returns 0; 1 (instance unchanged) for a null handle, bitsPerSample other than
 * 16, 24 or 32, or channels below 2. */
STEREQ_API int32_t ReinitEffect(EffectInstance* e, uint8_t bitsPerSample, uint8_t channels, uint8_t interleaved, uint32_t sampleRate);

/* Deallocate: destroy the instance; the handle must not be used afterwards.
 * Returns 0; null is accepted and does nothing. */
STEREQ_API int32_t Deallocate(EffectInstance* e);

/* ---- Parameters ---------------------------------------------------------
 * SetParam: returns 0 on success, 2 for an unsupported identifier (block not
 * read), 1 for a null handle, a null value block where one is needed, or a
 * refused settings block, channel settings block or precision value; on 1 and
 * 2 nothing changes. */
STEREQ_API int32_t SetParam(EffectInstance* e, uint32_t id, const void* value);

/* GetParam: the value of ParamBypass, ParamRampTimeMs or ParamPrecision; 2 for any other
 * identifier or a null handle (a fade time of 2 ms also reads as 2). */
STEREQ_API int32_t GetParam(EffectInstance* e, uint32_t id);

/* ---- Audio --------------------------------------------------------------
 * Process: equalise frameCount frames from input to output (may be the same
 * memory; in the planar layout the output array may hold the input's channel
 * pointers). Both arguments point to the first sample (interleaved) or to an
 * array of two channel pointers (planar), in the instance's format.
 * 16-bit: s/32767 into the filter, out at 32767 x y, clipped at +-0.99 of full
 * scale. 24-bit: s/2^23 in, clipped at +-0.99 out. Float: no clip, no scaling.
 * Bypass is read once per call: a fade that switches mid-block takes effect at
 * the next call. Blocks longer than StereqFrameLimit are handled in pieces.
 * Returns 0; 1 (nothing read, written or changed) for a null handle, or with
 * frameCount > 0 a null input, output or planar channel pointer. */
STEREQ_API int32_t Process(const void* input, void* output, EffectInstance* e, uint16_t frameCount);

#ifdef __cplusplus
}
#endif

#endif /* STEREQ_STEREQ_H */
