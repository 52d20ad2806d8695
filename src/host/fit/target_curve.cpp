// Target curves for the fit: a "GraphicEQ:" line (points joined linearly
// over log frequency, flat beyond the ends, as the equalisers that read it
// do) or a frequency,gain table, and the test that tells a GraphicEQ file
// from an equaliser configuration holding filters.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <stdexcept>

#include "host/fit/curve_fit.h"
#include "host/presets/preset_formats.h"

namespace {

std::string Trim(const std::string& s) {
    size_t b = 0, e = s.size();
    while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
    while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
    return s.substr(b, e - b);
}

double ParseNumber(const std::string& text, const std::string& where) {
    char* end = nullptr;
    const std::string t = Trim(text);
    const double v = std::strtod(t.c_str(), &end);
    if (t.empty() || end != t.c_str() + t.size() || !std::isfinite(v)) FailAt(where, "'" + t + "' is not a number");
    return v;
}

}  // namespace

bool LooksLikeGraphicEq(const std::string& text) {
    std::istringstream in(text.compare(0, 3, "\xEF\xBB\xBF") == 0 ? text.substr(3) : text);
    std::string line;
    bool graphic = false;
    while (std::getline(in, line)) {
        const std::string t = Trim(line);
        if (t.compare(0, 10, "GraphicEQ:") == 0) graphic = true;
        if (t.compare(0, 6, "Filter") == 0 && t.find(':') != std::string::npos) return false;
    }
    return graphic;
}

namespace {

void ReadGraphicEqLine(const std::string& points, const std::string& where, TargetCurve* c) {
    std::istringstream in(points);
    std::string point;
    while (std::getline(in, point, ';')) {
        if (Trim(point).empty()) continue;
        std::istringstream fg(point);
        std::string f, g, extra;
        fg >> f >> g;
        if (g.empty() || (fg >> extra)) FailAt(where, "a GraphicEQ point must be '<frequency> <gain>', found '" + Trim(point) + "'");
        c->hz.push_back(ParseNumber(f, where));
        c->db.push_back(ParseNumber(g, where));
    }
}

}  // namespace

TargetCurve ReadTargetCurve(const std::string& text, const std::string& name) {
    TargetCurve c;
    std::vector<std::string> lines;
    {
        std::istringstream in(text.compare(0, 3, "\xEF\xBB\xBF") == 0 ? text.substr(3) : text);
        for (std::string line; std::getline(in, line);) {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            lines.push_back(line);
        }
    }
    // A GraphicEQ line is the curve; the configuration's other lines (a
    // preamp, say) are the fit's business, not the curve's.
    bool graphic = false;
    for (size_t i = 0; i < lines.size(); ++i) {
        const std::string t = Trim(lines[i]);
        if (t.compare(0, 10, "GraphicEQ:") != 0) continue;
        const std::string where = name + ":" + std::to_string(i + 1);
        if (graphic) FailAt(where, "a second GraphicEQ line");
        graphic = true;
        ReadGraphicEqLine(t.substr(10), where, &c);
    }
    int column = 1;  // the gain column of a table
    for (size_t i = 0; !graphic && i < lines.size(); ++i) {
        const std::string where = name + ":" + std::to_string(i + 1);
        const std::string t = Trim(lines[i]);
        if (t.empty() || t[0] == '#') continue;
        // A table: frequency and gain, separated by commas, tabs, semicolons or blanks.
        std::string s = t;
        for (char& ch : s) {
            if (ch == ',' || ch == '\t' || ch == ';') ch = ' ';
        }
        std::istringstream cells(s);
        std::vector<std::string> row;
        for (std::string cell; cells >> cell;) row.push_back(cell);
        char* end = nullptr;
        std::strtod(row[0].c_str(), &end);
        if (end != row[0].c_str() + row[0].size()) {
            if (!c.hz.empty()) FailAt(where, "expected '<frequency>,<gain>', found '" + t + "'");
            // A header: take the column called equalization (AutoEq's tables) or target, else the second.
            for (size_t k = 1; k < row.size(); ++k) {
                if (row[k] == "equalization" || row[k] == "target") column = static_cast<int>(k);
            }
            continue;
        }
        if (static_cast<int>(row.size()) <= column) FailAt(where, "expected '<frequency>,<gain>', found '" + t + "'");
        c.hz.push_back(ParseNumber(row[0], where));
        c.db.push_back(ParseNumber(row[static_cast<size_t>(column)], where));
    }
    if (c.hz.size() < 2) FailAt(name, "a target curve needs a GraphicEQ line or at least two frequency,gain points");
    for (size_t i = 0; i < c.hz.size(); ++i) {
        if (!(c.hz[i] > 0.0)) FailAt(name, "target frequencies must be above 0 Hz");
        // Beyond what a preset's preamp and filters may carry: not a correction curve.
        if (!(std::fabs(c.db[i]) <= PresetPreampLimitDb)) {
            char why[120];
            std::snprintf(why, sizeof why, "the target gain %g dB at %g Hz is outside -%g to %g dB", c.db[i], c.hz[i],
                          PresetPreampLimitDb, PresetPreampLimitDb);
            FailAt(name, why);
        }
        if (i > 0 && !(c.hz[i] > c.hz[i - 1])) FailAt(name, "target frequencies must rise from point to point");
    }
    return c;
}

double TargetAt(const TargetCurve& c, double f) {
    if (f <= c.hz.front()) return c.db.front();
    if (f >= c.hz.back()) return c.db.back();
    const size_t k = static_cast<size_t>(std::upper_bound(c.hz.begin(), c.hz.end(), f) - c.hz.begin());
    const double t = std::log(f / c.hz[k - 1]) / std::log(c.hz[k] / c.hz[k - 1]);
    return c.db[k - 1] + t * (c.db[k] - c.db[k - 1]);
}
