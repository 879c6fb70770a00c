/*
 * Checks the URL parser against a JSON file of conformance cases, then tests the form-pair reader,
 * the form encoder, query editing, the component accessors and the default ports with small fixed
 * tables. For each conformance case, check_case parses the base when one is given, parses the
 * input against it, and reads the fields the case names back through field() as text. check_case
 * joins every mismatch of one case into one message. The test then reports each failing case
 * separately instead of stopping at the first.
 */
#include "trellis/url.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

using namespace trellis;

namespace {

// The URL API's view of a parsed URL, as the conformance data spells it.
std::string field(const ParsedUrl& url, const std::string& name) {
    // The host and port are computed up front because both hostname and host use them. A missing
    // port becomes an empty string, so host gets no colon: example.com with port 8443 gives
    // example.com:8443, and without a port just example.com.
    auto host = url.host().value_or("");
    auto port = url.port() ? std::to_string(*url.port()) : std::string();
    if (name == "href") return url.href();
    // The scheme is held without its colon, so https is reported as https:.
    if (name == "protocol") return std::string(url.scheme()) + ":";
    if (name == "username") return std::string(url.username());
    if (name == "password") return std::string(url.password());
    if (name == "hostname") return std::string(host);
    if (name == "host") return std::string(host) + (port.empty() ? "" : ":" + port);
    if (name == "port") return port;
    if (name == "pathname") return std::string(url.path());
    if (name == "search") {
        auto query = url.query().value_or("");
        // A missing query and an empty query both give an empty search, so a bare trailing ? is
        // reported as no search at all.
        return query.empty() ? "" : "?" + std::string(query);
    }
    if (name == "hash") {
        auto fragment = url.fragment().value_or("");
        return fragment.empty() ? "" : "#" + std::string(fragment);
    }
    if (name == "origin") return url.origin();
    if (name == "searchParams") {
        // Reading the query as form pairs and writing them back.
        std::string_view rest = url.query().value_or("");
        std::string out;
        // Each call advances rest past one pair, so the loop ends once next_form_pair reports
        // nothing left. Re-encoding normalises the text, so a+b=c comes back as a+b=c but a%20b
        // comes back as a+b.
        while (auto pair = next_form_pair(rest)) {
            if (!out.empty()) out += '&';
            out += form_urlencode(pair->name) + "=" + form_urlencode(pair->value);
        }
        return out;
    }
    // An unknown name gives text that matches no expected value, so a misspelt field in the list
    // shows up as a failure.
    return "<unknown field " + name + ">";
}

// Answers why a case fails, or an empty text when it passes.
std::string check_case(const nlohmann::json& test) {
    const std::string input = test.at("input");
    std::optional<ParsedUrl> base;
    // In the data, base is either a string or null. Only a string base is parsed.
    if (test.at("base").is_string()) {
        auto parsed = parse_url(test.at("base").get<std::string>());
        if (parsed) base = *parsed;
    }
    // A base that is given but does not parse makes the case fail without parsing the input at
    // all. A case that expects failure then passes, and any other case reports the base.
    bool base_failed = test.at("base").is_string() && !base;
    auto url = base_failed ? Result<ParsedUrl>(fail("base")) : parse_url(input, base ? &*base : nullptr);

    // A case marked failure passes only when parsing gave no URL. Any parsed URL is reported by
    // its href.
    if (test.value("failure", false)) return url ? "parsed to " + url->href() + ", expected failure" : "";
    if (!url) return base_failed ? "base failed to parse" : "failed: " + url.error().message;
    std::string problems;
    // Only the fields present in the case are compared, and this order sets the order of the
    // reported mismatches.
    for (const char* name : {"href", "protocol", "username", "password", "host", "hostname", "port", "pathname",
                             "search", "hash", "origin", "searchParams"}) {
        if (!test.contains(name)) continue;
        std::string expected = test.at(name);
        std::string actual = field(*url, name);
        // Each mismatch starts with a space, so several of them read as one line, such as  port=""
        // (want "8080").
        if (actual != expected) problems += std::string(" ") + name + "=\"" + actual + "\" (want \"" + expected + "\")";
    }
    return problems;
}

}  // namespace

TEST(UrlConformance, EveryCaseOfTheWebPlatformTestData) {
    std::ifstream file(std::string(KOVEL_TEST_DATA_DIR) + "/urltestdata.json");
    ASSERT_TRUE(file) << "urltestdata.json not found";
    auto data = nlohmann::json::parse(file);

    int cases = 0;
    std::vector<std::string> failures;
    for (const auto& test : data) {
        // Entries that are not objects are skipped and not counted.
        if (!test.is_object()) continue;  // comment lines
        ++cases;
        std::string why = check_case(test);
        if (!why.empty()) {
            std::string base = test.at("base").is_string() ? test.at("base").get<std::string>() : "null";
            failures.push_back("<" + test.at("input").get<std::string>() + "> base <" + base + ">: " + why);
        }
    }
    // The pass count is printed even when every case passes, so the conformance level shows in the
    // test output.
    std::cout << "URL conformance: " << cases - static_cast<int>(failures.size()) << "/" << cases
              << " cases pass\n";
    // One failure is recorded per case, so every failing case is listed in a single run.
    for (const auto& failure : failures) ADD_FAILURE() << failure;
    // This keeps an empty data file from passing with no cases checked.
    EXPECT_GT(cases, 0);
}

// The table covers these rules: empty pieces between & are skipped, and a name without = gets an
// empty value. Only the first = splits a pair, and + becomes a space. A malformed percent escape
// stays as written. Undecodable UTF-8 becomes U+FFFD: %FF%C3 gives two replacements, while the
// truncated %E2%82 gives only one.
TEST(FormPairs, ReadsPairsAsTheFormEncodingDefines) {
    struct Case {
        const char* text;
        std::vector<std::pair<std::string, std::string>> pairs;
    };
    const Case cases[] = {
        {"", {}},
        {"&&", {}},
        {"a=1&&b=2", {{"a", "1"}, {"b", "2"}}},
        {"a", {{"a", ""}}},
        {"=x&a==b", {{"", "x"}, {"a", "=b"}}},
        {"a+b=c+d%2B", {{"a b", "c d+"}}},
        {"%41%zz%4=%C3%A9", {{"A%zz%4", "\xC3\xA9"}}},
        {"x=%FF%C3&y=%E2%82", {{"x", "\xEF\xBF\xBD\xEF\xBF\xBD"}, {"y", "\xEF\xBF\xBD"}}},
    };
    for (const auto& c : cases) {
        std::string_view rest = c.text;
        std::vector<std::pair<std::string, std::string>> pairs;
        while (auto pair = next_form_pair(rest)) pairs.emplace_back(pair->name, pair->value);
        EXPECT_EQ(pairs, c.pairs) << c.text;
        // Every case must consume the whole text.
        EXPECT_TRUE(rest.empty()) << c.text;
    }
}

TEST(FormPairs, MovesPastOnePairAtATime) {
    std::string_view rest = "a=1&b=2";
    auto first = next_form_pair(rest);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->name, "a");
    // After one pair, rest holds what follows the & separator.
    EXPECT_EQ(rest, "b=2");
}

TEST(FormUrlencode, KeepsOnlyAlphanumericsAndAFewMarks) {
    // Only ASCII letters, digits and *-._ pass through unchanged. A space becomes +, and every
    // other byte, including non-ASCII and NUL, becomes %XX with uppercase hex.
    EXPECT_EQ(form_urlencode("aZ09*-._"), "aZ09*-._");
    EXPECT_EQ(form_urlencode("a b"), "a+b");
    EXPECT_EQ(form_urlencode("~!'()+&=%/?#"), "%7E%21%27%28%29%2B%26%3D%25%2F%3F%23");
    EXPECT_EQ(form_urlencode("\xC3\xA9\xFF"), "%C3%A9%FF");
    // The length is given explicitly so the leading NUL byte is kept.
    EXPECT_EQ(form_urlencode(std::string_view("\0\x7F", 2)), "%00%7F");
}

// The edit is begun, appended to and ended in that order. A missing query is created before the
// fragment, and an existing query gets & before the new pairs. An empty ? gets no leading &, and
// an edit with no pairs still leaves an empty ?.
TEST(QueryEdit, AppendsPairsAndKeepsTheFragment) {
    struct Case {
        const char* url;
        std::vector<std::pair<const char*, const char*>> pairs;
        const char* expected;
    };
    const Case cases[] = {
        {"https://example.com/cb#frag", {{"state", "a b"}}, "https://example.com/cb?state=a+b#frag"},
        {"https://example.com/cb?code=1#frag", {{"state", "x&y"}}, "https://example.com/cb?code=1&state=x%26y#frag"},
        {"https://example.com/cb?", {{"a", "1"}, {"b", "2"}}, "https://example.com/cb?a=1&b=2"},
        {"https://example.com/cb#f", {}, "https://example.com/cb?#f"},
        {"app:cb?q#f", {{"k", "\xC3\xA9"}}, "app:cb?q&k=%C3%A9#f"},
    };
    for (const auto& c : cases) {
        auto url = parse_url(c.url);
        ASSERT_TRUE(url) << c.url;
        QueryEdit edit = begin_query_edit(*url);
        for (auto [name, value] : c.pairs) append_query_pair(edit, name, value);
        end_query_edit(edit);
        EXPECT_EQ(url->href(), c.expected);
        // The edited href must parse back to an equal URL, so the editing must leave the text in
        // the same form the parser would produce.
        auto reparsed = parse_url(url->href());
        ASSERT_TRUE(reparsed);
        EXPECT_EQ(*reparsed, *url) << "the edited URL reads back the same";
    }
}

TEST(ParsedUrl, SetQueryEncodesAndRemoves) {
    auto url = parse_url("https://example.com/p#f");
    ASSERT_TRUE(url);
    url->set_query("a b'\"");
    // Unlike form encoding, set_query writes a space as %20 rather than +, and also escapes ' and
    // ".
    EXPECT_EQ(url->href(), "https://example.com/p?a%20b%27%22#f");
    url->set_query(std::nullopt);
    // Setting no query removes the ? as well and keeps the path and fragment.
    EXPECT_EQ(url->href(), "https://example.com/p#f");
    EXPECT_EQ(url->path(), "/p");
}

TEST(ParsedUrl, ComponentsOfAParsedUrl) {
    auto base = parse_url("https://user:pw@example.com:8443/a/b?q#f");
    ASSERT_TRUE(base);
    // Resolving ../c against /a/b climbs to /c. The query is replaced, the fragment is dropped,
    // and the user info and port are kept.
    auto url = parse_url("../c?x=1", &*base);
    ASSERT_TRUE(url);
    EXPECT_EQ(url->href(), "https://user:pw@example.com:8443/c?x=1");
    EXPECT_EQ(url->username(), "user");
    EXPECT_EQ(url->password(), "pw");
    EXPECT_EQ(url_host_text(*url), "example.com");
    EXPECT_EQ(url->port(), 8443);
    EXPECT_EQ(url_path_text(*url), "/c");
    EXPECT_EQ(url_query_text(*url), "x=1");
    EXPECT_FALSE(url->fragment());
    EXPECT_TRUE(url->is_special());
    EXPECT_FALSE(url->has_opaque_path());
    // The origin leaves out the user info but keeps 8443, because that is not the scheme's default
    // port.
    EXPECT_EQ(url->origin(), "https://example.com:8443");

    EXPECT_FALSE(parse_url("no scheme"));
    // A space inside the host makes the parse fail.
    EXPECT_FALSE(parse_url("http://exa mple.com/"));
}

TEST(SchemeDefaultPort, KnowsTheSpecialSchemes) {
    // Only the special schemes that have a port get a default. file has none, and neither does a
    // scheme outside the special set, such as gopher.
    EXPECT_EQ(scheme_default_port("http"), 80);
    EXPECT_EQ(scheme_default_port("https"), 443);
    EXPECT_EQ(scheme_default_port("ws"), 80);
    EXPECT_EQ(scheme_default_port("wss"), 443);
    EXPECT_EQ(scheme_default_port("ftp"), 21);
    EXPECT_FALSE(scheme_default_port("file"));
    EXPECT_FALSE(scheme_default_port("gopher"));
}
