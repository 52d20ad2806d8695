// The precision probe: a 1 kHz sine at -12 dBFS (float samples, 48 kHz)
// through the ten-band set 32 Hz .. 16 kHz (octave-spaced peaking bands,
// Q 1.41, gains alternating +6 / -4 dB) and through a single 40 Hz bell
// (+6 dB, Q 1.41), in single and in double precision. A linear filter leaves
// a sine a sine, so whatever a least-squares sine fit at 1 kHz (sine, cosine
// and offset) leaves over is the noise of the arithmetic and of the float
// samples themselves; it is printed in dB below the tone and in dBFS.
#include <cmath>
#include <cstdio>
#include <vector>

#include <stereq/stereq.h>

namespace {

constexpr double Rate = 48000.0;
constexpr double Tone = 1000.0;
constexpr double Amplitude = 0.25118864315095801;  // -12 dBFS
constexpr int Settle = 48000;                      // one second for the low bands to settle
constexpr int Measured = 1 << 17;

struct Residual {
    double belowTone, dbfs;
};

// Solves the 3x3 normal equations of y ~ a sin + b cos + c by elimination.
Residual FitResidual(const std::vector<float>& y) {
    long double m[3][4] = {};
    const long double w = 2.0L * 3.14159265358979323846264338327950288L * Tone / Rate;
    for (int i = 0; i < Measured; ++i) {
        const long double n = Settle + i;
        const long double basis[3] = {std::sin(w * n), std::cos(w * n), 1.0L};
        for (int r = 0; r < 3; ++r) {
            for (int c = 0; c < 3; ++c) m[r][c] += basis[r] * basis[c];
            m[r][3] += basis[r] * y[Settle + i];
        }
    }
    for (int p = 0; p < 3; ++p) {
        for (int r = p + 1; r < 3; ++r) {
            const long double f = m[r][p] / m[p][p];
            for (int c = p; c < 4; ++c) m[r][c] -= f * m[p][c];
        }
    }
    long double x[3];
    for (int r = 2; r >= 0; --r) {
        long double s = m[r][3];
        for (int c = r + 1; c < 3; ++c) s -= m[r][c] * x[c];
        x[r] = s / m[r][r];
    }
    long double noise = 0;
    for (int i = 0; i < Measured; ++i) {
        const long double n = Settle + i;
        const long double e = y[Settle + i] - (x[0] * std::sin(w * n) + x[1] * std::cos(w * n) + x[2]);
        noise += e * e;
    }
    const double noisePower = static_cast<double>(noise / Measured);
    const double tonePower = static_cast<double>((x[0] * x[0] + x[1] * x[1]) / 2);
    return {10.0 * std::log10(noisePower / tonePower), 10.0 * std::log10(noisePower / 0.5)};
}

Residual Probe(const EqSettings& settings, uint32_t precision) {
    EffectInstance* e = InitEffect(32, 2, 1, static_cast<uint32_t>(Rate));
    SetParam(e, ParamPrecision, &precision);
    SetParam(e, ParamEqSettings, &settings);
    const int frames = Settle + Measured;
    std::vector<float> in(2 * static_cast<size_t>(frames)), out(in.size()), left(static_cast<size_t>(frames));
    for (int i = 0; i < frames; ++i) {
        const auto v = static_cast<float>(Amplitude * std::sin(2.0 * M_PI * Tone * i / Rate));
        in[2 * i] = in[2 * i + 1] = v;
    }
    for (int start = 0; start < frames; start += 1024) {
        const int n = std::min(1024, frames - start);
        Process(in.data() + 2 * start, out.data() + 2 * start, e, static_cast<uint16_t>(n));
    }
    for (int i = 0; i < frames; ++i) left[i] = out[2 * i];
    Deallocate(e);
    return FitResidual(left);
}

EqSettings TenBands() {
    EqSettings s{};
    s.flat = 0.0f;
    s.bandCount = 10.0f;
    const float centres[] = {32, 64, 125, 250, 500, 1000, 2000, 4000, 8000, 16000};
    for (int k = 0; k < 10; ++k) s.bands[k] = {centres[k], 1.41f, k % 2 ? -4.0f : 6.0f, static_cast<float>(Peaking)};
    return s;
}

EqSettings Bell40() {
    EqSettings s{};
    s.flat = 0.0f;
    s.bandCount = 1.0f;
    s.bands[0] = {40.0f, 1.41f, 6.0f, static_cast<float>(Peaking)};
    return s;
}

}  // namespace

int main() {
    std::printf("Precision: residual of a 1 kHz sine at -12 dBFS after a least-squares sine fit\n");
    std::printf("%-40s %-7s %12s %10s %8s\n", "settings", "mode", "below tone", "dBFS", "target");
    int missed = 0;
    for (const auto& [name, settings] : {std::pair{"ten bands 32 Hz..16 kHz, +6/-4 dB", TenBands()},
                                         std::pair{"one 40 Hz bell, +6 dB", Bell40()}}) {
        for (uint32_t mode : {PrecisionSingle, PrecisionDouble}) {
            const Residual r = Probe(settings, mode);
            const bool checked = mode == PrecisionDouble;
            const bool met = r.belowTone <= -140.0;
            missed += checked && !met;
            std::printf("%-40s %-7s %9.1f dB %10.1f %8s %s\n", name, mode == PrecisionDouble ? "double" : "single",
                        r.belowTone, r.dbfs, checked ? "<=-140" : "", checked ? (met ? "met" : "MISSED") : "");
        }
    }
    return missed == 0 ? 0 : 1;
}
