#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <memory>
#include <stdexcept>

#include "equalise.h"
#include "response.h"

namespace {

constexpr double Pi = 3.14159265358979323846;
constexpr double LowestHz = 10.0;
constexpr double PointsPerOctave = 96.0;

// Long enough that the slowest band of a preset (a narrow cut near 10 Hz)
// has died away, and fine enough that bins near 10 Hz are a few percent apart.
size_t ImpulseLength(double rate) {
    size_t n = 1;
    while (static_cast<double>(n) < 2.5 * rate) n *= 2;
    return n;
}

}  // namespace

ResponseCurve MeasureResponse(const EqUpload& upload, double rate) {
    const size_t n = ImpulseLength(rate);
    // The impulse runs: one on both channels; for mid/side a second with
    // opposite signs, whose left output is the side channel's response.
    std::vector<float> both(2 * n, 0.0f), opposite;
    both[0] = both[1] = 1.0f;
    EqualiseFloatStereo(&both, upload, rate);
    if (upload.midSide) {
        opposite.assign(2 * n, 0.0f);
        opposite[0] = 1.0f, opposite[1] = -1.0f;
        EqualiseFloatStereo(&opposite, upload, rate);
    }

    float* in = fftwf_alloc_real(n);
    fftwf_complex* out = fftwf_alloc_complex(n / 2 + 1);
    if (in == nullptr || out == nullptr) throw std::runtime_error("out of memory for the spectrum");
    const fftwf_plan plan = fftwf_plan_dft_r2c_1d(static_cast<int>(n), in, out, FFTW_ESTIMATE);

    // Log-spaced bins, plus the bin at each filter's own frequency so that a
    // narrow notch or peak shows its true depth or height.
    const double binHz = rate / static_cast<double>(n);
    std::vector<size_t> bins;
    for (double f = LowestHz; f < rate / 2.0; f *= std::pow(2.0, 1.0 / PointsPerOctave)) {
        bins.push_back(static_cast<size_t>(std::llround(f / binHz)));
    }
    for (const BandMarker& m : upload.markers) {
        if (m.frequency >= LowestHz && m.frequency < rate / 2.0) bins.push_back(static_cast<size_t>(std::llround(m.frequency / binHz)));
    }
    bins.push_back(n / 2);
    std::sort(bins.begin(), bins.end());
    bins.erase(std::unique(bins.begin(), bins.end()), bins.end());

    ResponseCurve c;
    c.sampleRate = rate;
    for (size_t bin : bins) c.frequency.push_back(static_cast<double>(bin) * binHz);
    auto spectrum = [&](const std::vector<float>& stereo, int channel, std::vector<double>* db,
                        std::vector<double>* degrees) {
        for (size_t i = 0; i < n; ++i) in[i] = stereo[2 * i + channel];
        fftwf_execute(plan);
        for (size_t bin : bins) {
            const std::complex<double> h(out[bin][0], out[bin][1]);
            db->push_back(20.0 * std::log10(std::max(std::abs(h), 1e-12)));
            degrees->push_back(std::arg(h) * 180.0 / Pi);
        }
    };
    spectrum(both, 0, &c.db, &c.degrees);
    if (upload.midSide) {
        spectrum(opposite, 0, &c.db2, &c.degrees2);
        c.names[0] = "mid", c.names[1] = "side";
    } else if (upload.channelsDiffer) {
        spectrum(both, 1, &c.db2, &c.degrees2);
        c.names[0] = "left", c.names[1] = "right";
    }
    fftwf_destroy_plan(plan);
    fftwf_free(in);
    fftwf_free(out);
    fftwf_cleanup();  // the planner's memory too, so leak checkers see none
    return c;
}

double LevelAt(const ResponseCurve& c, double f, bool second) {
    size_t best = 0;
    for (size_t i = 1; i < c.frequency.size(); ++i) {
        if (std::fabs(std::log(c.frequency[i] / f)) < std::fabs(std::log(c.frequency[best] / f))) best = i;
    }
    const std::vector<double>& db = second && c.Two() ? c.db2 : c.db;
    return db.empty() ? 0.0 : db[best];
}
