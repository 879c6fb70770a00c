/*
 * Turns the program's embedded icon group into an RGBA image for the default window icon.
 * load_default_window_icon() wraps the embedded bytes in a ResourceIconApi and passes it to load.
 * load sizes the icon from system metrics, loads it, reads its colour bitmap through
 * read_bitmap_pixels, fills alpha from the mask when the colour bitmap has none, and swaps blue
 * and red. Owned guards release each handle when its scope ends, and every failure becomes an
 * IconFailure that the top-level call turns into no icon.
 */
#include "context/window_icon.hpp"

#include <algorithm>
#include <cstddef>
#include <limits>
#include <new>
#include <span>
#include <utility>

// The icon group built into the program (generated from icons/icon.ico).
extern const std::uint8_t kovel_icon_group_32512[];
extern const std::size_t kovel_icon_group_32512_size;

namespace kovel {
namespace {

using trellis::IconApi;

// The side used when the system reports a non-positive icon width or height.
constexpr int kFallbackIconSide = 32;

// Both the null handle and the invalid-handle value count as no handle, so neither one is used or
// released.
bool is_real(std::uintptr_t handle) { return handle != trellis::kNoHandle && handle != trellis::kInvalidHandle; }

// Releases a real handle exactly once, on every path out of a scope.
class Owned {
public:
    using Release = bool (IconApi::*)(std::uintptr_t);
    // Stores a pointer to the IconApi member that frees this kind of handle, so one guard type
    // serves icons, bitmaps and device contexts.
    Owned(IconApi& api, Release release, std::uintptr_t handle) : api_(api), release_(release), handle_(handle) {}
    ~Owned() {
        // Skips the release for handles that are not real, so guarding an absent mask does
        // nothing.
        if (is_real(handle_)) (api_.*release_)(handle_);
    }
    // Not copyable, so two guards can never release the same handle.
    Owned(const Owned&) = delete;
    Owned& operator=(const Owned&) = delete;
    std::uintptr_t get() const { return handle_; }

private:
    IconApi& api_;
    Release release_;
    std::uintptr_t handle_;
};

// originate_error is called only when the text is non-empty.
IconFailure make_failure(IconApi& api, std::int32_t code, std::string text) {
    if (!text.empty()) api.originate_error(code, text);
    return IconFailure{code, std::move(text)};
}

// A failure that carries only the system's code.
IconFailure system_failure(IconApi& api) {
    const std::int32_t code = hresult_from_system_error(api.last_error());
    // A mapped code of 0 is replaced by kHresultFail, so a failure never carries 0.
    return IconFailure{code != 0 ? code : kHresultFail, {}};
}

std::expected<trellis::RgbaImage, IconFailure> load(IconApi& api) {
    // Falls back to kFallbackIconSide for each of the two sides separately.
    int cx = api.system_metric(trellis::IconMetric::icon_width);
    if (cx <= 0) cx = kFallbackIconSide;
    int cy = api.system_metric(trellis::IconMetric::icon_height);
    if (cy <= 0) cy = kFallbackIconSide;

    const trellis::ModuleHandle module = api.module_handle();
    if (module == trellis::kNoHandle) return std::unexpected(system_failure(api));
    const trellis::IconHandle loaded = api.load_icon(module, trellis::kApplicationIconId, cx, cy);
    if (!is_real(loaded)) return std::unexpected(system_failure(api));
    const Owned icon(api, &IconApi::destroy_icon, loaded);

    trellis::IconInfo info{};
    if (!api.icon_info(icon.get(), info)) return std::unexpected(system_failure(api));
    // Declared after the icon and before the colour bitmap: released colour, mask, icon.
    const Owned mask(api, &IconApi::delete_object, info.mask);
    // The mask guard already exists at this point, so returning here for a monochrome icon still
    // releases the mask along with the icon.
    if (!is_real(info.color))
        return std::unexpected(make_failure(api, kHresultNotSupported, "monochrome icons are not supported"));
    const Owned color(api, &IconApi::delete_object, info.color);

    // cx and cy are positive after the fallback, so these casts keep their values.
    const auto width = static_cast<std::uint32_t>(cx), height = static_cast<std::uint32_t>(cy);
    auto pixels = read_bitmap_pixels(api, color.get(), width, height);
    if (!pixels) return std::unexpected(std::move(pixels.error()));
    std::vector<std::uint8_t>& rgba = *pixels;
    const std::size_t whole = rgba.size() / 4;

    bool has_alpha = false;
    // Stops at the first pixel whose fourth byte is non-zero; the image counts as having no alpha
    // only when all of them are zero.
    for (std::size_t i = 0; i < whole && !has_alpha; ++i) has_alpha = rgba[i * 4 + 3] != 0;
    if (!has_alpha) {
        // An icon without an alpha channel: its mask says which pixels show.
        const auto mask_pixels = read_bitmap_pixels(api, mask.get(), width, height);
        if (!mask_pixels) return std::unexpected(mask_pixels.error());
        // Takes the smaller count in case the mask read returns fewer pixels.
        const std::size_t count = std::min(whole, mask_pixels->size() / 4);
        // A zero in the first byte of a mask pixel makes the pixel opaque (255); any other value
        // makes it transparent (0).
        for (std::size_t i = 0; i < count; ++i) rgba[i * 4 + 3] = (*mask_pixels)[i * 4] == 0 ? 255 : 0;
    }
    // Each pixel arrives as B, G, R, A; swapping bytes 0 and 2 gives R, G, B, A.
    for (std::size_t i = 0; i < whole; ++i) std::swap(rgba[i * 4], rgba[i * 4 + 2]);
    return trellis::RgbaImage{width, height, std::move(rgba)};
}

}  // namespace

std::int32_t hresult_from_system_error(std::uint32_t error) {
    const auto value = static_cast<std::int32_t>(error);
    // Zero, and any value whose top bit is set (negative as int32), passes through unchanged.
    if (value <= 0) return value;
    // Keeps the low 16 bits under the 0x8007 prefix: 5 becomes 0x80070005, and 0x12345 becomes
    // 0x80072345.
    return static_cast<std::int32_t>(0x80070000u | (error & 0xFFFFu));
}

std::expected<std::vector<std::uint8_t>, IconFailure> read_bitmap_pixels(IconApi& api, trellis::BitmapHandle bitmap,
                                                                        std::uint32_t width, std::uint32_t height) {
    const std::uint64_t pixel_count = std::uint64_t{width} * height;
    // Throws bad_alloc for a size whose byte count would overflow size_t, rather than letting it
    // wrap.
    if (pixel_count > std::numeric_limits<std::size_t>::max() / 4) throw std::bad_alloc();
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(pixel_count * 4));

    trellis::BitmapInfoHeader header{};
    header.size = 40;
    header.width = static_cast<std::int32_t>(width);
    header.height = static_cast<std::int32_t>(-static_cast<std::int64_t>(height));  // top row first
    header.planes = 1;
    // 32 bits per pixel with compression 0 gives the four bytes per pixel that the buffer was
    // sized for.
    header.bit_count = 32;
    header.compression = 0;

    // The DC lives for the read and is released on every return below.
    const Owned dc(api, &IconApi::delete_dc, api.create_compatible_dc());
    const int copied = api.read_bitmap_bits(dc.get(), bitmap, 0, height, pixels.data(), header);
    // Succeeds only when every row was copied, for example 32 of 32; a result of 20 of 32, or a
    // negative count, falls through to the error path.
    if (copied >= 0 && static_cast<std::uint32_t>(copied) == height) return pixels;

    const std::int32_t code = hresult_from_system_error(api.last_error());
    // A system error that maps to a negative code is returned as it is, without text.
    if (code < 0) return std::unexpected(IconFailure{code, {}});
    // Otherwise the shortfall itself is reported, for example "GetDIBits copied 20 of 32 scan
    // lines", under kHresultFail.
    std::string text =
        "GetDIBits copied " + std::to_string(copied) + " of " + std::to_string(height) + " scan lines";
    return std::unexpected(make_failure(api, kHresultFail, std::move(text)));
}

std::optional<trellis::RgbaImage> load_default_window_icon(IconApi& api) {
    auto image = load(api);
    if (!image) return std::nullopt;  // the failure is dropped: the context simply has no icon
    return std::move(*image);
}

std::optional<trellis::RgbaImage> load_default_window_icon() {
    // Maps kApplicationIconId to the embedded icon group bytes, given as its single entry.
    trellis::ResourceIconApi api(
        {{trellis::kApplicationIconId, std::span(kovel_icon_group_32512, kovel_icon_group_32512_size)}});
    return load_default_window_icon(api);
}

}  // namespace kovel
