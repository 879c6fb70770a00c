#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "context/builtin_assets.hpp"

namespace {

trellis::Bytes read_file(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    return trellis::Bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

TEST(BuiltInAssets, IndexPageDecompressesToTheShellFileExactly) {
    trellis::EmbeddedAssetProvider provider(kovel::builtin_assets());
    auto page = provider.load_asset("/index.html");
    ASSERT_TRUE(page.has_value());
    EXPECT_EQ(*page, read_file(std::string(KOVEL_SOURCE_DIR) + "/shell/index.html"));
    // Each read decompresses anew into a list of its own.
    auto again = provider.load_asset("/index.html");
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(*again, *page);
    EXPECT_NE(again->data(), page->data());
}

TEST(BuiltInAssets, EveryOtherKeyHasNoPage) {
    trellis::EmbeddedAssetProvider provider(kovel::builtin_assets());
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
    auto plain = read_file(std::string(KOVEL_SOURCE_DIR) + "/shell/index.html");
    EXPECT_LT(list[0].second->size(), plain.size());
    EXPECT_TRUE(provider.asset_csp_hashes("/index.html").empty());
    EXPECT_TRUE(provider.asset_csp_hashes("/other").empty());
}

TEST(Brotli, BrokenOrTruncatedStreamsGiveNothing) {
    auto stored = kovel::builtin_assets().pages.at("/index.html");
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

}  // namespace
