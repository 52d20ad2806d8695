// Output containers by file name, as the tool and the Python package choose
// them: extensions and names, the lossy codecs, the sample formats nearest
// to the input's, and the rates Opus carries.
#include <gtest/gtest.h>

#include <stereq/stereq_host.h>

#include <string>
#include <vector>

namespace {

// With fromExtension 1 the name is read as a path and its extension decides; with 0 the whole
// string must be a container name. So "flac" is known with 0 while "out.wav" is not, and the dot
// in "dir.wav/out" belongs to a directory and counts for nothing. Letter case does not matter, as
// "song.FLAC" and "Opus" show.
TEST(AudioContainer, ExtensionsAndNamesGiveTheContainerAndItsCodec) {
    struct {
        const char* name;
        int32_t fromExtension;
        const char* major;  // null: not known
        const char* codec;
    } const cases[] = {
        {"out.wav", 1, "WAV", ""},          {"/a.b/song.FLAC", 1, "FLAC", ""}, {"x.aif", 1, "AIFF", ""},
        {"x.aiff", 1, "AIFF", ""},          {"x.w64", 1, "W64", ""},           {"x.caf", 1, "CAF", ""},
        {"x.ogg", 1, "OGG", "VORBIS"},      {"x.opus", 1, "OGG", "OPUS"},      {"x.mp3", 1, "MP3", "MPEG_LAYER_III"},
        {"flac", 0, "FLAC", ""},            {"Opus", 0, "OGG", "OPUS"},
        {"out.txt", 1, nullptr, nullptr},   {"no_extension", 1, nullptr, nullptr},
        {"dir.wav/out", 1, nullptr, nullptr}, {"out.wav", 0, nullptr, nullptr}, {"", 0, nullptr, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Sentinels make a write visible: an unknown name has to return 0 and leave the caller's
        // major pointer as it was.
        const char* major = "untouched";
        const char* codec = "untouched";
        const int32_t known = StereqAudioContainer(c.name, c.fromExtension, &major, &codec);
        if (c.major == nullptr) {
            EXPECT_EQ(known, 0);
            EXPECT_STREQ(major, "untouched");
        } else {
            EXPECT_EQ(known, 1);
            EXPECT_STREQ(major, c.major);
            EXPECT_STREQ(codec, c.codec);
        }
    }
    EXPECT_EQ(StereqAudioContainer(nullptr, 1, nullptr, nullptr), 0);
    std::vector<std::string> names;
    // The names are walked until the first null, so the index just past the end must return null
    // for this loop to finish. The count of 14 below has to follow when a name is added or
    // removed.
    for (int32_t i = 0; const char* n = StereqAudioContainerName(i); ++i) names.push_back(n);
    EXPECT_EQ(names.size(), 14u);
    EXPECT_EQ(names.front(), "wav");
    EXPECT_EQ(StereqAudioContainerName(-1), nullptr);
}

TEST(AudioContainer, SampleFormatsStartWithTheInputsThenTheNearestLossless) {
    struct {
        const char* input;
        std::vector<std::string> order;
    } const cases[] = {
        {"PCM_16", {"PCM_16", "PCM_24", "PCM_32", "FLOAT"}},
        {"PCM_U8", {"PCM_U8", "PCM_16", "PCM_24", "PCM_32", "FLOAT"}},
        {"PCM_24", {"PCM_24", "PCM_32", "FLOAT", "PCM_16"}},
        {"PCM_32", {"PCM_32", "FLOAT", "DOUBLE", "PCM_24", "PCM_16"}},
        {"DOUBLE", {"DOUBLE", "FLOAT", "PCM_32", "PCM_24", "PCM_16"}},
        {"FLOAT", {"FLOAT", "DOUBLE", "PCM_32", "PCM_24", "PCM_16"}},
        {"VORBIS", {"FLOAT", "DOUBLE", "PCM_32", "PCM_24", "PCM_16"}},  // decoded samples are float
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        const char* got[8] = {};
        const int32_t n = StereqAudioSampleFormats(c.input, got, 8);
        // A wrong count has to stop the test here, because n also bounds the indexing of c.order
        // below.
        ASSERT_EQ(n, static_cast<int32_t>(c.order.size()));
        for (int32_t i = 0; i < n; ++i) EXPECT_EQ(got[i], c.order[static_cast<size_t>(i)]);
    }
    // A short array gets the best ones; the count is the whole list's.
    const char* two[2] = {};
    EXPECT_EQ(StereqAudioSampleFormats("PCM_24", two, 2), 4);
    EXPECT_STREQ(two[1], "PCM_32");
    // With no room at all the call still returns 4, so a caller can ask for the length first with
    // a null array.
    EXPECT_EQ(StereqAudioSampleFormats("PCM_24", nullptr, 0), 4);
}

TEST(AudioContainer, OpusCarriesItsFiveRatesOnly) {
    for (uint32_t rate : {8000u, 12000u, 16000u, 24000u, 48000u}) EXPECT_EQ(StereqAudioRateFits("OPUS", rate), 1) << rate;
    for (uint32_t rate : {44100u, 96000u, 22050u}) EXPECT_EQ(StereqAudioRateFits("OPUS", rate), 0) << rate;
    EXPECT_EQ(StereqAudioRateFits("VORBIS", 44100), 1);
    // An empty codec, which the first test gets for WAV and FLAC, does not rule out 96000, a rate
    // refused for Opus above.
    EXPECT_EQ(StereqAudioRateFits("", 96000), 1);
}

}  // namespace
