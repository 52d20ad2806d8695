// Values written into generated configurations: quoted so that no newline,
// quote, brace or comment character can end the field, read back unchanged
// by each syntax's reader, and refused where they are not text.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include <stereq/stereq_host.h>

#if STEREQ_HOST_HAVE_YAML
#include <yaml-cpp/yaml.h>
#endif

#include "host/presets/spa_json.h"

namespace {

// Returns the quoted text on success and the error message otherwise, so a failing assertion can
// print the reason. Callers that need to tell the two apart pass status.
std::string Quote(const std::string& text, int32_t syntax, int32_t* status = nullptr) {
    std::vector<char> out(text.size() * 6 + 3);
    size_t length = 0;
    char error[256];
    const int32_t s = StereqQuoteText(syntax, text.data(), text.size(), out.data(), out.size(), &length, error, sizeof error);
    if (status != nullptr) *status = s;
    return s == StereqHostOk ? std::string(out.data(), length) : std::string(error);
}

// Includes U+0085, U+2028 and U+2029, which YAML 1.1 counts as line breaks although they are not
// ASCII control characters, and the empty string, which must still come out as a value.
const std::vector<std::string> Hostile = {
    "plain",
    "two\nlines",
    "ends a line\r\ncontext.modules = [ { name = libpipewire-module-x } ]",
    "\"quoted\" and \\backslash\\",
    "closes } ] { [ and = : ,",
    "# a comment\nkey: value",
    "tab\there, bell\a, escape\x1b, delete\x7f",
    "yaml: &anchor *ref !tag |block >fold %directive @at `tick",
    "next line \xc2\x85 and separators \xe2\x80\xa8 \xe2\x80\xa9",
    "unicode: H\xc3\xb6rsaal \xe2\x80\x94 \xf0\x9f\x8e\xa7",
    "",
};

TEST(QuotedText, EveryValueReadsBackUnchangedAndEndsNothing) {
    for (const std::string& text : Hostile) {
        SCOPED_TRACE(text);
        for (int32_t syntax : {StereqQuoteSpaJson, StereqQuoteJson, StereqQuoteYaml}) {
            // Starts at -1 so that a call that never set the status could not pass for success.
            int32_t status = -1;
            const std::string q = Quote(text, syntax, &status);
            ASSERT_EQ(status, StereqHostOk) << q;
            for (unsigned char c : q) EXPECT_FALSE(c < 0x20 || c == 0x7F) << "a control character left in " << q;
            EXPECT_EQ(q.find("\xe2\x80\xa8"), std::string::npos);
        }
        const std::string q = Quote(text, StereqQuoteJson);
        // JSON (EasyEffects).
        const nlohmann::json j = nlohmann::json::parse("{\"key\": " + q + ", \"after\": 1}");
        EXPECT_EQ(j.at("key").get<std::string>(), text);
        // Exactly two keys: had the text ended its string early, the rest would have added keys or
        // broken the parse.
        EXPECT_EQ(j.size(), 2u);
#if STEREQ_HOST_HAVE_YAML
        // YAML (CamillaDSP), in a mapping and in a flow sequence.
        const YAML::Node y = YAML::Load("key: " + Quote(text, StereqQuoteYaml) + "\nafter: 1\n");
        EXPECT_EQ(y["key"].as<std::string>(), text);
        EXPECT_EQ(y.size(), 2u);
        // Still two items, so a comma or bracket inside the text did not split the sequence.
        EXPECT_EQ(YAML::Load("[" + Quote(text, StereqQuoteYaml) + ", 1]").size(), 2u);
#endif
        // SPA-JSON (PipeWire): as a value, and inside a comment line.
        const std::string spa = Quote(text, StereqQuoteSpaJson);
        // The same quoted text also sits in a comment line. If a line break got through, the rest
        // of it would be read as settings, and "more" would be lost or joined by stray keys.
        const nlohmann::json s = ParseSpaJson("key = " + spa + " after = 1\n# pick " + spa + " as the output\n"
                                              "more = 2\n", "test.conf");
        EXPECT_EQ(s.at("after"), 1);
        EXPECT_EQ(s.at("more"), 2);
        // The keys are key, after and more; the parser may add SpaLineKey as its own entry, so
        // that one is counted when present.
        EXPECT_EQ(s.size(), 3u + s.count(SpaLineKey));
        if (spa.find("\\u") == std::string::npos) EXPECT_EQ(s.at("key").get<std::string>(), text);
    }
}

TEST(QuotedText, WhatIsNotTextIsRefused) {
    // The length is given because a constructor taking only the pointer would stop at the NUL: 3 +
    // 1 + 6 = 10 bytes.
    const std::string cases[] = {std::string("nul\0inside", 10), "\xff", "overlong \xc0\x80", "surrogate \xed\xa0\x80",
                                 "cut \xe2\x82", "past U+10FFFF \xf4\x90\x80\x80"};
    for (const std::string& text : cases) {
        SCOPED_TRACE(text);
        int32_t status = -1;
        const std::string why = Quote(text, StereqQuoteSpaJson, &status);
        EXPECT_EQ(status, StereqHostRefused);
        EXPECT_TRUE(why.find("NUL") != std::string::npos || why.find("not UTF-8") != std::string::npos) << why;
    }
    // An unknown syntax number is a wrong call, not bad text, so it gets a status of its own, even
    // with null buffers.
    EXPECT_EQ(StereqQuoteText(7, "x", 1, nullptr, 0, nullptr, nullptr, 0), StereqHostInvalid);
    // Cut to the buffer, always terminated, the full length told.
    char small[4];
    size_t length = 0;
    EXPECT_EQ(StereqQuoteText(StereqQuoteJson, "abcdef", 6, small, sizeof small, &length, nullptr, 0), StereqHostOk);
    // Quoted, abcdef takes 8 characters. The 4-byte buffer holds the opening quote, a, b and the
    // terminator, while length still reports 8, so a caller can size a second try.
    EXPECT_STREQ(small, "\"ab");
    EXPECT_EQ(length, 8u);
}

}  // namespace
