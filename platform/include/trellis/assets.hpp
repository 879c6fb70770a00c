#pragma once
// Built-in pages, stored brotli-compressed and decompressed when read.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace trellis {

using Bytes = std::vector<std::uint8_t>;

struct EmbeddedAssets {
    std::map<std::string, Bytes> pages;  // key -> brotli stream
    std::vector<std::string> global_csp_hashes;
    std::map<std::string, std::vector<std::string>> page_csp_hashes;
};

class AssetProvider {
public:
    virtual ~AssetProvider() = default;
    virtual void prepare_assets() = 0;
    virtual std::optional<Bytes> load_asset(const std::string& key) const = 0;
    virtual std::vector<std::pair<const std::string*, const Bytes*>> list_assets() const = 0;
    virtual std::vector<const std::string*> asset_csp_hashes(const std::string& key) const = 0;
};

// Serves EmbeddedAssets; lookups match keys byte for byte.
class EmbeddedAssetProvider final : public AssetProvider {
public:
    explicit EmbeddedAssetProvider(EmbeddedAssets assets) : assets_(std::move(assets)) {}
    void prepare_assets() override {}
    std::optional<Bytes> load_asset(const std::string& key) const override;
    std::vector<std::pair<const std::string*, const Bytes*>> list_assets() const override;
    std::vector<const std::string*> asset_csp_hashes(const std::string& key) const override;

private:
    EmbeddedAssets assets_;
};

// Decompresses a whole brotli stream; none when it is not complete and valid.
std::optional<Bytes> brotli_decompress(const std::uint8_t* data, std::size_t size);

}  // namespace trellis
