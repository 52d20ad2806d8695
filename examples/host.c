/* An example host for stereq in plain C. It loads the library at run time,
 * creates an instance for 48 kHz 24-bit interleaved stereo, uploads a band
 * table, equalises a generated 997 Hz tone block by block, fades into bypass
 * and back out, times a coefficient upload to the silent frame of that fade,
 * reads the parameters back and destroys the instance, checking every status.
 *
 *   stereq_example_host [library]   (default libstereq.so.0 or stereq.dll)
 *
 * Exit status 0 when every check held. */
#include <math.h>
#include <stdio.h>
#include <string.h>

#include <stereq/stereq.h>

#include "frames_to_silence.h"

#if defined(_WIN32)
#include <windows.h>
#define DEFAULT_LIBRARY "stereq.dll"
#else
#include <dlfcn.h>
#define DEFAULT_LIBRARY "libstereq.so.0"
#endif

enum { Rate = 48000, BlockFrames = 480, FadeMs = 200 };

static struct {
    EffectInstance* (*InitEffect)(uint8_t, uint8_t, uint8_t, uint32_t);
    int32_t (*SetParam)(EffectInstance*, uint32_t, const void*);
    int32_t (*GetParam)(EffectInstance*, uint32_t);
    int32_t (*Process)(const void*, void*, EffectInstance*, uint16_t);
    int32_t (*Deallocate)(EffectInstance*);
} stereq;

static int failures = 0;

/* Settings blocks are little-endian float words on every processor: a
 * big-endian host swaps each word before the upload (a no-op here on x86
 * and ARM). Returns the block. */
static void* LittleEndianWords(void* block, size_t words) {
    const uint16_t probe = 1;
    unsigned char first;
    memcpy(&first, &probe, 1);
    if (first == 0) {
        unsigned char* p = (unsigned char*)block;
        for (size_t i = 0; i < words; ++i, p += 4) {
            unsigned char t = p[0];
            p[0] = p[3];
            p[3] = t;
            t = p[1];
            p[1] = p[2];
            p[2] = t;
        }
    }
    return block;
}

static void Expect(int32_t got, int32_t want, const char* what) {
    if (got != want) {
        fprintf(stderr, "FAILED %s: got %d, expected %d\n", what, (int)got, (int)want);
        ++failures;
    }
}

/* Resolves the exports by name; returns 0 when one is missing. */
static int LoadStereq(const char* path) {
#if defined(_WIN32)
    HMODULE module = LoadLibraryA(path);
    typedef FARPROC Symbol;
#define FIND(name) GetProcAddress(module, name)
#else
    void* module = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    typedef void* Symbol;
#define FIND(name) dlsym(module, name)
#endif
    if (module == NULL) {
#if defined(_WIN32)
        fprintf(stderr, "cannot load %s: error %lu\n", path, (unsigned long)GetLastError());
#else
        fprintf(stderr, "cannot load %s: %s\n", path, dlerror());
#endif
        return 0;
    }
    Symbol symbols[5] = {FIND("InitEffect"), FIND("SetParam"), FIND("GetParam"), FIND("Process"), FIND("Deallocate")};
    for (int i = 0; i < 5; ++i) {
        if (symbols[i] == NULL) return 0;
    }
    /* Copied, not cast: dlsym gives an object pointer, and ISO C has no
     * conversion from it to a function pointer. */
    memcpy(&stereq.InitEffect, &symbols[0], sizeof(Symbol));
    memcpy(&stereq.SetParam, &symbols[1], sizeof(Symbol));
    memcpy(&stereq.GetParam, &symbols[2], sizeof(Symbol));
    memcpy(&stereq.Process, &symbols[3], sizeof(Symbol));
    memcpy(&stereq.Deallocate, &symbols[4], sizeof(Symbol));
    return 1;
}

/* Packed 24-bit little-endian samples, left then right in each frame. */
static void Put24(unsigned char* p, int32_t v) {
    p[0] = (unsigned char)(v & 0xff);
    p[1] = (unsigned char)((v >> 8) & 0xff);
    p[2] = (unsigned char)((v >> 16) & 0xff);
}
static int32_t Get24(const unsigned char* p) {
    int32_t v = p[0] | (p[1] << 8) | (p[2] << 16);
    return v >= 0x800000 ? v - 0x1000000 : v;
}

static unsigned char input[BlockFrames * 6], output[BlockFrames * 6];
static uint32_t clock = 0; /* frames generated so far */

/* Runs `frames` frames of a 997 Hz tone at half full scale (a frequency
 * whose samples do not repeat every few blocks) through the effect;
 * returns the output peak of the left channel. */
static int32_t RunTone(EffectInstance* e, uint16_t frames) {
    int32_t peak = 0;
    for (uint16_t i = 0; i < frames; ++i, ++clock) {
        int32_t s = (int32_t)(4194303.0 * sin(2.0 * 3.14159265358979 * 997.0 * clock / Rate));
        Put24(input + 6 * i, s);
        Put24(input + 6 * i + 3, s);
    }
    Expect(stereq.Process(input, output, e, frames), StereqOk, "Process");
    for (uint16_t i = 0; i < frames; ++i) {
        int32_t v = Get24(output + 6 * i);
        if (v > peak) peak = v;
    }
    return peak;
}

int main(int argc, char** argv) {
    if (!LoadStereq(argc > 1 ? argv[1] : DEFAULT_LIBRARY)) return 1;
    EffectInstance* e = stereq.InitEffect(24, 2, 1, Rate);
    if (e == NULL) {
        fprintf(stderr, "FAILED InitEffect\n");
        return 1;
    }
    const int32_t fadeMs = FadeMs;
    Expect(stereq.SetParam(e, ParamRampTimeMs, &fadeMs), StereqOk, "SetParam(ParamRampTimeMs)");

    /* Band form: a gentle low shelf, a 6 dB cut at 1 kHz, a high shelf. */
    EqSettings bands = {0.0f, 3.0f, 0.0f, {{100.0f, 0.707f, 4.0f, (float)LowShelf},
                                           {1000.0f, 1.4f, -6.0f, (float)Peaking},
                                           {8000.0f, 0.707f, 3.0f, (float)HighShelf}}};
    EqSettings tooMany = bands;
    tooMany.bandCount = 11.0f; /* refused; the three bands above stay in force */
    Expect(stereq.SetParam(e, ParamEqSettings, LittleEndianWords(&bands, StereqSettingsWords)), StereqOk,
           "band upload");
    Expect(stereq.SetParam(e, ParamEqSettings, LittleEndianWords(&tooMany, StereqSettingsWords)), StereqRefused,
           "11-band upload");
    Expect(stereq.SetParam(e, 0x1234, NULL), StereqUnsupported, "unknown identifier");

    int32_t peak = 0;
    for (int b = 0; b < 20; ++b) peak = RunTone(e, BlockFrames);
    double cut = 20.0 * log10(peak / 4194303.0);
    printf("997 Hz through the band table: %.2f dB\n", cut);
    Expect(cut > -6.5 && cut < -5.5, 1, "6 dB cut near 1 kHz");

    /* Fade into bypass: the state changes at the silent frame, inside Process. */
    const uint32_t toBypass = BypassOn | BypassFade;
    Expect(stereq.SetParam(e, ParamBypass, &toBypass), StereqOk, "fade to bypass");
    int blocks = 0;
    while (stereq.GetParam(e, ParamBypass) == 0 && blocks < 100) {
        RunTone(e, BlockFrames);
        ++blocks;
    }
    Expect(stereq.GetParam(e, ParamBypass), 1, "bypass after the fade-out");
    printf("bypass switched in block %d of %d frames\n", blocks, BlockFrames);
    for (int b = 0; b < 20; ++b) peak = RunTone(e, BlockFrames); /* let the fade-in finish */
    Expect(peak >= 4194000, 1, "bypassed tone at full level");

    /* Fade back out of bypass and upload new settings exactly at the silent
     * frame: end a Process call on that frame, upload, carry on. */
    const uint32_t toEq = BypassFade;
    Expect(stereq.SetParam(e, ParamBypass, &toEq), StereqOk, "fade to equaliser");
    uint32_t left = FramesToSilence(fadeMs, Rate);
    printf("silent frame: %u frames after the request\n", (unsigned)left);
    while (left > 0) {
        uint16_t n = left < BlockFrames ? (uint16_t)left : BlockFrames;
        RunTone(e, n);
        left -= n;
        if (left == 0) {
            /* The tone is not zero there; only the fade gain makes it silent. */
            Expect(Get24(input + 6 * (n - 1)) != 0 && Get24(output + 6 * (n - 1)) == 0 &&
                       Get24(output + 6 * (n - 1) + 3) == 0,
                   1, "silent frame");
        }
    }
    Expect(stereq.GetParam(e, ParamBypass), 0, "equaliser on at the silent frame");
    /* Coefficient form: one section, a plain gain of 0.5 (-6 dB). */
    float coeffs[3 + 5] = {0.0f, 1.0f, 1.0f, 0.5f, 0.0f, 0.0f, 0.0f, 0.0f};
    Expect(stereq.SetParam(e, ParamEqSettings, LittleEndianWords(coeffs, 3 + 5)), StereqOk, "coefficient upload");
    for (int b = 0; b < 20; ++b) peak = RunTone(e, BlockFrames);
    printf("997 Hz through the uploaded section: %.2f dB\n", 20.0 * log10(peak / 4194303.0));
    Expect(peak >= 2096000 && peak <= 2097152, 1, "half level");

    Expect(stereq.GetParam(e, ParamBypass), 0, "GetParam(ParamBypass)");
    Expect(stereq.GetParam(e, ParamRampTimeMs), FadeMs, "GetParam(ParamRampTimeMs)");
    Expect(stereq.Deallocate(e), StereqOk, "Deallocate");
    printf("%s\n", failures == 0 ? "example host: all checks passed" : "example host: FAILED");
    return failures == 0 ? 0 : 1;
}
