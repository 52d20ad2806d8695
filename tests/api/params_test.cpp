/*
 * Checks what uploads through host::SetParam return and what they leave in the effect instance. An
 * EQ block opens with three words (flat, count, mode), and the mode decides whether band records
 * or finished filter sections follow. An accepted block reaches the staged and active settings and
 * the filter banks of both channels, while a refused one must leave the earlier snapshot
 * unchanged. SetParam answers 0 for success, 1 for a bad handle or block and 2 for an unknown
 * identifier. The bypass flags turn the stored ramp time into a fade rate, so the time has to be
 * set first.
 */
#include <cmath>

#include "api_fixture.h"

namespace {


TEST(SetParam, UnsupportedIdentifiersChangeNothing) {
    Effect e(24);
    const auto before = e.Snapshot();
    const float junk[43] = {};
    for (uint32_t id : {0u, 1u, 0x10706u, 0x10708u, 0x10010041u, 0x10010081u, 0xFFFFFFFFu}) {
        EXPECT_EQ(host::SetParam(e, id, junk), 2) << id;
        // A null block still gives 2 and not 1, so the identifier is judged before the block
        // pointer.
        EXPECT_EQ(host::SetParam(e, id, nullptr), 2) << id;
        EXPECT_EQ(host::GetParam(e, id), 2) << id;
    }
    // These two identifiers can be set but not read, so GetParam answers as it does for an unknown
    // one.
    EXPECT_EQ(host::GetParam(e, ParamEqSettings), 2);
    EXPECT_EQ(host::GetParam(e, ParamLoadDefaults), 2);
    EXPECT_EQ(before, e.Snapshot());
}

TEST(SetParam, NullHandleAndNullBlocksAreRefused) {
    const uint32_t flags = 1;
    // Identifier 0 is unknown, yet the answer is 1 and not 2: the handle is checked before the
    // identifier.
    for (uint32_t id : std::initializer_list<uint32_t>{0u, ParamLoadDefaults, ParamBypass, ParamRampTimeMs, ParamEqSettings}) {
        EXPECT_EQ(host::SetParam(nullptr, id, &flags), 1) << id;
    }
    EXPECT_EQ(host::GetParam(nullptr, ParamBypass), 2);
    Effect e(16);
    const auto before = e.Snapshot();
    for (uint32_t id : std::initializer_list<uint32_t>{ParamBypass, ParamRampTimeMs, ParamEqSettings}) {
        EXPECT_EQ(host::SetParam(e, id, nullptr), 1) << id;
    }
    EXPECT_EQ(before, e.Snapshot());
    // Loading defaults takes no block, so null is valid here. The call comes after the snapshot
    // comparison because it may change the instance.
    EXPECT_EQ(host::SetParam(e, ParamLoadDefaults, nullptr), 0);
}

TEST(SetParam, LoadDefaultsRestoresSettingsAndKeepsFadeState) {
    Effect e(32);
    ASSERT_EQ(Upload(e, SomeBands()), 0);
    // Without the fade bit the bypass takes effect at once, so the 1 read back below is the state
    // itself and not a pending request.
    ASSERT_EQ(SetFlags(e, BypassOn), 0);
    ASSERT_EQ(SetRampMs(e, 100), 0);
    ASSERT_EQ(host::SetParam(e, ParamLoadDefaults, nullptr), 0);
    EXPECT_EQ(0, std::memcmp(&e->active, &DefaultSettings, sizeof(EqSettings)));
    EXPECT_EQ(0, std::memcmp(&e->staged, &DefaultSettings, sizeof(EqSettings)));
    EXPECT_EQ(host::GetParam(e, ParamBypass), 1);
    EXPECT_EQ(host::GetParam(e, ParamRampTimeMs), 100);
}

// A fractional count is rounded up for copying and down for running: 2.5 takes records 0, 1 and 2
// but runs two sections. In band form a negative or NaN count means no bands and is not an error.
struct BandCountCase {
    float count;
    int copied;    // band records taken from the block
    int designed;  // sections that run
};

class BandFormCount : public ::testing::TestWithParam<BandCountCase> {};

TEST_P(BandFormCount, CopiesAndDesigns) {
    // This GetParam belongs to the test framework and yields the current case; it is not
    // host::GetParam.
    const BandCountCase c = GetParam();
    Effect e(32);
    std::vector<BandSpec> bands;
    // Each record gets its own frequency (500, 1000, 1500 and so on), so one copied into the wrong
    // slot shows up.
    for (int i = 0; i < c.copied; ++i) bands.push_back({500.0f * (i + 1), 1.0f, 3.0f, 11.0f});
    // Slots at or past the copied count must keep the values they held before the upload.
    const EqSettings stagedBefore = e->staged;
    ASSERT_EQ(Upload(e, BandBlock(0.0f, c.count, bands)), 0);
    for (int i = 0; i < MaxSections; ++i) {
        const float expected = i < c.copied ? 500.0f * (i + 1) : stagedBefore.bands[i].frequency;
        EXPECT_EQ(e->staged.bands[i].frequency, expected) << i;
    }
    EXPECT_EQ(0, std::memcmp(&e->staged, &e->active, sizeof(EqSettings)));
    // The reference is designed from the active bands with the rounded-down count. The comparison
    // spans the whole bank, so unused sections and the history have to match as well.
    CascadeBank expected;
    BuildCascade(&expected, e->active.bands, 48000, c.designed);
    EXPECT_EQ(0, std::memcmp(&e->bankLeft, &expected, sizeof(expected)));
    EXPECT_EQ(0, std::memcmp(&e->bankRight, &expected, sizeof(expected)));
}

// Counts 10 and 9.5 both copy the last record, index 9, but 9.5 leaves its section out of the
// cascade.
INSTANTIATE_TEST_SUITE_P(Counts, BandFormCount,
                         ::testing::Values(BandCountCase{3.0f, 3, 3}, BandCountCase{2.5f, 3, 2},
                                           BandCountCase{0.0f, 0, 0}, BandCountCase{-2.0f, 0, 0},
                                           BandCountCase{NAN, 0, 0}, BandCountCase{10.0f, 10, 10},
                                           BandCountCase{9.5f, 10, 9}));

TEST(SetParam, PassTypesGetFixedQAndGainWithoutTouchingTheHostBlock) {
    Effect e(32);
    const std::vector<float> block =
        BandBlock(0.0f, 3.0f, {{1000.0f, 5.0f, 6.0f, 2.0f}, {300.0f, 5.0f, 6.0f, 6.5f}, {300.0f, 5.0f, 6.0f, 0.99f}});
    const std::vector<float> copy = block;
    ASSERT_EQ(Upload(e, block), 0);
    EXPECT_EQ(block, copy);
    EXPECT_EQ(e->staged.bands[0].q, 0.707f);
    // Comparing bits demands positive zero; a plain comparison would also accept -0.0.
    EXPECT_EQ(Bits(e->staged.bands[0].gainDb), 0u);
    EXPECT_EQ(e->staged.bands[1].q, 5.0f);  // 6.5 lies outside 1..6 as a float
    // Type 0.99 lies just below the range. Rounding it to 1 before the range test would wrongly
    // replace this Q.
    EXPECT_EQ(e->staged.bands[2].q, 5.0f);
    BiquadCoeffs expected;
    DesignBiquad(1000.0f, 0.0f, 0.707f, 2, 48000.0f, &expected);
    EXPECT_EQ(0, std::memcmp(&e->bankLeft.sections[0], &expected, sizeof(expected)));
}

TEST(SetParam, CoeffModeSelectsTheForm) {
    // -0.0 is zero: band form. NaN is not: coefficient form.
    Effect e(32);
    std::vector<float> block = BandBlock(0.0f, 1.0f, {{1000.0f, 1.0f, 6.0f, 11.0f}});
    // Word 2 of the block is the mode.
    block[2] = -0.0f;
    ASSERT_EQ(Upload(e, block), 0);
    EXPECT_EQ(e->staged.bands[0].frequency, 1000.0f);
    const BiquadCoeffs section = {0.5f, 0.1f, 0.0f, 0.2f, -0.1f};
    ASSERT_EQ(Upload(e, CoefficientBlock(0.0f, 1.0f, {section}, NAN)), 0);
    EXPECT_EQ(0, std::memcmp(&e->bankLeft.sections[0], &section, sizeof(section)));
}

TEST(SetParam, CoefficientFormFillsBothBanksAndKeepsBandTables) {
    Effect e(32);
    ASSERT_EQ(Upload(e, SomeBands()), 0);
    // Non-zero history is planted in both banks, so the comparison with a zeroed bank below proves
    // that the upload clears it.
    e->bankLeft.history[3] = 0.5f;
    e->bankRight.history[0] = 0.25f;
    const EqSettings stagedBands = e->staged;
    const BiquadCoeffs s0 = {0.9f, -0.3f, 0.2f, 0.5f, -0.25f}, s1 = {1.1f, 0.4f, 0.0f, -0.3f, 0.1f};
    ASSERT_EQ(Upload(e, CoefficientBlock(2.0f, 2.0f, {s0, s1}, 3.0f)), 0);
    CascadeBank expected{};
    expected.sections[0] = s0;
    expected.sections[1] = s1;
    EXPECT_EQ(0, std::memcmp(&e->bankLeft, &expected, sizeof(expected)));
    EXPECT_EQ(0, std::memcmp(&e->bankRight, &expected, sizeof(expected)));
    EXPECT_EQ(0, std::memcmp(e->staged.bands, stagedBands.bands, sizeof(stagedBands.bands)));
    EXPECT_EQ(0, std::memcmp(e->active.bands, stagedBands.bands, sizeof(stagedBands.bands)));
    // The header words are stored as sent, mode 3.0 included, even though the band tables beside
    // them keep the earlier upload.
    for (const EqSettings* s : {&e->staged, &e->active}) {
        EXPECT_EQ(s->flat, 2.0f);
        EXPECT_EQ(s->bandCount, 2.0f);
        EXPECT_EQ(s->coeffMode, 3.0f);
    }
}

TEST(SetParam, EveryUploadClearsFilterHistory) {
    for (bool coefficients : {false, true}) {
        Effect e(32);
        ASSERT_EQ(Upload(e, SomeBands()), 0);
        RunInterleaved(e, Noise(128, 4));
        // Guards the test itself: had the run left no history, the zero checks below would prove
        // nothing.
        ASSERT_NE(e->bankLeft.history[0], 0.0f);
        const auto block = coefficients ? CoefficientBlock(0.0f, 1.0f, {{1, 0, 0, 0, 0}}) : SomeBands();
        ASSERT_EQ(Upload(e, block), 0);
        for (int i = 0; i < HistoryWords; ++i) {
            EXPECT_EQ(Bits(e->bankLeft.history[i]), 0u);
            EXPECT_EQ(Bits(e->bankRight.history[i]), 0u);
        }
    }
}

TEST(SetParam, OversizedOrMalformedBlocksAreRefusedWhole) {
    Effect e(32);
    ASSERT_EQ(Upload(e, SomeBands()), 0);
    RunInterleaved(e, Noise(64, 5));
    const auto before = e.Snapshot();
    // The nearest float above 10, which shows that the limit is applied to the float and not to a
    // count already truncated to 10.
    const float above = std::nextafter(10.0f, 11.0f);
    // Each header is flat, count, mode. The first four are band form and fail only for exceeding
    // 10. The rest are coefficient form, which also refuses negative and NaN counts that band form
    // reads as zero.
    std::vector<std::vector<float>> refused = {
        {0.0f, 10.5f, 0.0f}, {0.0f, 11.0f, 0.0f}, {0.0f, INFINITY, 0.0f}, {0.0f, above, 0.0f},
        {0.0f, 11.0f, 1.0f}, {0.0f, -1.0f, 1.0f}, {0.0f, NAN, 1.0f},      {0.0f, -INFINITY, NAN},
    };
    for (const auto& header : refused) {
        // The words after the header are all 1.0, so even a partial copy would alter the snapshot.
        // That snapshot follows a run, so a refusal may not clear the history either.
        std::vector<float> block(43, 1.0f);
        std::copy(header.begin(), header.end(), block.begin());
        EXPECT_EQ(Upload(e, block), 1) << header[1] << " " << header[2];
        EXPECT_EQ(before, e.Snapshot());
    }
    // The largest acceptable counts still go through.
    EXPECT_EQ(Upload(e, CoefficientBlock(0.0f, -0.0f, {})), 0);
    EXPECT_EQ(Upload(e, CoefficientBlock(0.0f, 10.0f, std::vector<BiquadCoeffs>(10, {1, 0, 0, 0, 0}))), 0);
}

TEST(SetParam, FractionalCoefficientCountCopiesItsByteCount) {
    Effect e(32);
    // 1.5 sections: 1.5 * 4 * 5 = 30 bytes, i.e. seven and a half words.
    std::vector<float> block = CoefficientBlock(0.0f, 1.5f, {{0.5f, 0.25f, 0.125f, 0.0625f, 0.03125f}});
    // These words stand where a second section would start, giving the half section real data to
    // copy.
    block.insert(block.end(), {7.0f, 8.0f, 9.0f});
    ASSERT_EQ(Upload(e, block), 0);
    // A section is five floats, so word 5 is the first coefficient of section 1.
    const float* words = reinterpret_cast<const float*>(e->bankLeft.sections);
    EXPECT_EQ(words[5], 7.0f);
    EXPECT_EQ(Bits(words[7]) & 0xFFFFu, Bits(9.0f) & 0xFFFFu);  // the low half of word 7 arrived
    // 9.0 is 0x41100000, so copying the whole word would leave 0x4110 here.
    EXPECT_EQ(Bits(words[7]) >> 16, 0u);
}

TEST(SetParam, BypassFlagsAndFadeRate) {
    Effect e(32);
    ASSERT_EQ(SetFlags(e, 0x10001), 0);
    EXPECT_EQ(e->pendingBypass, 1);
    // The gain travels down and back up within the ramp time, hence 2 divided by 0.6 s, negative
    // because it starts by falling. Until the fade has run, the bypass reads back as 0.
    EXPECT_EQ(Bits(e->rampRate), Bits(-(2.0f / 0.6f)));
    EXPECT_EQ(host::GetParam(e, ParamBypass), 0);
    ASSERT_EQ(host::ReinitEffect(e, 32, 2, 1, 48000), 0);
    ASSERT_EQ(SetFlags(e, 0xFFFEFFFF & ~BypassFade), 0);  // only bit 0 and bit 16 count
    EXPECT_EQ(host::GetParam(e, ParamBypass), 1);
    EXPECT_EQ(e->rampRate, 0.0f);
    ASSERT_EQ(SetFlags(e, 0x2), 0);
    EXPECT_EQ(host::GetParam(e, ParamBypass), 0);
}

TEST(SetParam, RampTimeReadsBack) {
    Effect e(16);
    // The time passes through float seconds: 251 ms is stored just below 0.251, comes back just
    // below 251 and is truncated to 250. The largest integer becomes 2^31 as a float, so the
    // conversion back has to saturate.
    const struct {
        int32_t set, get;
    } cases[] = {{251, 250}, {600, 600}, {0, 0}, {-100, -100}, {1, 1}, {2147483647, 2147483647},
                 {-2147483647 - 1, -2147483647 - 1}, {2147483520, 2147483520}};
    for (const auto& c : cases) {
        ASSERT_EQ(SetRampMs(e, c.set), 0);
        EXPECT_EQ(host::GetParam(e, ParamRampTimeMs), c.get) << c.set;
    }
    ASSERT_EQ(SetRampMs(e, 0), 0);
    ASSERT_EQ(SetFlags(e, BypassFade | BypassOn), 0);
    // A zero time divides 2 by zero, giving an infinite rate. A negative time is not refused
    // either: -(2 / -0.1) yields +20.
    EXPECT_EQ(e->rampRate, -INFINITY);
    ASSERT_EQ(SetRampMs(e, -100), 0);
    ASSERT_EQ(SetFlags(e, BypassFade | BypassOn), 0);
    EXPECT_EQ(e->rampRate, 20.0f);
}

}  // namespace
