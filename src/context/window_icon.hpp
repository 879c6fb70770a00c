#pragma once
// The default window icon, read from the program's own icon group 32512.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "trellis/context.hpp"
#include "trellis/icon_resource.hpp"

namespace kovel {

// Why a read failed: a system code (as an HRESULT) and, for two cases, a text.
// Callers discard it; making one with a text hands both to originate_error.
struct IconFailure {
    std::int32_t code = 0;
    std::string text;
};

inline constexpr std::int32_t kHresultNotSupported = static_cast<std::int32_t>(0x80070032u);
inline constexpr std::int32_t kHresultFail = static_cast<std::int32_t>(0x80004005u);

// A system error number as an HRESULT; 0 stays 0 (no error).
std::int32_t hresult_from_system_error(std::uint32_t error);

// width x height x 4 bytes, top row first, each pixel B, G, R and the fourth
// byte as the bitmap holds it.
std::expected<std::vector<std::uint8_t>, IconFailure> read_bitmap_pixels(trellis::IconApi& api,
                                                                        trellis::BitmapHandle bitmap,
                                                                        std::uint32_t width, std::uint32_t height);

// The icon at the system's large-icon size as R, G, B, A pixels; nothing when
// any step fails.
std::optional<trellis::RgbaImage> load_default_window_icon(trellis::IconApi& api);

// The same, from the icon group built into this program.
std::optional<trellis::RgbaImage> load_default_window_icon();

}  // namespace kovel
