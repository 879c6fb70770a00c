// Lone surrogate escapes in a page's JSON text read as U+FFFD; pairs, other
// escapes and text that is not JSON stay as they were.
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "trellis/json_text.hpp"

namespace {

struct Case {
    std::string text;
    std::string repaired;
    bool json = true;  // whether the repaired text parses
};

TEST(LoneSurrogates, EscapesOfLoneSurrogatesBecomeReplacementCharacters) {
    const std::vector<Case> cases = {
        {R"("pair \uD83D")", R"("pair \uFFFD")"},   // a pair cut in half
        {R"("x\uDE00y")", R"("x\uFFFDy")"},         // a low one alone
        {R"("\ud83d")", R"("\uFFFD")"},             // hex in either case
        {R"("\uDBFF\uD800")", R"("\uFFFD\uFFFD")"}, // two highs
        {R"("\uDE00\uD83D")", R"("\uFFFD\uFFFD")"}, // low before high is no pair
        {R"("\uD83D\uD83D\uDE00")", R"("\uFFFD\uD83D\uDE00")"},
        {R"("\uD83D\u0041")", R"("\uFFFD\u0041")"},
        {R"("\uD83D\n")", R"("\uFFFD\n")"},
        {R"({"\uD800": "\uDFFF"})", R"({"\uFFFD": "\uFFFD"})"},  // keys alike
        {R"(["\uD800", 1, "\uDC00"])", R"(["\uFFFD", 1, "\uFFFD"])"},
        {R"("\\\uD83D")", R"("\\\uFFFD")"},  // an escaped backslash, then an escape
        {R"("\uD83D\\uDE00")", R"("\uFFFD\\uDE00")"},
        // Left alone: pairs, other escapes, and what only looks like an escape.
        {R"("\uD83D\uDE00")", R"("\uD83D\uDE00")"},
        {R"("\ud83d\ude00")", R"("\ud83d\ude00")"},
        {R"("\u00e9\uFFFD\uD7FF\uE000")", R"("\u00e9\uFFFD\uD7FF\uE000")"},
        {R"("\\uD83D")", R"("\\uD83D")"},
        {R"("\\\\uDE00")", R"("\\\\uDE00")"},
        {R"("\"\uD83D\uDE00")", R"("\"\uD83D\uDE00")"},
        {"\"\xF0\x9F\x98\x80\"", "\"\xF0\x9F\x98\x80\""},
        // Not JSON before, not JSON after.
        {R"("\uD83")", R"("\uD83")", false},
        {R"("\uD8G0")", R"("\uD8G0")", false},
        {R"("\uD83D)", R"("\uFFFD)", false},
        {R"(\uD83D)", R"(\uFFFD)", false},
        {"\\", "\\", false},
        {R"({"key": )", R"({"key": )", false},
        {"", "", false},
    };
    for (const auto& [text, repaired, json] : cases) {
        std::string repairing = text;
        const bool changed = trellis::replace_lone_surrogate_escapes(repairing);
        EXPECT_EQ(repairing, repaired) << text;
        EXPECT_EQ(changed, text != repaired) << text;
        EXPECT_EQ(nlohmann::json::accept(repairing), json) << text;
    }
}

TEST(LoneSurrogates, TheRepairedTextParsesToTheReplacementCharacter) {
    std::string text = R"({"title": "pair \uD83D", "body": "x\uDE00y", "ok": "\uD83D\uDE00", "\uDC00": 1})";
    ASSERT_FALSE(nlohmann::json::accept(text));
    ASSERT_TRUE(trellis::replace_lone_surrogate_escapes(text));
    const auto parsed = nlohmann::json::parse(text);
    EXPECT_EQ(parsed["title"], "pair \xEF\xBF\xBD");
    EXPECT_EQ(parsed["body"], "x\xEF\xBF\xBDy");
    EXPECT_EQ(parsed["ok"], "\xF0\x9F\x98\x80");
    EXPECT_EQ(parsed["\xEF\xBF\xBD"], 1);
}

}  // namespace
