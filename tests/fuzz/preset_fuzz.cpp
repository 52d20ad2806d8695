// Bytes as a preset file, through the host library's C functions as a host
// calls them: read, convert at two rates, list the chart markers. Whatever
// the bytes, a refusal must come with a message; an accepted preset must
// convert to finite words whose header matches the info returned, and the
// sections it designs must have a finite response of bounded gain. With
// STEREQ_FUZZ_MS_PER_KB set, an input that takes longer than that many
// milliseconds per kilobyte (plus a fixed allowance) is a finding too: the
// readers must stay linear in the file size.
#include <chrono>
#include <cmath>
#include <complex>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <stereq/stereq_host.h>

#include "eq/biquad_design.h"
#include "fuzz_check.h"

namespace {

constexpr double Pi = 3.14159265358979323846;
// No stable single-precision section comes near this; beyond it the response is not bounded.
constexpr double SectionGainBoundDb = 200.0;

double MaxSectionGainDb(const BiquadCoeffs& c) {
    double peak = 0.0;
    for (int i = 0; i <= 64; ++i) {
        const std::complex<double> z1 = std::polar(1.0, -Pi * i / 64.0);
        const std::complex<double> h = (static_cast<double>(c.b0) + static_cast<double>(c.b1) * z1 +
                                        static_cast<double>(c.b2) * z1 * z1) /
                                       (1.0 - static_cast<double>(c.negA1) * z1 - static_cast<double>(c.negA2) * z1 * z1);
        const double m = std::abs(h);
        FUZZ_CHECK(std::isfinite(m));
        if (m > peak) peak = m;
    }
    return 20.0 * std::log10(peak);
}

// The settings block as the engine would turn it into sections.
void CheckBlock(const float* words, const StereqSettingsInfo& info, double rate) {
    FUZZ_CHECK(info.sections >= 0 && info.sections <= StereqMaxSections);
    FUZZ_CHECK(words[1] == static_cast<float>(info.sections) && words[2] == static_cast<float>(info.coefficientForm));
    FUZZ_CHECK(info.words == 3 + info.sections * (info.coefficientForm ? 5 : 4));
    for (int i = 0; i < StereqSettingsMaxWords; ++i) FUZZ_CHECK(std::isfinite(words[i]));
    for (int i = info.words; i < StereqSettingsMaxWords; ++i) FUZZ_CHECK(words[i] == 0.0f);
    for (int s = 0; s < info.sections; ++s) {
        BiquadCoeffs c;
        if (info.coefficientForm) {
            const float* w = words + 3 + 5 * s;
            c = {w[0], w[1], w[2], w[3], w[4]};
        } else {
            const float* b = words + 3 + 4 * s;
            DesignBiquad(b[0], b[2], b[1], static_cast<int32_t>(b[3]), static_cast<float>(static_cast<int32_t>(rate)), &c);
        }
        FUZZ_CHECK(IsUsableSection(c));
        FUZZ_CHECK(MaxSectionGainDb(c) <= SectionGainBoundDb);
    }
}

double MsPerKbLimit() {
    static const double limit = [] {
        const char* v = std::getenv("STEREQ_FUZZ_MS_PER_KB");
        return v != nullptr ? std::atof(v) : 0.0;
    }();
    return limit;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const auto start = std::chrono::steady_clock::now();
    StereqPreset* preset = StereqPresetCreate();
    FUZZ_CHECK(preset != nullptr);
    char error[512];
    error[0] = '\0';
    // The shelf reading and the second rate come from the length, so the
    // bytes themselves are exactly the file.
    const uint32_t flags = (size & 1) ? StereqPresetShelvesAsCentre : 0u;
    static const double rates[] = {8000.0, 44100.0, 96000.0, 192000.0};
    const int32_t status =
        StereqPresetReadText(preset, reinterpret_cast<const char*>(data), size, "fuzz.txt", flags, error, sizeof error);
    FUZZ_CHECK(status == StereqHostOk || status == StereqHostRefused);
    if (status == StereqHostRefused) {
        FUZZ_CHECK(std::strncmp(error, "fuzz.txt", 8) == 0);
        FUZZ_CHECK(StereqPresetFilterCount(preset) == 0 && StereqPresetPreampDb(preset) == 0.0);
    } else {
        FUZZ_CHECK(StereqPresetFilterCount(preset) > 0 || StereqPresetPreampDb(preset) != 0.0);
        FUZZ_CHECK(std::isfinite(StereqPresetPreampDb(preset)));
        for (const double rate : {48000.0, rates[(size >> 1) % 4]}) {
            float words[StereqSettingsMaxWords];
            StereqSettingsInfo info{};
            error[0] = '\0';
            // Every block of the conversion (one for up to ten filters, more
            // for a chain); a single block is the one StereqPresetSettings gives.
            const int32_t blocks = StereqPresetBlockCount(preset, rate, error, sizeof error);
            FUZZ_CHECK(blocks >= 0 && blocks <= StereqChainMaxBlocks);
            if (blocks == 0) {
                FUZZ_CHECK(error[0] != '\0');
                FUZZ_CHECK(StereqPresetMarkerCount(preset, rate) == 0);
                continue;
            }
            for (int32_t b = 0; b < blocks; ++b) {
                FUZZ_CHECK(StereqPresetBlockSettings(preset, rate, b, words, &info, error, sizeof error) == StereqHostOk);
                CheckBlock(words, info, rate);
            }
            const int32_t single = StereqPresetSettings(preset, rate, words, &info, error, sizeof error);
            FUZZ_CHECK(single == (blocks == 1 ? StereqHostOk : StereqHostRefused));
            const int32_t markers = StereqPresetMarkerCount(preset, rate);
            for (int32_t i = 0; i < markers; ++i) {
                double frequency = -1.0;
                char label[64];
                FUZZ_CHECK(StereqPresetMarker(preset, rate, i, &frequency, label, sizeof label) == StereqHostOk);
                FUZZ_CHECK(std::isfinite(frequency) && frequency >= 0.0);
            }
        }
    }
    StereqPresetFree(preset);
    if (MsPerKbLimit() > 0.0) {
        const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        if (ms > 50.0 + MsPerKbLimit() * static_cast<double>(size) / 1024.0) {
            std::fprintf(stderr, "%zu bytes took %.1f ms\n", size, ms);
            std::abort();
        }
    }
    return 0;
}
