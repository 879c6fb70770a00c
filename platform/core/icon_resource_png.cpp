/*
 * Decodes one PNG image with libpng's simplified API into a Bitmap with rows top first and BGRA
 * pixels, refusing images with a zero side or a side over kMaxIconSide.
 */
#include <png.h>

#include "icon_resource_decode.hpp"
#include "trellis/icon_resource.hpp"

namespace trellis::icon_detail {

std::expected<Bitmap, std::uint32_t> decode_png(std::span<const std::uint8_t> data) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    // This step reads only the header, which fills in the width and height checked next.
    if (!png_image_begin_read_from_memory(&image, data.data(), data.size())) return std::unexpected(kErrorInvalidData);
    if (image.width == 0 || image.height == 0 || image.width > kMaxIconSide || image.height > kMaxIconSide) {
        // The header read has succeeded, so the image is released on this early return.
        png_image_free(&image);
        return std::unexpected(kErrorInvalidData);
    }
    // 8-bit sRGB with straight (not premultiplied) alpha, in the bitmap's byte order.
    image.format = PNG_FORMAT_BGRA;
    // PNG_IMAGE_SIZE depends on the format just set, which gives 4 bytes per pixel, so the buffer
    // is sized only after the format is chosen.
    Bitmap bitmap{image.width, image.height, false, std::vector<std::uint8_t>(PNG_IMAGE_SIZE(image))};
    if (!png_image_finish_read(&image, nullptr, bitmap.pixels.data(), 0, nullptr)) {
        png_image_free(&image);
        return std::unexpected(kErrorInvalidData);
    }
    return bitmap;
}

}  // namespace trellis::icon_detail
