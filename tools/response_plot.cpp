// The response chart: dB over a logarithmic frequency axis from 10 Hz to
// fs/2 with a grid, axis labels, a numbered marker at each band's nominal
// frequency and a legend naming the bands; the phase on a second axis when
// asked for. Plain SVG 1.1 that browsers, rsvg-convert and office suites
// render alike.
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "response.h"

namespace {

constexpr double Width = 960.0;
constexpr double PlotLeft = 72.0;
constexpr double PlotTop = 64.0;
constexpr double PlotHeight = 400.0;
constexpr double LegendRow = 18.0;
constexpr double FloorDb = -48.0;  // deeper values (notches, slopes) run off the chart's bottom edge

// Formats into a fixed buffer, so a result longer than 511 characters is cut off. That is why the
// curves' long point lists are joined on as strings outside it, with only the opening of their tag
// formatted here.
std::string Printf(const char* fmt, ...) {
    char buf[512];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    return buf;
}

// Works character by character, so the ampersand of an entity it has just written is not escaped a
// second time.
std::string Escape(const std::string& s) {
    std::string o;
    for (char c : s) {
        if (c == '&') o += "&amp;";
        else if (c == '<') o += "&lt;";
        else if (c == '>') o += "&gt;";
        else if (c == '"') o += "&quot;";
        else o += c;
    }
    return o;
}

std::string FrequencyLabel(double f) {
    if (f >= 1000.0) return Printf("%gk", f / 1000.0);
    return Printf("%g", f);
}

// Maps values to SVG coordinates, where y grows downwards, so higher levels get smaller y. X is
// logarithmic and needs 0 < fLow < fHigh: with 10 Hz to 24000 Hz and right = 928, 1000 Hz lies at
// 72 + 856 * 2 / 3.380, about 578.5. YPhase uses the same plot height for a fixed range, with +180
// degrees at y = 64, 0 at 264 and -180 at 464.
struct Axes {
    double fLow, fHigh, dbLow, dbHigh, right;
    double X(double f) const {
        return PlotLeft + (right - PlotLeft) * std::log10(f / fLow) / std::log10(fHigh / fLow);
    }
    double Y(double db) const { return PlotTop + PlotHeight * (dbHigh - db) / (dbHigh - dbLow); }
    double YPhase(double deg) const { return PlotTop + PlotHeight * (180.0 - deg) / 360.0; }
};

// The grid spacing widens with the range to keep the number of lines readable. The steps are whole
// numbers, which the exact test for the 0 dB line in ResponseSvg relies on.
double DbStep(double span) {
    if (span <= 15.0) return 3.0;
    if (span <= 30.0) return 6.0;
    if (span <= 60.0) return 10.0;
    return 20.0;
}

constexpr const char* MagnitudeColour = "#1f5fa8";
constexpr const char* SecondColour = "#2e8b57";  // the right (or side) channel

}  // namespace

std::string ResponseSvg(const ResponseCurve& c, const EqUpload& upload, const PlotOptions& options) {
    // Both limits start at 0 so that the 0 dB line is on the chart whatever the curves do.
    double lo = 0.0, hi = 0.0;
    for (const std::vector<double>* curve : {&c.db, &c.db2}) {
        for (double d : *curve) {
            // Each value is raised to FloorDb first, or a single null near -6000 dB would flatten
            // the rest of the curve into a line.
            lo = std::min(lo, std::max(d, FloorDb));
            hi = std::max(hi, d);
        }
    }
    // A flat or nearly flat response still gets at least -6 to +6 dB, so tiny deviations are not
    // blown up and the span is never zero.
    lo = std::min(lo, -6.0);
    hi = std::max(hi, 6.0);
    const double step = DbStep(hi - lo);
    // The limits go half a decibel further out and are then rounded outwards to whole steps, so a
    // curve does not lie on the frame. A flat response has a span of 12 and a step of 3, which
    // gives -9 to +9 dB. With phase shown, the right margin grows from 32 to 72 to hold the degree
    // labels.
    Axes ax{10.0, c.sampleRate / 2.0, std::floor((lo - 0.5) / step) * step, std::ceil((hi + 0.5) / step) * step,
            Width - (options.phase ? 72.0 : 32.0)};
    // The legend has two columns, so an odd count rounds up: five markers need (5 + 1) / 2 = 3
    // rows, and the height becomes 520 + 12 + 3 * 18 = 586.
    const size_t legendRows = (upload.markers.size() + 1) / 2;
    const double height = PlotTop + PlotHeight + 56.0 + (legendRows > 0 ? 12.0 + legendRows * LegendRow : 0.0);

    std::string s;
    s += Printf("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%.0f\" height=\"%.0f\" viewBox=\"0 0 %.0f %.0f\" "
                "font-family=\"DejaVu Sans, Helvetica, Arial, sans-serif\" font-size=\"12\">\n",
                Width, height, Width, height);
    s += Printf("<rect width=\"100%%\" height=\"100%%\" fill=\"#ffffff\"/>\n");
    s += Printf("<text x=\"%.1f\" y=\"26\" font-size=\"17\" font-weight=\"bold\" fill=\"#222\">%s</text>\n", PlotLeft,
                Escape(options.title).c_str());
    s += Printf("<text x=\"%.1f\" y=\"45\" fill=\"#555\">The sections the engine runs at %g Hz, "
                "%s precision, %s, %d section%s</text>\n",
                PlotLeft, c.sampleRate, upload.precision == PrecisionSingle ? "single" : "double",
                upload.coefficientForm ? "coefficient form" : "band form", upload.sections,
                upload.sections == 1 ? "" : "s");
    // The curves refer to this clip rectangle by its id, plot; it cuts off whatever leaves the
    // plot area instead of letting it run over the labels.
    s += Printf("<defs><clipPath id=\"plot\"><rect x=\"%.1f\" y=\"%.1f\" width=\"%.1f\" height=\"%.1f\"/></clipPath></defs>\n",
                PlotLeft, PlotTop, ax.right - PlotLeft, PlotHeight);
    s += Printf("<rect x=\"%.1f\" y=\"%.1f\" width=\"%.1f\" height=\"%.1f\" fill=\"#fafafa\" stroke=\"none\"/>\n",
                PlotLeft, PlotTop, ax.right - PlotLeft, PlotHeight);

    // Frequency grid: a line at every 1-9 x 10^n, labels at 1, 2 and 5.
    s += "<g stroke-width=\"1\">\n";
    // The last decade is usually only partly on the axis: at fs/2 = 24000 the lines at 10000 and
    // 20000 are drawn and 30000 and up are skipped.
    for (double decade = 10.0; decade < ax.fHigh; decade *= 10.0) {
        for (int m = 1; m <= 9; ++m) {
            const double f = decade * m;
            if (f < ax.fLow || f > ax.fHigh) continue;
            const double x = ax.X(f);
            s += Printf("<line x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\" stroke=\"%s\"/>\n", x, PlotTop, x,
                        PlotTop + PlotHeight, m == 1 ? "#c4c4c4" : "#e6e6e6");
            if (m == 1 || m == 2 || m == 5) {
                s += Printf("<text x=\"%.1f\" y=\"%.1f\" text-anchor=\"middle\" fill=\"#333\">%s</text>\n", x,
                            PlotTop + PlotHeight + 17.0, FrequencyLabel(f).c_str());
            }
        }
    }
    // dbLow is a whole multiple of step, so d reaches exactly 0 and the equality tests below pick
    // out the heavier zero line and its unsigned label.
    for (double d = ax.dbLow; d <= ax.dbHigh + 1e-9; d += step) {
        const double y = ax.Y(d);
        s += Printf("<line x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\" stroke=\"%s\"%s/>\n", PlotLeft, y, ax.right, y,
                    d == 0.0 ? "#888" : "#e0e0e0", d == 0.0 ? " stroke-width=\"1.3\"" : "");
        s += Printf("<text x=\"%.1f\" y=\"%.1f\" text-anchor=\"end\" fill=\"#333\">%s</text>\n", PlotLeft - 7.0,
                    y + 4.0, d == 0.0 ? "0" : Printf("%+g", d).c_str());
    }
    s += "</g>\n";
    s += Printf("<rect x=\"%.1f\" y=\"%.1f\" width=\"%.1f\" height=\"%.1f\" fill=\"none\" stroke=\"#666\"/>\n", PlotLeft,
                PlotTop, ax.right - PlotLeft, PlotHeight);
    s += Printf("<text x=\"%.1f\" y=\"%.1f\" text-anchor=\"middle\" fill=\"#333\">Frequency (Hz)</text>\n",
                (PlotLeft + ax.right) / 2.0, PlotTop + PlotHeight + 38.0);
    s += Printf("<text transform=\"translate(20 %.1f) rotate(-90)\" text-anchor=\"middle\" fill=\"#1f5fa8\">"
                "Magnitude (dB)</text>\n",
                PlotTop + PlotHeight / 2.0);

    if (options.phase) {
        for (int deg = -180; deg <= 180; deg += 90) {
            s += Printf("<text x=\"%.1f\" y=\"%.1f\" fill=\"#c05a00\">%d&#176;</text>\n", ax.right + 6.0,
                        ax.YPhase(deg) + 4.0, deg);
        }
        s += Printf("<text transform=\"translate(%.1f %.1f) rotate(90)\" text-anchor=\"middle\" fill=\"#c05a00\">"
                    "Phase (degrees)</text>\n",
                    Width - 14.0, PlotTop + PlotHeight / 2.0);
        // Wrapped phase: a new stroke where it jumps by a full turn.
        for (const auto& [degrees, colour] : {std::pair{&c.degrees, "#e07b1f"}, std::pair{&c.degrees2, "#8a5fb0"}}) {
            if (degrees->empty()) continue;
            std::string d;
            for (size_t i = 0; i < c.frequency.size(); ++i) {
                // A step of more than 180 degrees between neighbours is taken as wrapping: from
                // 179 to -179 the difference is 358, so an M lifts the pen and no vertical stroke
                // crosses the chart.
                const bool jump = i > 0 && std::fabs((*degrees)[i] - (*degrees)[i - 1]) > 180.0;
                d += Printf("%s%.1f %.1f ", i == 0 || jump ? "M" : "L", ax.X(c.frequency[i]), ax.YPhase((*degrees)[i]));
            }
            s += Printf("<path clip-path=\"url(#plot)\" fill=\"none\" stroke=\"%s\" stroke-width=\"1.4\" "
                        "stroke-dasharray=\"5 3\" d=\"",
                        colour) +
                 d + "\"/>\n";
        }
    }

    for (const auto& [db, colour] : {std::pair{&c.db, MagnitudeColour}, std::pair{&c.db2, SecondColour}}) {
        if (db->empty()) continue;
        std::string points;
        for (size_t i = 0; i < c.frequency.size(); ++i) {
            // Very low values are held 20 dB below the axis, so with dbLow = -50 a null is drawn
            // at -70. That keeps coordinates moderate, yet the line still leaves through the
            // bottom edge, where the clip cuts it, instead of running along it.
            points += Printf("%.1f,%.1f ", ax.X(c.frequency[i]), ax.Y(std::max((*db)[i], ax.dbLow - 20.0)));
        }
        s += Printf("<polyline clip-path=\"url(#plot)\" fill=\"none\" stroke=\"%s\" stroke-width=\"2.2\" "
                    "stroke-linejoin=\"round\" points=\"",
                    colour) +
             points + "\"/>\n";
    }

    // Key for the curves, below the chart on the right, clear of the curves.
    {
        // Entries stand 100 units apart, and the start moves left to make room for them. With two
        // curves and phase, right is 888, so they start at 888 - 180 - 100 = 608, 708 and 808.
        const double kx = ax.right - (options.phase ? 180.0 : 90.0) - (c.Two() ? 100.0 : 0.0);
        const double ky = PlotTop + PlotHeight + 34.0;
        const std::string first = c.Two() ? c.names[0] : "magnitude";
        s += Printf("<line x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\" stroke=\"%s\" stroke-width=\"2.2\"/>"
                    "<text x=\"%.1f\" y=\"%.1f\" fill=\"#333\">%s</text>\n",
                    kx, ky, kx + 22.0, ky, MagnitudeColour, kx + 28.0, ky + 4.0, first.c_str());
        if (c.Two()) {
            s += Printf("<line x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\" stroke=\"%s\" stroke-width=\"2.2\"/>"
                        "<text x=\"%.1f\" y=\"%.1f\" fill=\"#333\">%s</text>\n",
                        kx + 100.0, ky, kx + 122.0, ky, SecondColour, kx + 128.0, ky + 4.0, c.names[1].c_str());
        }
        if (options.phase) {
            s += Printf("<line x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\" stroke=\"#e07b1f\" stroke-width=\"1.4\" "
                        "stroke-dasharray=\"5 3\"/><text x=\"%.1f\" y=\"%.1f\" fill=\"#333\">phase</text>\n",
                        kx + (c.Two() ? 200.0 : 100.0), ky, kx + (c.Two() ? 222.0 : 122.0), ky,
                        kx + (c.Two() ? 228.0 : 128.0), ky + 4.0);
        }
    }

    // Numbered markers on the curve and a legend that names them; entries
    // without a frequency (the preamp) are listed without a number.
    size_t number = 0;
    for (size_t i = 0; i < upload.markers.size(); ++i) {
        const BandMarker& m = upload.markers[i];
        if (m.frequency <= 0.0) continue;
        // Counted before the range check, so a band outside the axis uses up its number without
        // being drawn and the later markers still agree with the legend.
        ++number;
        if (m.frequency < ax.fLow || m.frequency > ax.fHigh) continue;
        const double x = ax.X(m.frequency);
        // A marker of the second channel ("R: ...", "S: ...") sits on its curve.
        const bool second = c.Two() && (m.label.rfind("R: ", 0) == 0 || m.label.rfind("S: ", 0) == 0);
        // The clamp leaves a marker on the plot's edge when its curve runs off the chart, as in a
        // deep notch.
        const double y = ax.Y(std::clamp(LevelAt(c, m.frequency, second), ax.dbLow, ax.dbHigh));
        s += Printf("<g class=\"marker\"><circle cx=\"%.1f\" cy=\"%.1f\" r=\"4.5\" fill=\"#ffffff\" stroke=\"#b0211b\" "
                    "stroke-width=\"1.8\"/><text x=\"%.1f\" y=\"%.1f\" text-anchor=\"middle\" font-size=\"11\" "
                    "font-weight=\"bold\" fill=\"#b0211b\">%zu</text></g>\n",
                    x, y, x, y - 9.0, number);
    }
    // The 68 is the 56 and 12 that went into the height above; change them together or the last
    // row may fall outside the image.
    const double legendTop = PlotTop + PlotHeight + 68.0;
    // Numbering starts again and must follow the same rule as the marker loop, counting entries
    // with a frequency above zero in the same order.
    number = 0;
    for (size_t i = 0; i < upload.markers.size(); ++i) {
        const BandMarker& m = upload.markers[i];
        // Entries fill row by row: i = 3 goes to the right column at x = 492, in the second row.
        // An entry without a number keeps the same label position, as its tag is just empty text.
        const double x = PlotLeft + (i % 2) * 420.0;
        const double y = legendTop + (i / 2) * LegendRow;
        const std::string tag = m.frequency > 0.0 ? std::to_string(++number) : "";
        s += Printf("<text x=\"%.1f\" y=\"%.1f\" fill=\"#b0211b\" font-weight=\"bold\">%s</text>"
                    "<text x=\"%.1f\" y=\"%.1f\" fill=\"#333\">%s</text>\n",
                    x, y, tag.c_str(), x + 22.0, y, Escape(m.label).c_str());
    }
    s += "</svg>\n";
    return s;
}

// Writes one row per grid frequency and expects the level and phase lists to be as long as the
// frequency list, as MeasureResponse makes them. With two curves the channel names go into the
// header, for example mid_db, mid_deg, side_db, side_deg.
std::string ResponseCsv(const ResponseCurve& c) {
    if (!c.Two()) {
        std::string s = "frequency_hz,magnitude_db,phase_deg\n";
        for (size_t i = 0; i < c.frequency.size(); ++i) {
            s += Printf("%.4f,%.5f,%.4f\n", c.frequency[i], c.db[i], c.degrees[i]);
        }
        return s;
    }
    const char* a = c.names[0].c_str();
    const char* b = c.names[1].c_str();
    std::string s = Printf("frequency_hz,%s_db,%s_deg,%s_db,%s_deg\n", a, a, b, b);
    for (size_t i = 0; i < c.frequency.size(); ++i) {
        s += Printf("%.4f,%.5f,%.4f,%.5f,%.4f\n", c.frequency[i], c.db[i], c.degrees[i], c.db2[i], c.degrees2[i]);
    }
    return s;
}
