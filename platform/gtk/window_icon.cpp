/*
 * Copies an RGBA image into a pixbuf for use as a window icon, refusing empty images and size
 * mismatches.
 */
#include "window_icon.hpp"

namespace trellis::gtk {

GObjectPtr<GdkPixbuf> pixbuf_from_rgba(const RgbaImage& image) {
    // Multiplied in size_t; a 2×3 image needs exactly 24 bytes.
    const std::size_t expected = std::size_t{image.width} * image.height * 4;
    if (image.width == 0 || image.height == 0 || image.rgba.size() != expected) return nullptr;
    GBytes* pixels = g_bytes_new(image.rgba.data(), image.rgba.size());
    auto pixbuf = adopt(gdk_pixbuf_new_from_bytes(pixels, GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(image.width),
                                                  static_cast<int>(image.height), static_cast<int>(image.width * 4)));
    // The pixbuf keeps its own reference.
    g_bytes_unref(pixels);
    return pixbuf;
}

}  // namespace trellis::gtk
