// What each engine instance of a plan is sent, for a precision: the
// single-precision blocks as they stand, or the engine's channel settings
// block (ParamChannelSettings) for plans whose channels differ and for
// double-precision blocks that would otherwise run float coefficients.
#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "interface/bit_cast.h"
#include "interface/little_endian.h"
#include "host/presets/preset_plan.h"

namespace {

// BuildEngineUploads pairs parts with BuildBlocks' blocks by index, so both must cut the filters
// at this size.
constexpr size_t PerBlock = StereqMaxSections;

// One channel's part of one block of a chain.
struct Part {
    // Borrowed from the plan, like preampOrigin: a part is valid while the plan's stages and
    // strings stay in place.
    const EqStage* stages;
    size_t count;
    double preampDb;
    const std::string* preampOrigin;
};

// The start is clamped to the channel's size, so a channel that has run out gives an empty part
// instead of an underflowing count: with 4 filters beside 12, block 1 starts at 4 and holds none.
// The preamp goes into the last block, even an empty one, so the chain applies it once.
Part PartOf(const std::vector<EqStage>& stages, double preampDb, const std::string& origin, size_t blocks,
            size_t b) {
    const size_t first = std::min(stages.size(), b * PerBlock);
    const size_t count = std::min(PerBlock, stages.size() - first);
    return {stages.data() + first, count, b + 1 == blocks ? preampDb : 0.0, &origin};
}

// An empty channel still needs a block to carry its preamp, where rounding up alone would give 0.
// With ten to a block, 10 filters take 1 block and 11 take 2.
size_t BlocksFor(size_t filters) { return filters <= PerBlock ? 1 : (filters + PerBlock - 1) / PerBlock; }

// The fault's stage counts from the start of the part, not of the channel; a negative stage blames
// the preamp.
void ThrowFault(const ConvertResult& r, const Part& part, double fs) {
    std::string where = r.stage >= 0 ? part.stages[r.stage].origin : *part.preampOrigin;
    if (where.empty()) where = "preamp";
    throw std::runtime_error(where + ": " + DescribeFault(r, fs));
}

// Leaves the word's bytes little-endian in memory on any host; WordAt undoes this.
void PutWord(std::vector<uint32_t>* out, uint32_t word) {
    uint32_t stored;
    StoreLittleEndian(&stored, word);
    out->push_back(stored);
}

// A double's two words, low first, each little-endian.
void PutDouble(std::vector<uint32_t>* out, double d) {
    const auto bits = BitCast<uint64_t>(d);
    PutWord(out, static_cast<uint32_t>(bits));
    PutWord(out, static_cast<uint32_t>(bits >> 32));
}

// A ChannelFormDouble record of the part's sections designed in double.
void PutDoubleRecord(std::vector<uint32_t>* out, const Part& part, double fs, int* sections) {
    DoubleCoeffs d[StereqMaxSections];
    size_t n = 0;
    // Converted before anything is appended, so a fault throws with out unchanged.
    const ConvertResult r = ConvertStagesDouble(part.stages, part.count, part.preampDb, fs, d, &n);
    if (r.fault != ConvertFault::None) ThrowFault(r, part, fs);
    PutWord(out, ChannelFormDouble);
    PutWord(out, static_cast<uint32_t>(n));
    for (size_t i = 0; i < n; ++i) {
        // Five doubles of two words make 10 words a section, the stride DoubleModeSections steps
        // by.
        for (double v : {d[i].b0, d[i].b1, d[i].b2, d[i].negA1, d[i].negA2}) PutDouble(out, v);
    }
    *sections = static_cast<int>(n);
}

// The part's record: its single-precision block, unless double precision
// would run that block's float coefficients.
void PutRecord(std::vector<uint32_t>* out, const Part& part, double fs, uint32_t precision, int* sections,
               bool* coefficients) {
    float words[StereqSettingsMaxWords];
    StereqSettingsInfo info{};
    // Runs for either precision, since the form it arrives at decides whether a double record is
    // needed. A band-form block is kept in double mode, where its bands are designed in double
    // anyway.
    const ConvertResult r = ConvertStages(part.stages, part.count, part.preampDb, fs, words, &info);
    if (r.fault != ConvertFault::None) ThrowFault(r, part, fs);
    *coefficients = info.coefficientForm != 0;
    if (precision == PrecisionDouble && info.coefficientForm != 0) {
        PutDoubleRecord(out, part, fs, sections);
        return;
    }
    PutWord(out, ChannelFormSettings);
    // Appends just the words in use: the next channel's record must begin where SettingsSections
    // computes this one's end.
    for (int32_t i = 0; i < info.words; ++i) out->push_back(BitCast<uint32_t>(words[i]));
    *sections = info.sections;
}

EngineUpload SharedBlock(const EqUpload& block) {
    EngineUpload up;
    for (float w : block.words) up.words.push_back(BitCast<uint32_t>(w));
    up.sections = block.sections;
    up.coefficientForm = block.coefficientForm;
    return up;
}

}  // namespace

std::vector<EngineUpload> BuildEngineUploads(const EqPlan& plan, double fs, uint32_t precision) {
    std::vector<EngineUpload> out;
    if (!plan.split) {
        // The single-precision blocks, with BuildBlocks' own checks and messages.
        const EqBlocks blocks = BuildBlocks(plan, fs);
        for (size_t b = 0; b < blocks.blocks.size(); ++b) {
            const EqUpload& block = blocks.blocks[b];
            if (precision != PrecisionDouble || !block.coefficientForm) {
                out.push_back(SharedBlock(block));
                continue;
            }
            const Part part = PartOf(plan.stages, plan.preampDb, plan.preampOrigin, blocks.blocks.size(), b);
            EngineUpload up;
            up.param = ParamChannelSettings;
            up.coefficientForm = true;
            PutWord(&up.words, ChannelsLeftRight);
            PutDoubleRecord(&up.words, part, fs, &up.sections);
            // Both channels get the same record. It is copied first because a vector may not
            // insert a range of its own elements: growth would invalidate the iterators.
            const std::vector<uint32_t> record(up.words.begin() + 1, up.words.end());
            up.words.insert(up.words.end(), record.begin(), record.end());
            out.push_back(std::move(up));
        }
        return out;
    }
    // Both channels run through the same chain, so the longer one sets its length and the shorter
    // is filled up with empty parts.
    const size_t blocks = std::max(BlocksFor(plan.stages.size()), BlocksFor(plan.right.stages.size()));
    if (blocks > static_cast<size_t>(StereqChainMaxBlocks)) {
        const bool left = plan.stages.size() > plan.right.stages.size();
        // Exceeding the block limit means the longer channel has a filter at this index, the first
        // that does not fit; the message counts from 1.
        const EqStage& extra = (left ? plan.stages : plan.right.stages)[PerBlock * StereqChainMaxBlocks];
        throw std::runtime_error(extra.origin + ": this is filter " + std::to_string(PerBlock * StereqChainMaxBlocks + 1) +
                                 " of the " + (left ? "left" : "right") + " channel; a chain holds at most " +
                                 std::to_string(PerBlock * StereqChainMaxBlocks) + " sections");
    }
    for (size_t b = 0; b < blocks; ++b) {
        EngineUpload up;
        up.param = ParamChannelSettings;
        PutWord(&up.words, plan.midSide ? ChannelsMidSide : ChannelsLeftRight);
        const Part parts[2] = {PartOf(plan.stages, plan.preampDb, plan.preampOrigin, blocks, b),
                               PartOf(plan.right.stages, plan.right.preampDb, plan.right.preampOrigin, blocks, b)};
        // Left or mid comes first, the order DoubleModeSections walks. Each record picks its own
        // form, so a double record can stand beside a settings block.
        for (const Part& part : parts) {
            int sections = 0;
            bool coefficients = false;
            PutRecord(&up.words, part, fs, precision, &sections, &coefficients);
            up.sections = std::max(up.sections, sections);
            up.coefficientForm = up.coefficientForm || coefficients;
        }
        out.push_back(std::move(up));
    }
    return out;
}

namespace {

// An index past the end reads as 0.
uint32_t WordAt(const std::vector<uint32_t>& w, size_t i) { return i < w.size() ? LoadLittleEndian<uint32_t>(&w[i]) : 0; }
float FloatAt(const std::vector<uint32_t>& w, size_t i) { return BitCast<float>(WordAt(w, i)); }

// An EqSettings block at word `at`: its sections in double mode; *end is
// the word after it.
std::vector<DoubleCoeffs> SettingsSections(const std::vector<uint32_t>& w, size_t at, double fs, size_t* end) {
    std::vector<DoubleCoeffs> out;
    // Three header words (flat flag, count, form) come before the sections, so 3 bands take 3 + 12
    // = 15 words and 3 coefficient sections 3 + 15 = 18.
    const float flat = FloatAt(w, at), count = FloatAt(w, at + 1);
    const bool bandForm = FloatAt(w, at + 2) == 0.0f;
    const auto n = count > 0.0f ? static_cast<size_t>(count) : 0;
    *end = at + 3 + n * (bandForm ? 4 : 5);
    // A flat channel passes its samples. *end is already set, so the next record can still be
    // found.
    if (flat == 1.0f) return out;
    for (size_t k = 0; k < n; ++k) {
        DoubleCoeffs c;
        if (bandForm) {
            const size_t b = at + 3 + 4 * k;
            const float type = FloatAt(w, b + 3);
            const bool fixed = type >= 1.0f && type <= 6.0f;  // the band form stores Q 0.707 and 0 dB for these
            // The rate is cut to whole hertz before designing: 44100.5 becomes 44100.
            DesignBiquadDouble(FloatAt(w, b), fixed ? 0.0f : FloatAt(w, b + 2), fixed ? 0.707f : FloatAt(w, b + 1),
                               static_cast<int32_t>(type), static_cast<double>(static_cast<int32_t>(fs)), &c);
            // An unusable design is replaced in place, so the section count and order stay as the
            // block gives them.
            if (!IsUsableSectionDouble(c)) c = PassThroughDouble;
        } else {
            const size_t s = at + 3 + 5 * k;
            c = {FloatAt(w, s), FloatAt(w, s + 1), FloatAt(w, s + 2), FloatAt(w, s + 3), FloatAt(w, s + 4)};
        }
        out.push_back(c);
    }
    return out;
}

double DoubleAt(const std::vector<uint32_t>& w, size_t i) {
    return BitCast<double>(uint64_t{WordAt(w, i)} | (uint64_t{WordAt(w, i + 1)} << 32));
}

}  // namespace

// A ParamEqSettings block serves both channels, so channel is ignored there. Otherwise the records
// are walked in order, as one's length tells where the next begins. The loop has no other end than
// c reaching channel, which must be 0 or 1.
std::vector<DoubleCoeffs> DoubleModeSections(const EngineUpload& upload, double fs, int channel) {
    size_t end = 0;
    if (upload.param == ParamEqSettings) return SettingsSections(upload.words, 0, fs, &end);
    size_t at = 1;
    for (int c = 0;; ++c) {
        std::vector<DoubleCoeffs> sections;
        if (WordAt(upload.words, at) == ChannelFormDouble) {
            const size_t n = WordAt(upload.words, at + 1);
            for (size_t k = 0; k < n; ++k) {
                // For 3 sections in a record at word 1, they start at words 3, 13 and 23, and the
                // next record at 33.
                const size_t s = at + 2 + 10 * k;
                sections.push_back({DoubleAt(upload.words, s), DoubleAt(upload.words, s + 2), DoubleAt(upload.words, s + 4),
                                    DoubleAt(upload.words, s + 6), DoubleAt(upload.words, s + 8)});
            }
            end = at + 2 + 10 * n;
        } else {
            sections = SettingsSections(upload.words, at + 1, fs, &end);
        }
        if (c == channel) return sections;
        at = end;
    }
}
