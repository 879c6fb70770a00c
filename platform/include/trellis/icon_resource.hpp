#pragma once
// Icon functions in the manner of the Windows icon API (system icon size, icon
// load from an icon group resource, icon info with colour and mask bitmaps,
// bitmap read as device-independent rows), served from icon groups held in
// memory. Objects are reached through plain handles that the caller releases,
// so code written against it keeps the same ownership duties as on Windows.
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <string_view>
#include <utility>

namespace trellis {

using ModuleHandle = std::uintptr_t;
using IconHandle = std::uintptr_t;
using BitmapHandle = std::uintptr_t;
using DcHandle = std::uintptr_t;

inline constexpr std::uintptr_t kNoHandle = 0;
inline constexpr std::uintptr_t kInvalidHandle = ~std::uintptr_t{0};

// Resource number of the standard application icon.
inline constexpr std::uint16_t kApplicationIconId = 32512;

// System error numbers, as the last error reports them.
inline constexpr std::uint32_t kErrorInvalidHandle = 6;
inline constexpr std::uint32_t kErrorInvalidData = 13;
inline constexpr std::uint32_t kErrorNotSupported = 50;
inline constexpr std::uint32_t kErrorInvalidParameter = 87;
inline constexpr std::uint32_t kErrorResourceNameNotFound = 1814;

enum class IconMetric { icon_width, icon_height };

struct IconInfo {
    bool is_icon = false;
    BitmapHandle mask = kNoHandle;   // AND mask; twice the height for a monochrome icon
    BitmapHandle color = kNoHandle;  // none for a monochrome icon
};

// The form of bitmap rows asked of read_bitmap_bits; a negative height asks
// for the top row first.
struct BitmapInfoHeader {
    std::uint32_t size = 0;
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::uint16_t planes = 0;
    std::uint16_t bit_count = 0;
    std::uint32_t compression = 0;  // 0: uncompressed RGB
    std::uint32_t size_image = 0;
    std::int32_t x_pels_per_meter = 0;
    std::int32_t y_pels_per_meter = 0;
    std::uint32_t clr_used = 0;
    std::uint32_t clr_important = 0;
};

class IconApi {
public:
    virtual ~IconApi() = default;

    virtual int system_metric(IconMetric metric) = 0;
    // The running program's own module; kNoHandle when there is none.
    virtual ModuleHandle module_handle() = 0;
    // Loads icon group `resource_id` at width x height (a side of 0 or less
    // takes the image's own size); kNoHandle on failure.
    virtual IconHandle load_icon(ModuleHandle module, std::uint16_t resource_id, int width, int height) = 0;
    // Fills `info` with new bitmaps that the caller deletes.
    virtual bool icon_info(IconHandle icon, IconInfo& info) = 0;
    virtual DcHandle create_compatible_dc() = 0;
    // Copies up to `lines` rows from `first_line` into `bits` (32 bits per
    // pixel: B, G, R and a fourth byte); answers the number of rows copied.
    virtual int read_bitmap_bits(DcHandle dc, BitmapHandle bitmap, std::uint32_t first_line, std::uint32_t lines,
                                 void* bits, const BitmapInfoHeader& header) = 0;
    virtual bool delete_dc(DcHandle dc) = 0;
    virtual bool delete_object(BitmapHandle bitmap) = 0;
    virtual bool destroy_icon(IconHandle icon) = 0;
    // The error of the last failed call on this object; 0 when none failed.
    virtual std::uint32_t last_error() = 0;
    // Hands a failure's code and text to the error-origination facility
    // (where a debugger would look); nothing is logged.
    virtual void originate_error(std::int32_t code, std::string_view text) = 0;
};

// The icon functions over icon groups (.ico file bytes) held in memory, as
// the program's resources. The caller keeps the bytes alive.
class ResourceIconApi : public IconApi {
public:
    struct Metrics {
        int icon_width = 32;
        int icon_height = 32;
    };

    explicit ResourceIconApi(std::map<std::uint16_t, std::span<const std::uint8_t>> icon_groups)
        : ResourceIconApi(std::move(icon_groups), Metrics{}) {}
    ResourceIconApi(std::map<std::uint16_t, std::span<const std::uint8_t>> icon_groups, Metrics metrics);
    ~ResourceIconApi() override;
    ResourceIconApi(const ResourceIconApi&) = delete;
    ResourceIconApi& operator=(const ResourceIconApi&) = delete;

    int system_metric(IconMetric metric) override;
    ModuleHandle module_handle() override;
    IconHandle load_icon(ModuleHandle module, std::uint16_t resource_id, int width, int height) override;
    bool icon_info(IconHandle icon, IconInfo& info) override;
    DcHandle create_compatible_dc() override;
    int read_bitmap_bits(DcHandle dc, BitmapHandle bitmap, std::uint32_t first_line, std::uint32_t lines, void* bits,
                         const BitmapInfoHeader& header) override;
    bool delete_dc(DcHandle dc) override;
    bool delete_object(BitmapHandle bitmap) override;
    bool destroy_icon(IconHandle icon) override;
    std::uint32_t last_error() override;
    void originate_error(std::int32_t code, std::string_view text) override;

    // Icons, bitmaps and device contexts handed out and not yet released.
    std::size_t live_handles() const;

private:
    struct Objects;

    bool set_error(std::uint32_t error);

    std::map<std::uint16_t, std::span<const std::uint8_t>> groups_;
    Metrics metrics_;
    std::uint32_t last_error_ = 0;
    std::unique_ptr<Objects> objects_;
};

}  // namespace trellis
