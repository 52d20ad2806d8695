// The equaliser's frequency response, measured through the library itself:
// a unit impulse through Process on the float path, then the spectrum of the
// impulse response (FFTW, single precision). Drawn as an SVG chart for a
// report and written as CSV (frequency, dB, degrees).
#pragma once

#include <string>
#include <vector>

#include "eq_plan.h"

struct ResponseCurve {
    double sampleRate = 0.0;
    std::vector<double> frequency;  // Hz, log-spaced from 10 Hz to fs/2, on FFT bins
    std::vector<double> db;
    std::vector<double> degrees;    // wrapped to -180 .. 180
};

ResponseCurve MeasureResponse(const EqUpload& upload, double sampleRate);

// The measured level at f (nearest point), for placing markers.
double LevelAt(const ResponseCurve& curve, double frequency);

struct PlotOptions {
    std::string title;
    bool phase = false;
};

std::string ResponseSvg(const ResponseCurve& curve, const EqUpload& upload, const PlotOptions& options);
std::string ResponseCsv(const ResponseCurve& curve);
