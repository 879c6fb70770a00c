/*
 * Serves handle-based icon calls from icon groups held in memory and keyed by resource id.
 * load_icon decodes a group into an icon object; icon_info hands out fresh bitmap copies of that
 * icon's mask and colour; read_bitmap_bits copies rows of such a bitmap into a caller buffer,
 * given a DC from create_compatible_dc. All objects live in Objects under handles from one counter
 * until destroy_icon, delete_object or delete_dc removes them, and live_handles counts what
 * remains. A failing call returns false, zero or kNoHandle and records a code that last_error
 * reports.
 */
#include "trellis/icon_resource.hpp"

#include <algorithm>
#include <cstring>
#include <set>

#include "icon_resource_decode.hpp"

namespace trellis {

namespace {
// load_icon accepts no other module handle.
constexpr ModuleHandle kOwnModule = 0x1000;
}

struct ResourceIconApi::Objects {
    std::uintptr_t next = 0x2000;
    std::map<IconHandle, icon_detail::DecodedIcon> icons;
    std::map<BitmapHandle, icon_detail::Bitmap> bitmaps;
    std::set<DcHandle> dcs;

    // The counter advances before use, so the first handle is 0x2004; icons, bitmaps and DCs share
    // it, so a handle of one kind never names an object of another.
    std::uintptr_t take() { return next += 4; }
};

ResourceIconApi::ResourceIconApi(std::map<std::uint16_t, std::span<const std::uint8_t>> icon_groups, Metrics metrics)
    : groups_(std::move(icon_groups)), metrics_(metrics), objects_(std::make_unique<Objects>()) {}

ResourceIconApi::~ResourceIconApi() = default;

// Returns false so that a caller can return set_error(...) as its own failure result.
bool ResourceIconApi::set_error(std::uint32_t error) {
    last_error_ = error;
    return false;
}

int ResourceIconApi::system_metric(IconMetric metric) {
    // Any metric other than icon_width reports the height.
    return metric == IconMetric::icon_width ? metrics_.icon_width : metrics_.icon_height;
}

ModuleHandle ResourceIconApi::module_handle() { return kOwnModule; }

IconHandle ResourceIconApi::load_icon(ModuleHandle module, std::uint16_t resource_id, int width, int height) {
    if (module != kOwnModule) {
        set_error(kErrorInvalidHandle);
        return kNoHandle;
    }
    const auto group = groups_.find(resource_id);
    if (group == groups_.end()) {
        set_error(kErrorResourceNameNotFound);
        return kNoHandle;
    }
    auto icon = icon_detail::decode_icon_group(group->second, width, height);
    if (!icon) {
        set_error(icon.error());
        return kNoHandle;
    }
    // A handle is taken only after decoding succeeds, so failed loads leave nothing to free.
    const IconHandle handle = objects_->take();
    objects_->icons.emplace(handle, std::move(*icon));
    return handle;
}

bool ResourceIconApi::icon_info(IconHandle icon, IconInfo& info) {
    const auto found = objects_->icons.find(icon);
    if (found == objects_->icons.end()) return set_error(kErrorInvalidHandle);
    // The caller owns copies, as it does of the bitmaps the system hands out.
    info.is_icon = true;
    // Each call makes new bitmap objects; unless the caller passes each to delete_object,
    // live_handles keeps growing.
    info.mask = objects_->take();
    objects_->bitmaps.emplace(info.mask, found->second.mask);
    // A monochrome icon has no colour bitmap; its mask alone holds the AND rows and then the XOR
    // rows, at twice the height.
    info.color = kNoHandle;
    if (!found->second.monochrome) {
        info.color = objects_->take();
        objects_->bitmaps.emplace(info.color, found->second.color);
    }
    return true;
}

DcHandle ResourceIconApi::create_compatible_dc() {
    const DcHandle dc = objects_->take();
    objects_->dcs.insert(dc);
    return dc;
}

int ResourceIconApi::read_bitmap_bits(DcHandle dc, BitmapHandle bitmap, std::uint32_t first_line, std::uint32_t lines,
                                      void* bits, const BitmapInfoHeader& header) {
    const auto found = objects_->bitmaps.find(bitmap);
    if (!objects_->dcs.contains(dc) || found == objects_->bitmaps.end()) {
        set_error(kErrorInvalidHandle);
        return 0;
    }
    const icon_detail::Bitmap& source = found->second;
    // Only 32-bit, uncompressed, single-plane requests are served, and the width must equal the
    // bitmap's own; the height may differ, and its sign sets the row order.
    if (bits == nullptr || header.size < 40 || header.planes != 1 || header.bit_count != 32 ||
        header.compression != 0 || header.width <= 0 || static_cast<std::uint32_t>(header.width) != source.width ||
        header.height == 0)
        {
        set_error(kErrorInvalidParameter);
        return 0;
    }

    // Rows of the asked form that the bitmap has; a positive height counts from the bottom.
    const bool top_down = header.height < 0;
    const std::uint32_t rows = std::min<std::uint32_t>(
        static_cast<std::uint32_t>(top_down ? -static_cast<std::int64_t>(header.height) : header.height), source.height);
    // A start past the last row copies nothing and returns 0 without recording an error.
    if (first_line >= rows) return 0;
    const std::uint32_t count = std::min(lines, rows - first_line);
    auto* out = static_cast<std::uint8_t*>(bits);
    // Four bytes per pixel keeps every row a multiple of 4 bytes, so no padding is added between
    // rows.
    const std::size_t stride = std::size_t{source.width} * 4;
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::uint32_t line = first_line + i;
        const std::uint32_t y = top_down ? line : rows - 1 - line;
        std::uint8_t* row = out + stride * i;
        if (!source.monochrome) {
            std::memcpy(row, source.pixels.data() + stride * y, stride);
            continue;
        }
        // A set mask bit reads as white, a clear one as black.
        for (std::uint32_t x = 0; x < source.width; ++x) {
            const std::uint8_t v = source.pixels[std::size_t{y} * source.width + x] ? 255 : 0;
            row[x * 4] = row[x * 4 + 1] = row[x * 4 + 2] = v;
            row[x * 4 + 3] = 0;
        }
    }
    return static_cast<int>(count);
}

bool ResourceIconApi::delete_dc(DcHandle dc) {
    // If erase removed one object the call returns true; otherwise set_error records the code and
    // returns false.
    return objects_->dcs.erase(dc) == 1 || set_error(kErrorInvalidHandle);
}

bool ResourceIconApi::delete_object(BitmapHandle bitmap) {
    return objects_->bitmaps.erase(bitmap) == 1 || set_error(kErrorInvalidHandle);
}

bool ResourceIconApi::destroy_icon(IconHandle icon) {
    return objects_->icons.erase(icon) == 1 || set_error(kErrorInvalidHandle);
}

std::uint32_t ResourceIconApi::last_error() { return last_error_; }

// No debugger facility to hand it to here, and nothing is logged.
void ResourceIconApi::originate_error(std::int32_t, std::string_view) {}

std::size_t ResourceIconApi::live_handles() const {
    return objects_->icons.size() + objects_->bitmaps.size() + objects_->dcs.size();
}

}  // namespace trellis
