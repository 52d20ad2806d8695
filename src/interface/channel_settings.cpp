// Per-channel settings (ParamChannelSettings). The block is checked whole
// before anything is written, so a refusal changes nothing. Both channels'
// float and double banks are built, as every settings change builds them,
// so that a switch of precision only clears the filter memory.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "bit_cast.h"
#include "effect_instance.h"
#include "little_endian.h"

namespace {

constexpr size_t SettingsHeaderWords = 3;

struct ChannelRecord {
    uint32_t form;
    bool bandForm;      // settings form: the band table, else coefficients
    bool flat;          // settings form: flat exactly 1.0
    int32_t count;      // bands or sections
    size_t payload;     // word index of the first band or section
};

uint32_t Word(const unsigned char* block, size_t index) { return LoadLittleEndian<uint32_t>(block + 4 * index); }
float FloatWord(const unsigned char* block, size_t index) { return LoadLittleEndian<float>(block + 4 * index); }

// A little-endian double: its low word first.
double DoubleWord(const unsigned char* block, size_t index) {
    const uint64_t low = Word(block, index);
    const uint64_t high = Word(block, index + 1);
    return BitCast<double>(low | (high << 32));
}

bool IsWholeCount(float count) {
    return count >= 0.0f && count <= static_cast<float>(MaxSections) && count == std::trunc(count);
}

// Reads the record at word *at and moves *at past it; false for a form or
// count outside the block's rules.
bool ReadRecord(const unsigned char* block, size_t* at, ChannelRecord* r) {
    r->form = Word(block, *at);
    if (r->form == ChannelFormDouble) {
        const uint32_t count = Word(block, *at + 1);
        if (count > static_cast<uint32_t>(MaxSections)) return false;
        r->count = static_cast<int32_t>(count);
        r->bandForm = false;
        r->flat = false;
        r->payload = *at + 2;
        *at = r->payload + 10 * count;
        return true;
    }
    if (r->form != ChannelFormSettings) return false;
    const float flat = FloatWord(block, *at + 1);
    const float count = FloatWord(block, *at + 2);
    const float coeffMode = FloatWord(block, *at + 3);
    if (!IsWholeCount(count)) return false;
    r->count = static_cast<int32_t>(count);
    r->bandForm = coeffMode == 0.0f;
    r->flat = flat == 1.0f;
    r->payload = *at + 1 + SettingsHeaderWords;
    *at = r->payload + static_cast<size_t>(r->count) * (r->bandForm ? 4 : 5);
    return true;
}

void BuildChannel(EffectInstance* e, const unsigned char* block, const ChannelRecord& r, CascadeBank* bank,
                  DoubleBank* wide) {
    const size_t at = r.payload;
    if (r.form == ChannelFormDouble) {
        std::memset(bank, 0, sizeof(*bank));
        std::memset(wide, 0, sizeof(*wide));
        for (int32_t k = 0; k < r.count; ++k) {
            const size_t w = at + 10 * static_cast<size_t>(k);
            const DoubleCoeffs d = {DoubleWord(block, w), DoubleWord(block, w + 2), DoubleWord(block, w + 4),
                                    DoubleWord(block, w + 6), DoubleWord(block, w + 8)};
            wide->sections[k] = d;
            bank->sections[k] = {static_cast<float>(d.b0), static_cast<float>(d.b1), static_cast<float>(d.b2),
                                 static_cast<float>(d.negA1), static_cast<float>(d.negA2)};
        }
        return;
    }
    if (r.bandForm) {
        BandSpec bands[MaxSections];
        for (int32_t k = 0; k < r.count; ++k) {
            const size_t w = at + 4 * static_cast<size_t>(k);
            bands[k] = {FloatWord(block, w), FloatWord(block, w + 1), FloatWord(block, w + 2), FloatWord(block, w + 3)};
            FixPassBand(&bands[k]);
        }
        const int32_t rate = TruncateToInt32(e->designRate);
        BuildCascade(bank, bands, rate, r.count);
        BuildCascadeDouble(wide, bands, rate, r.count);
        return;
    }
    std::memset(bank, 0, sizeof(*bank));
    for (int32_t k = 0; k < r.count; ++k) {
        const size_t w = at + 5 * static_cast<size_t>(k);
        bank->sections[k] = {FloatWord(block, w), FloatWord(block, w + 1), FloatWord(block, w + 2),
                             FloatWord(block, w + 3), FloatWord(block, w + 4)};
    }
    WidenCascade(wide, *bank);
}

// Slots from count up to the sections run pass their input on, so that the
// shorter channel runs beside the longer one in the same lanes.
void PadChannel(CascadeBank* bank, DoubleBank* wide, int32_t count, int32_t run) {
    for (int32_t k = count; k < run; ++k) {
        bank->sections[k] = PassThroughSection;
        wide->sections[k] = PassThroughDouble;
    }
}

}  // namespace

void ShareChannelSettings(EffectInstance* e) {
    e->perChannel = 0;
    e->midSide = 0;
    e->channelPasses[0] = 0;
    e->channelPasses[1] = 0;
    std::memset(&e->channelRun, 0, sizeof(e->channelRun));
}

int32_t SetChannelSettings(EffectInstance* e, const void* value) {
    const auto* block = static_cast<const unsigned char*>(value);
    const uint32_t layout = Word(block, 0);
    if (layout != ChannelsLeftRight && layout != ChannelsMidSide) {
        return StereqRefused;
    }
    ChannelRecord records[2];
    size_t at = 1;
    for (ChannelRecord& r : records) {
        if (!ReadRecord(block, &at, &r)) {
            return StereqRefused;
        }
    }
    CascadeBank* banks[2] = {&e->bankLeft, &e->bankRight};
    DoubleBank* wide[2] = {&e->doubleLeft, &e->doubleRight};
    int32_t run = 0;
    for (int c = 0; c < 2; ++c) {
        BuildChannel(e, block, records[c], banks[c], wide[c]);
        const bool passes = records[c].flat || records[c].count == 0;
        e->channelPasses[c] = passes ? 1 : 0;
        if (!passes) run = std::max(run, records[c].count);
    }
    for (int c = 0; c < 2; ++c) {
        if (e->channelPasses[c] == 0) PadChannel(banks[c], wide[c], records[c].count, run);
    }
    std::memset(&e->channelRun, 0, sizeof(e->channelRun));
    e->channelRun.flat = e->channelPasses[0] != 0 && e->channelPasses[1] != 0 ? 1.0f : 0.0f;
    e->channelRun.bandCount = static_cast<float>(run);
    e->perChannel = 1;
    e->midSide = layout == ChannelsMidSide ? 1 : 0;
    return StereqOk;
}
