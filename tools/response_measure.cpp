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
    std::vector<float> stereo(2 * n, 0.0f);
    stereo[0] = stereo[1] = 1.0f;
    EqualiseFloatStereo(&stereo, upload, rate);

    float* in = fftwf_alloc_real(n);
    fftwf_complex* out = fftwf_alloc_complex(n / 2 + 1);
    if (in == nullptr || out == nullptr) throw std::runtime_error("out of memory for the spectrum");
    const fftwf_plan plan = fftwf_plan_dft_r2c_1d(static_cast<int>(n), in, out, FFTW_ESTIMATE);
    for (size_t i = 0; i < n; ++i) in[i] = stereo[2 * i];
    fftwf_execute(plan);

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
    for (size_t bin : bins) {
        const std::complex<double> h(out[bin][0], out[bin][1]);
        c.frequency.push_back(static_cast<double>(bin) * binHz);
        c.db.push_back(20.0 * std::log10(std::max(std::abs(h), 1e-12)));
        c.degrees.push_back(std::arg(h) * 180.0 / Pi);
    }
    fftwf_destroy_plan(plan);
    fftwf_free(in);
    fftwf_free(out);
    fftwf_cleanup();  // the planner's memory too, so leak checkers see none
    return c;
}

double LevelAt(const ResponseCurve& c, double f) {
    size_t best = 0;
    for (size_t i = 1; i < c.frequency.size(); ++i) {
        if (std::fabs(std::log(c.frequency[i] / f)) < std::fabs(std::log(c.frequency[best] / f))) best = i;
    }
    return c.db.empty() ? 0.0 : c.db[best];
}
