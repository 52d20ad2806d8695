// As the engine builds its banks: band-form bands with the pass kinds' Q
// and gain fixed, designed at the rate truncated to whole Hz, in float
// (single precision) or in double; a design that is not usable passes its
// input on; coefficient-form sections are the block's floats in both modes;
// double sections run as they are in double mode and rounded to float in
// single mode.
#include "host/presets/engine_sections.h"

#include <cstring>

#include "interface/little_endian.h"

namespace {

constexpr size_t HeaderWords = 3;

DoubleCoeffs Widened(const BiquadCoeffs& c) { return {c.b0, c.b1, c.b2, c.negA1, c.negA2}; }

double DoubleAt(const uint32_t* w) {
    const uint64_t bits = LoadLittleEndian<uint32_t>(w) | (uint64_t{LoadLittleEndian<uint32_t>(w + 1)} << 32);
    double d;
    std::memcpy(&d, &bits, sizeof d);
    return d;
}

// Words of the EqSettings block at w (its header and what it calls for); 0
// for a count the engine refuses in a channel record.
size_t BlockWords(const float* w) {
    const float count = LoadLittleEndian<float>(w + 1);
    if (!(count >= 0.0f && count <= static_cast<float>(StereqMaxSections))) return 0;
    return HeaderWords + static_cast<size_t>(count) * (LoadLittleEndian<float>(w + 2) == 0.0f ? 4 : 5);
}

// Where the two records of a ParamChannelSettings block start and their
// forms; false for a block whose shape the engine refuses.
bool ChannelRecords(const uint32_t* w, size_t offset[2], uint32_t form[2]) {
    const uint32_t layout = LoadLittleEndian<uint32_t>(w);
    if (layout != ChannelsLeftRight && layout != ChannelsMidSide) return false;
    size_t at = 1;
    for (int c = 0; c < 2; ++c) {
        offset[c] = at;
        form[c] = LoadLittleEndian<uint32_t>(w + at);
        if (form[c] == ChannelFormSettings) {
            const size_t words = BlockWords(reinterpret_cast<const float*>(w + at + 1));
            if (words == 0) return false;
            at += 1 + words;
        } else if (form[c] == ChannelFormDouble) {
            const uint32_t n = LoadLittleEndian<uint32_t>(w + at + 1);
            if (n > static_cast<uint32_t>(StereqMaxSections)) return false;
            at += 2 + 10 * static_cast<size_t>(n);
        } else {
            return false;
        }
        if (at > static_cast<size_t>(StereqChannelSettingsMaxWords)) return false;
    }
    return true;
}

}  // namespace

std::vector<DoubleCoeffs> BlockSections(const float* w, double sampleRate, uint32_t precision) {
    auto word = [w](size_t i) { return LoadLittleEndian<float>(w + i); };
    std::vector<DoubleCoeffs> out;
    if (word(0) == 1.0f) return out;
    const float count = word(1);
    const int32_t n = count > 0.0f ? (count < float(StereqMaxSections) ? static_cast<int32_t>(count) : StereqMaxSections) : 0;
    const auto rate = static_cast<int32_t>(sampleRate);
    for (int32_t i = 0; i < n; ++i) {
        if (word(2) != 0.0f) {
            const size_t s = HeaderWords + 5 * static_cast<size_t>(i);
            out.push_back(Widened({word(s), word(s + 1), word(s + 2), word(s + 3), word(s + 4)}));
            continue;
        }
        const size_t b = HeaderWords + 4 * static_cast<size_t>(i);
        const float type = word(b + 3);
        const bool fixed = type >= 1.0f && type <= 6.0f;  // the pass kinds: Q 0.707, 0 dB
        const float q = fixed ? 0.707f : word(b + 1), gain = fixed ? 0.0f : word(b + 2);
        const auto kind = type > -2147483648.0f && type < 2147483648.0f ? static_cast<int32_t>(type) : INT32_MIN;
        if (precision == PrecisionDouble) {
            DoubleCoeffs d;
            DesignBiquadDouble(word(b), gain, q, kind, static_cast<double>(rate), &d);
            out.push_back(IsUsableSectionDouble(d) ? d : PassThroughDouble);
        } else {
            BiquadCoeffs c;
            DesignBiquad(word(b), gain, q, kind, static_cast<float>(rate), &c);
            out.push_back(Widened(IsUsableSection(c) ? c : PassThroughSection));
        }
    }
    return out;
}

bool UploadSections(const StereqUpload& u, double sampleRate, uint32_t precision, int channel,
                    std::vector<DoubleCoeffs>* sections, bool* midSide) {
    if (midSide != nullptr) *midSide = false;
    if (u.param == ParamEqSettings) {
        *sections = BlockSections(reinterpret_cast<const float*>(u.block), sampleRate, precision);
        return true;
    }
    if (u.param != ParamChannelSettings) return false;
    size_t offset[2];
    uint32_t form[2];
    if (!ChannelRecords(u.block, offset, form)) return false;
    if (midSide != nullptr) *midSide = LoadLittleEndian<uint32_t>(u.block) == ChannelsMidSide;
    const uint32_t* record = u.block + offset[channel];
    if (form[channel] == ChannelFormSettings) {
        *sections = BlockSections(reinterpret_cast<const float*>(record + 1), sampleRate, precision);
        return true;
    }
    const uint32_t n = LoadLittleEndian<uint32_t>(record + 1);
    sections->clear();
    for (uint32_t k = 0; k < n; ++k) {
        const uint32_t* s = record + 2 + 10 * k;
        DoubleCoeffs d = {DoubleAt(s), DoubleAt(s + 2), DoubleAt(s + 4), DoubleAt(s + 6), DoubleAt(s + 8)};
        if (precision != PrecisionDouble) {
            d = {double(float(d.b0)), double(float(d.b1)), double(float(d.b2)), double(float(d.negA1)),
                 double(float(d.negA2))};
        }
        sections->push_back(d);
    }
    return true;
}

extern "C" {

int32_t StereqUploadSections(const StereqUpload* upload, double sampleRate, uint32_t precision, int32_t channel,
                             double sections[5 * StereqMaxSections], int32_t* midSide) {
    if (upload == nullptr || sections == nullptr || (channel != 0 && channel != 1) ||
        !(sampleRate >= 1.0 && sampleRate <= 768000.0)) {
        return -1;
    }
    std::vector<DoubleCoeffs> s;
    bool ms = false;
    if (!UploadSections(*upload, sampleRate, precision, channel, &s, &ms)) return -1;
    if (midSide != nullptr) *midSide = ms ? 1 : 0;
    for (size_t k = 0; k < s.size(); ++k) {
        const double c[5] = {s[k].b0, s[k].b1, s[k].b2, s[k].negA1, s[k].negA2};
        std::memcpy(sections + 5 * k, c, sizeof c);
    }
    return static_cast<int32_t>(s.size());
}

}  // extern "C"
