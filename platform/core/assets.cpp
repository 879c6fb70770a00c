/*
 * Loads embedded page assets that are stored Brotli-compressed: load_asset finds a page by key and
 * decompresses it with brotli_decompress, while list_assets and asset_csp_hashes expose the stored
 * bytes and the CSP hashes that apply to each page.
 */
#include "trellis/assets.hpp"

#include <brotli/decode.h>

#include <array>
#include <memory>

namespace trellis {

// Returns nullopt on a decoder error, on input that ends before the stream does, and on data left
// after the stream ends.
std::optional<Bytes> brotli_decompress(const std::uint8_t* data, std::size_t size) {
    std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> state(
        BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
    if (!state) return std::nullopt;
    Bytes out;
    out.reserve(size);
    // Work through 4 KiB windows of input and output.
    constexpr std::size_t kChunk = 4096;
    std::array<std::uint8_t, kChunk> buffer{};
    std::size_t offset = 0;
    BrotliDecoderResult result = BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT;
    while (true) {
        // Input is fed in chunks of at most 4096 bytes: 10000 bytes go in as 4096, 4096 and 1808.
        std::size_t in_len = std::min(kChunk, size - offset);
        const std::uint8_t* next_in = data + offset;
        std::size_t avail_in = in_len;
        // The inner loop drains decoded output through the 4 KiB buffer until the decoder stops
        // asking for more output space.
        do {
            std::uint8_t* next_out = buffer.data();
            std::size_t avail_out = buffer.size();
            result = BrotliDecoderDecompressStream(state.get(), &avail_in, &next_in, &avail_out, &next_out, nullptr);
            out.insert(out.end(), buffer.data(), next_out);
        } while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT);
        // Only the bytes the decoder consumed advance offset; unread bytes of this chunk are
        // offered again in the next pass.
        offset += in_len - avail_in;
        // Success counts only if every input byte was consumed, so trailing bytes after a complete
        // stream reject the asset.
        if (result == BROTLI_DECODER_RESULT_SUCCESS) return avail_in == 0 && offset == size ? std::optional(out) : std::nullopt;
        if (result == BROTLI_DECODER_RESULT_ERROR) return std::nullopt;
        // The decoder still wants input but none is left; empty input ends here too.
        if (offset >= size) return std::nullopt;  // stream cut short
    }
}

std::optional<Bytes> EmbeddedAssetProvider::load_asset(const std::string& key) const {
    auto it = assets_.pages.find(key);
    if (it == assets_.pages.end()) return std::nullopt;
    return brotli_decompress(it->second.data(), it->second.size());
}

// Pairs point into assets_ and hold the still-compressed bytes; they stay valid only while the
// provider and its assets are unchanged.
std::vector<std::pair<const std::string*, const Bytes*>> EmbeddedAssetProvider::list_assets() const {
    std::vector<std::pair<const std::string*, const Bytes*>> list;
    for (const auto& [key, bytes] : assets_.pages) list.emplace_back(&key, &bytes);
    return list;
}

// Global hashes come first, then any hashes for this page key.
std::vector<const std::string*> EmbeddedAssetProvider::asset_csp_hashes(const std::string& key) const {
    std::vector<const std::string*> hashes;
    for (const auto& hash : assets_.global_csp_hashes) hashes.push_back(&hash);
    if (auto it = assets_.page_csp_hashes.find(key); it != assets_.page_csp_hashes.end())
        for (const auto& hash : it->second) hashes.push_back(&hash);
    return hashes;
}

}  // namespace trellis
