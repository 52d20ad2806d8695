/*
 * Turns the uploaded filter settings into level and phase curves. MeasureResponse builds one
 * sorted frequency grid, reads a channel's sections back through ChannelSections and multiplies
 * their responses with At at each grid point. The second curve stays empty when the channels are
 * alike. LevelAt then finds a level by its position in that same grid.
 */
#include <algorithm>
#include <cmath>
#include <complex>
#include <memory>
#include <stdexcept>

#include "response.h"

namespace {

constexpr double Pi = 3.14159265358979323846;
constexpr double LowestHz = 10.0;
constexpr double PointsPerOctave = 96.0;

// The sections channel `channel` runs, every instance of the chain in order.
std::vector<double> ChannelSections(const EqUpload& upload, double rate, int channel) {
    std::vector<double> all;
    double one[5 * StereqMaxSections];
    for (const StereqUpload& u : upload.uploads) {
        const int32_t n = StereqUploadSections(&u, rate, upload.precision, channel, one, nullptr);
        if (n < 0) throw std::runtime_error("the settings cannot be read back from the host library");
        all.insert(all.end(), one, one + 5 * n);
    }
    return all;
}

// Here z is the delay of one sample, a point on the unit circle. The last two of a section's five
// values are feedback terms, stored so that they are subtracted from 1. An empty list gives h = 1,
// which is 0 dB.
std::complex<double> At(const std::vector<double>& sections, double f, double rate) {
    const std::complex<double> z = std::polar(1.0, -2.0 * Pi * f / rate);
    std::complex<double> h = 1.0;
    for (size_t k = 0; k + 4 < sections.size(); k += 5) {
        const double* c = &sections[k];
        h *= (c[0] + z * (c[1] + z * c[2])) / (1.0 - z * (c[3] + z * c[4]));
    }
    return h;
}

}  // namespace

ResponseCurve MeasureResponse(const EqUpload& upload, double rate) {
    // Log-spaced points, plus each filter's own frequency so that a narrow
    // notch or peak shows its true depth or height, and fs/2.
    ResponseCurve c;
    c.sampleRate = rate;
    for (double f = LowestHz; f < rate / 2.0; f *= std::pow(2.0, 1.0 / PointsPerOctave)) c.frequency.push_back(f);
    for (const BandMarker& m : upload.markers) {
        if (m.frequency >= LowestHz && m.frequency < rate / 2.0) c.frequency.push_back(m.frequency);
    }
    c.frequency.push_back(rate / 2.0);
    // std::unique drops only neighbouring repeats, so the sort must come first; a band at exactly
    // 10 Hz would otherwise stay in twice.
    std::sort(c.frequency.begin(), c.frequency.end());
    c.frequency.erase(std::unique(c.frequency.begin(), c.frequency.end()), c.frequency.end());

    auto curve = [&](int channel, std::vector<double>* db, std::vector<double>* degrees) {
        const std::vector<double> sections = ChannelSections(upload, rate, channel);
        for (double f : c.frequency) {
            const std::complex<double> h = At(sections, f, rate);
            // The floor keeps a complete null finite: 1e-300 becomes -6000 dB, not minus infinity.
            db->push_back(20.0 * std::log10(std::max(std::abs(h), 1e-300)));
            degrees->push_back(std::arg(h) * 180.0 / Pi);
        }
    };
    curve(0, &c.db, &c.degrees);
    if (upload.midSide || upload.channelsDiffer) {
        curve(1, &c.db2, &c.degrees2);
        c.names[0] = upload.midSide ? "mid" : "left";
        c.names[1] = upload.midSide ? "side" : "right";
    }
    return c;
}

// Nearness is judged by frequency ratio, matching the log-spaced grid, so f must be above zero.
double LevelAt(const ResponseCurve& c, double f, bool second) {
    size_t best = 0;
    for (size_t i = 1; i < c.frequency.size(); ++i) {
        if (std::fabs(std::log(c.frequency[i] / f)) < std::fabs(std::log(c.frequency[best] / f))) best = i;
    }
    const std::vector<double>& db = second && c.Two() ? c.db2 : c.db;
    return db.empty() ? 0.0 : db[best];
}
