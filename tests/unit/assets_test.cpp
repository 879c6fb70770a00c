/*
 * Checks that the embedded bundle holds one compressed page, "/index.html", which decompresses to
 * the shell file with its placeholder replaced by the site text. It also checks that the build's
 * page tool writes that same text. fallback_in compares a page with the shell file around the
 * placeholder and parses what lies between as a JSON string. The tool tests fork and exec the tool
 * into a per-process temporary folder.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>

#include "context/builtin_assets.hpp"
#include "desktop/service_origin.hpp"

namespace {

const std::string kShellPage = std::string(KOVEL_SOURCE_DIR) + "/shell/index.html";
// The quotes belong to the placeholder, so its replacement must be one whole string literal.
constexpr std::string_view kPlaceholder = "\"@KOVEL_SITE@\"";

trellis::Bytes read_file(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    return trellis::Bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

std::string text(const trellis::Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

// The page must be the shell file with its placeholder replaced by one
// JavaScript string literal; answers that literal's value.
std::string fallback_in(const std::string& page) {
    const std::string shell = text(read_file(kShellPage));
    const auto at = shell.find(kPlaceholder);
    if (at == std::string::npos) throw std::runtime_error("the shell page has no placeholder");
    const std::string before = shell.substr(0, at), after = shell.substr(at + kPlaceholder.size());
    // The size check comes first, so the shell's head and tail cannot overlap in the page and the
    // literal's length cannot go negative.
    if (page.size() < before.size() + after.size() || !page.starts_with(before) || !page.ends_with(after))
        throw std::runtime_error("the page differs from the shell file outside the fallback");
    const std::string literal = page.substr(before.size(), page.size() - before.size() - after.size());
    // No "<" either, so the literal cannot end the script element.
    if (literal.find('<') != std::string::npos) throw std::runtime_error("a bare < in " + literal);
    // A JSON string literal is also a valid JavaScript one. nlohmann::json::parse throws on
    // anything else, which fails the test.
    auto value = nlohmann::json::parse(literal);
    if (!value.is_string()) throw std::runtime_error("not a string literal: " + literal);
    return value.get<std::string>();
}

TEST(BuiltInAssets, IndexPageIsTheShellFileWithTheBuildsSiteTextAsFallback) {
    trellis::EmbeddedAssetProvider provider(kovel::builtin_assets());
    auto page = provider.load_asset("/index.html");
    ASSERT_TRUE(page.has_value());
    EXPECT_EQ(fallback_in(text(*page)), kovel::site_text(kovel::app_url()));
    // Each read decompresses anew into a list of its own.
    auto again = provider.load_asset("/index.html");
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(*again, *page);
    // Different buffers show that the two loads share no storage.
    EXPECT_NE(again->data(), page->data());
}

TEST(BuiltInAssets, EveryOtherKeyHasNoPage) {
    trellis::EmbeddedAssetProvider provider(kovel::builtin_assets());
    // The lookup key must match exactly. Missing or doubled slashes, other case or a trailing
    // slash all miss, as does a string of length 13 that keeps an embedded NUL.
    for (const std::string& key : {std::string("index.html"), std::string("/index.htm"), std::string("/INDEX.HTML"),
                                   std::string("/index.html/"), std::string(), std::string("/"),
                                   std::string("//index.html"), std::string("/index.html\0x", 13)})
        EXPECT_FALSE(provider.load_asset(key).has_value()) << key;
}

TEST(BuiltInAssets, ListsOneCompressedEntryAndNoCspHashes) {
    trellis::EmbeddedAssetProvider provider(kovel::builtin_assets());
    auto list = provider.list_assets();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(*list[0].first, "/index.html");
    auto plain = read_file(kShellPage);
    // The stored entry must be smaller than the plain shell file.
    EXPECT_LT(list[0].second->size(), plain.size());
    EXPECT_TRUE(provider.asset_csp_hashes("/index.html").empty());
    EXPECT_TRUE(provider.asset_csp_hashes("/other").empty());
}

TEST(Brotli, BrokenOrTruncatedStreamsGiveNothing) {
    auto stored = kovel::builtin_assets().pages.at("/index.html");
    // A stream cut by one byte, an empty input and one extra trailing byte must each decode to
    // nothing. A flipped byte mid-stream may still decode, but never to the original page.
    EXPECT_FALSE(trellis::brotli_decompress(stored.data(), stored.size() - 1).has_value());
    EXPECT_FALSE(trellis::brotli_decompress(stored.data(), 0).has_value());
    auto extra = stored;
    extra.push_back(0);
    EXPECT_FALSE(trellis::brotli_decompress(extra.data(), extra.size()).has_value());
    auto garbage = stored;
    garbage[garbage.size() / 2] ^= 0xff;
    auto broken = trellis::brotli_decompress(garbage.data(), garbage.size());
    EXPECT_TRUE(!broken.has_value() || *broken != *trellis::brotli_decompress(stored.data(), stored.size()));
}

struct ToolRun {
    int status = -1;
    std::string page, errors;
};

// Runs the build's page tool on the shell page, as the build does.
ToolRun run_page_tool(const std::string& origin) {
    // The process id keeps parallel runs apart, and removing the output first stops a stale page
    // from passing.
    const auto dir = std::filesystem::temp_directory_path() / ("page-origin-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const std::string out = (dir / "index.html").string(), err = (dir / "errors").string();
    std::filesystem::remove(out);
    const pid_t child = ::fork();
    // In the child, stderr goes to the errors file. Exit code 127 follows a failed redirect or
    // exec, so the parent sees a failure.
    if (child == 0) {
        if (std::freopen(err.c_str(), "w", stderr) == nullptr) ::_exit(127);
        ::execl(KOVEL_PAGE_ORIGIN_TOOL, KOVEL_PAGE_ORIGIN_TOOL, origin.c_str(), kShellPage.c_str(), out.c_str(),
                static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ToolRun run;
    ::waitpid(child, &run.status, 0);
    if (std::filesystem::exists(out)) run.page = text(read_file(out));
    run.errors = text(read_file(err));
    std::filesystem::remove_all(dir);
    return run;
}

TEST(PageOriginTool, WritesTheSiteTextAsTheParserSerializesIt) {
    // Expected texts follow URL serialization: scheme and host lowercased, a scheme's own default
    // port dropped but 443 kept on http, trailing slashes removed and non-ASCII hosts written as
    // punycode. The last origin keeps its quote and "</script>", so fallback_in only passes if the
    // tool escapes the "<".
    const std::pair<std::string, std::string> cases[] = {
        {"HTTPS://Example.COM:443/", "https://example.com"},
        {"HTTP://Example.COM:443/", "http://example.com:443"},
        {"http://127.0.0.1:47623///", "http://127.0.0.1:47623"},
        {"https://kovel.example/base/", "https://kovel.example/base"},
        {"https://k\u00F6vel.example", "https://xn--kvel-5qa.example"},
        {"kovel:\"</script>\\", "kovel:\"</script>\\"},
    };
    for (const auto& [origin, site] : cases) {
        auto run = run_page_tool(origin);
        ASSERT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0) << origin << ": " << run.errors;
        EXPECT_EQ(fallback_in(run.page), site) << origin;
    }
}

// A bare host is not a URL: the tool must exit with 1, print the prefixed message and write no
// page.
TEST(PageOriginTool, FailsTheBuildOnAnOriginThatIsNotAUrl) {
    auto run = run_page_tool("kovel.example");
    EXPECT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 1);
    EXPECT_TRUE(run.errors.starts_with("KOVEL_URL must be a URL: ")) << run.errors;
    EXPECT_TRUE(run.page.empty());
}

}  // namespace
