#pragma once
#include "trellis/context.hpp"

namespace kovel {

inline constexpr const char* kProductName = "Kovel";
inline constexpr const char* kDeepLinkScheme = "kovel";

// Builds the application context once, on the context thread.
trellis::Result<trellis::AppContext> build_context(trellis::EmbeddedAssets assets);

}  // namespace kovel
