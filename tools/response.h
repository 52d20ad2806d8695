// The equaliser's frequency response, computed exactly at each point from
// the very sections the engine runs (the host library hands them back as the
// engine designs and rounds them, in the precision asked for). Drawn as an
// SVG chart for a report and written as CSV (frequency, dB, degrees).
#pragma once

#include <string>
#include <vector>

#include "eq_plan.h"

struct ResponseCurve {
    double sampleRate = 0.0;
    std::vector<double> frequency;  // Hz, log-spaced from 10 Hz to fs/2, and each filter's own
    std::vector<double> db;
    std::vector<double> degrees;    // wrapped to -180 .. 180
    // For equalisers whose channels differ: db and degrees are the first
    // channel's (left or mid), these the second's (right or side).
    std::vector<double> db2, degrees2;
    std::string names[2];           // "left", "right" or "mid", "side"; empty for one curve
    bool Two() const { return !db2.empty(); }
};

// Both channels' responses when they differ: left and right, or mid and side.
ResponseCurve MeasureResponse(const EqUpload& upload, double sampleRate);

// The measured level at f (nearest point) of the first curve or the
// second, for placing markers.
double LevelAt(const ResponseCurve& curve, double frequency, bool second = false);

struct PlotOptions {
    std::string title;
    bool phase = false;
};

std::string ResponseSvg(const ResponseCurve& curve, const EqUpload& upload, const PlotOptions& options);
std::string ResponseCsv(const ResponseCurve& curve);
