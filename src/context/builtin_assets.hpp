#pragma once
#include "trellis/assets.hpp"

namespace kovel {

// The built-in pages: "/index.html", the connecting page, compressed.
trellis::EmbeddedAssets builtin_assets();

}  // namespace kovel
