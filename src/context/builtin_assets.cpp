/*
 * Copies the compressed connecting page, linked in as a byte array, into the embedded assets under
 * "/index.html", the only page it adds.
 */
#include "context/builtin_assets.hpp"

extern const std::uint8_t kovel_connecting_page_br[];
extern const std::size_t kovel_connecting_page_br_size;

namespace kovel {

trellis::EmbeddedAssets builtin_assets() {
    trellis::EmbeddedAssets assets;
    assets.pages.emplace("/index.html", trellis::Bytes(kovel_connecting_page_br,
                                                       kovel_connecting_page_br + kovel_connecting_page_br_size));
    return assets;
}

}  // namespace kovel
