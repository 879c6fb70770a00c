#pragma once
// Reading icon groups (.ico bytes): choosing an image, decoding it (PNG or
// DIB with its AND mask) and fitting it to the asked size.
#include <cstdint>
#include <expected>
#include <span>
#include <vector>

namespace trellis::icon_detail {

// Rows top first. A colour bitmap holds B, G, R, A per pixel; a monochrome
// bitmap holds one byte per pixel, 0 or 1.
struct Bitmap {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool monochrome = false;
    std::vector<std::uint8_t> pixels;
};

struct DecodedIcon {
    bool monochrome = false;
    Bitmap color;  // empty for a monochrome icon
    Bitmap mask;   // 1 = transparent; AND rows then XOR rows for a monochrome icon
};

// Largest side accepted for an image or an asked size.
inline constexpr std::uint32_t kMaxIconSide = 1024;

// Picks the image of `group` that suits width x height and decodes it at
// that size (a side of 0 or less keeps the image's own). Fails with a
// system error number.
std::expected<DecodedIcon, std::uint32_t> decode_icon_group(std::span<const std::uint8_t> group, int width,
                                                            int height);

// Decodes one PNG image into a colour bitmap; kErrorInvalidData when it is not one.
std::expected<Bitmap, std::uint32_t> decode_png(std::span<const std::uint8_t> data);

}  // namespace trellis::icon_detail
