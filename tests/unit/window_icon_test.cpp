// The default window icon: from the built-in icon group, and from small icon
// groups made here that take the other roads (mask alpha, monochrome, missing
// group, short bitmap reads).
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "context/window_icon.hpp"
#include "trellis/icon_resource.hpp"

// These are the bytes and byte count of the built-in icon group, which built_in_group wraps as a
// span.
extern const std::uint8_t kovel_icon_group_32512[];
extern const std::size_t kovel_icon_group_32512_size;

namespace {

using Bytes = std::vector<std::uint8_t>;
using trellis::kApplicationIconId;

// The value is written little-endian, low byte first, so 0x1234 becomes 34 12.
void put16(Bytes& b, std::uint32_t v) {
    b.push_back(static_cast<std::uint8_t>(v));
    b.push_back(static_cast<std::uint8_t>(v >> 8));
}
// The two halves are written low half first, so 0x00112233 becomes 33 22 11 00.
void put32(Bytes& b, std::uint32_t v) {
    put16(b, v & 0xFFFF);
    put16(b, v >> 16);
}

// One icon image as a DIB: XOR rows then AND rows, both bottom row first.
// `value` gives 0xAARRGGBB for 24 and 32 bits, a palette index below that.
Bytes dib(std::uint32_t w, std::uint32_t h, std::uint16_t bpp, const std::function<std::uint32_t(std::uint32_t, std::uint32_t)>& value,
          const std::function<bool(std::uint32_t, std::uint32_t)>& transparent, const std::vector<std::uint32_t>& palette = {}) {
    Bytes b;
    // The header size is 40, followed by the width. The height is doubled because it counts the
    // colour rows and the mask rows together.
    for (std::uint32_t v : {40u, w, 2 * h}) put32(b, v);
    put16(b, 1);
    put16(b, bpp);
    // Compression, image size and both resolutions are left at zero, and the colour count is the
    // palette size, so a depth below 24 reads its colours from the palette entries that follow.
    for (std::uint32_t v : {0u, 0u, 0u, 0u, static_cast<std::uint32_t>(palette.size()), 0u}) put32(b, v);
    for (std::uint32_t c : palette) put32(b, c);
    // Each row is padded up to a multiple of 32 bits. At w=32 and bpp=24, that is (768+31)/32*4 =
    // 96 bytes, and the one-bit mask row is (32+31)/32*4 = 4 bytes.
    const std::size_t xor_stride = (w * bpp + 31) / 32 * 4, and_stride = (w + 31) / 32 * 4;
    // y runs from h-1 down to 0, so the bottom row is written first. Writing y-- > 0 stops at zero
    // without wrapping the unsigned counter.
    for (std::uint32_t y = h; y-- > 0;) {
        Bytes row(xor_stride);
        for (std::uint32_t x = 0; x < w; ++x) {
            const std::uint32_t v = value(x, y);
            if (bpp >= 24) {
                // The bytes go in low byte first, so 0xAARRGGBB lands in memory as B, G, R, A. At
                // 24 bits the alpha byte is dropped.
                for (std::uint32_t k = 0; k < bpp / 8u; ++k) row[x * (bpp / 8u) + k] = static_cast<std::uint8_t>(v >> (8 * k));
            } else {
                const std::uint32_t per_byte = 8 / bpp;
                // The leftmost pixel takes the high bits of its byte. At bpp=1, x=0 shifts by 7
                // and x=9 goes into byte 1 with a shift of 6. At bpp=8 the shift is always 0.
                row[x / per_byte] |= static_cast<std::uint8_t>(v << ((per_byte - 1 - x % per_byte) * bpp));
            }
        }
        b.insert(b.end(), row.begin(), row.end());
    }
    for (std::uint32_t y = h; y-- > 0;) {
        Bytes row(and_stride);
        for (std::uint32_t x = 0; x < w; ++x)
            if (transparent(x, y)) row[x / 8] |= static_cast<std::uint8_t>(0x80 >> (x % 8));
        b.insert(b.end(), row.begin(), row.end());
    }
    return b;
}

// This is one image of a group. side is written as both its width and height byte.
struct IcoImage {
    std::uint8_t side;
    std::uint16_t bpp;
    Bytes data;
};

Bytes ico(const std::vector<IcoImage>& images) {
    Bytes b;
    // The group header is a reserved 0, then type 1, then the image count.
    for (std::uint32_t v : {0u, 1u, static_cast<std::uint32_t>(images.size())}) put16(b, v);
    // Image data starts after the 6-byte header and one 16-byte entry per image, so with two
    // images the first one starts at 38.
    std::uint32_t offset = static_cast<std::uint32_t>(6 + 16 * images.size());
    for (const IcoImage& image : images) {
        // Each entry holds the width, height, a colour count of 0 and a reserved 0, followed by
        // planes, depth, data size and offset.
        b.insert(b.end(), {image.side, image.side, 0, 0});
        put16(b, 1);
        put16(b, image.bpp);
        put32(b, static_cast<std::uint32_t>(image.data.size()));
        put32(b, offset);
        offset += static_cast<std::uint32_t>(image.data.size());
    }
    for (const IcoImage& image : images) b.insert(b.end(), image.data.begin(), image.data.end());
    return b;
}

// This is a shorthand for a group holding a single image.
Bytes ico(std::uint8_t side, std::uint16_t bpp, const Bytes& image) { return ico({{side, bpp, image}}); }

std::span<const std::uint8_t> built_in_group() { return {kovel_icon_group_32512, kovel_icon_group_32512_size}; }

// The icon functions with a record of what was asked of them, and optional
// short bitmap reads.
class RecordingApi : public trellis::ResourceIconApi {
public:
    RecordingApi(std::map<std::uint16_t, std::span<const std::uint8_t>> groups, Metrics metrics = {})
        : ResourceIconApi(std::move(groups), metrics) {}

    // Each read is counted. On the read whose number equals short_read, one line fewer is reported
    // and last_error switches to short_read_error. Counting starts at 1, so a short_read of 0
    // never matches.
    int read_bitmap_bits(trellis::DcHandle dc, trellis::BitmapHandle bitmap, std::uint32_t first, std::uint32_t lines,
                         void* bits, const trellis::BitmapInfoHeader& header) override {
        ++reads;
        const int copied = ResourceIconApi::read_bitmap_bits(dc, bitmap, first, lines, bits, header);
        if (reads != short_read) return copied;
        error_override = short_read_error;
        return copied - 1;
    }
    // Releases go through track, which counts every release the base reports as failed.
    bool delete_dc(trellis::DcHandle dc) override { return track(ResourceIconApi::delete_dc(dc)); }
    bool delete_object(trellis::BitmapHandle b) override { return track(ResourceIconApi::delete_object(b)); }
    bool destroy_icon(trellis::IconHandle icon) override { return track(ResourceIconApi::destroy_icon(icon)); }
    // After a swap, the optional holds the real handle and the caller sees the replacement. A real
    // handle other than kNoHandle is released here, so all_released_once still holds.
    bool icon_info(trellis::IconHandle icon, trellis::IconInfo& info) override {
        const bool ok = ResourceIconApi::icon_info(icon, info);
        if (ok && replace_color) std::swap(info.color, *replace_color);
        if (ok && replace_mask) std::swap(info.mask, *replace_mask);
        // The bitmaps swapped out are not the caller's to release.
        for (auto* taken : {&replace_color, &replace_mask})
            if (*taken && **taken != trellis::kNoHandle) ResourceIconApi::delete_object(**taken);
        return ok;
    }
    // Once a short read sets the override, it stays in effect for the rest of this object's life.
    std::uint32_t last_error() override { return error_override ? *error_override : ResourceIconApi::last_error(); }
    // Errors are recorded in order and not passed on, so tests can check their code and text.
    void originate_error(std::int32_t code, std::string_view text) override {
        originated.emplace_back(code, std::string(text));
    }

    // Every handle handed out was released, none twice.
    bool all_released_once() const { return live_handles() == 0 && bad_releases == 0; }

    // reads counts the calls to read_bitmap_bits.
    int reads = 0;
    int short_read = 0;  // which read comes back one line short (0: none)
    std::uint32_t short_read_error = 0;
    std::optional<std::uint32_t> error_override;
    std::optional<trellis::BitmapHandle> replace_color, replace_mask;  // handed out instead of the real ones
    int bad_releases = 0;
    // Each entry holds the code and text of one originated error.
    std::vector<std::pair<std::int32_t, std::string>> originated;

private:
    bool track(bool released) {
        bad_releases += !released;
        return released;
    }
};

std::uint8_t alpha_at(const trellis::RgbaImage& image, std::uint32_t x, std::uint32_t y) {
    // Pixels are stored row by row with the top row first, four bytes each, and alpha at offset 3.
    // For (3,2) in a 32-wide image, that is (2*32+3)*4+3 = 271.
    return image.rgba[(std::size_t{y} * image.width + x) * 4 + 3];
}

// A 32 x 32 image with no alpha at all; the mask leaves the left half transparent.
Bytes no_alpha_group(std::uint16_t bpp) {
    auto transparent = [](std::uint32_t x, std::uint32_t) { return x < 16; };
    // At 8 bits, every pixel uses palette index 1, which is the same blue, so all three depths
    // give the same colours.
    if (bpp == 8) return ico(32, 8, dib(32, 32, 8, [](auto, auto) { return 1u; }, transparent, {0x000000, 0x2C7AFD}));
    return ico(32, bpp, dib(32, 32, bpp, [](auto, auto) { return 0x002C7AFDu; }, transparent));
}

TEST(WindowIcon, BuiltInIconLoadsAt32WithAlphaFromColourBitmap) {
    const auto image = kovel::load_default_window_icon();
    ASSERT_TRUE(image.has_value());
    EXPECT_EQ(image->width, 32u);
    EXPECT_EQ(image->height, 32u);
    // 32 by 32 pixels at 4 bytes each gives 4096 bytes.
    ASSERT_EQ(image->rgba.size(), 4096u);

    // The group loaded through the recording API must give the same bytes as the default load.
    RecordingApi api({{kApplicationIconId, built_in_group()}});
    const auto same = kovel::load_default_window_icon(api);
    ASSERT_TRUE(same.has_value());
    EXPECT_EQ(same->rgba, image->rgba);
    EXPECT_EQ(api.reads, 1) << "the mask is read only when the colour bitmap has no alpha";
    EXPECT_TRUE(api.all_released_once());

    // The logo's blue in R, G, B order where it is opaque.
    const std::size_t centre = (std::size_t{6} * 32 + 16) * 4;  // the head's centre
    // Row 6, column 16, at four bytes per pixel.
    EXPECT_EQ(image->rgba[centre + 0], 0x2C);
    EXPECT_EQ(image->rgba[centre + 1], 0x7A);
    EXPECT_EQ(image->rgba[centre + 2], 0xFD);
    EXPECT_EQ(image->rgba[centre + 3], 255);
}

TEST(WindowIcon, EveryImageOfTheBuiltInGroupHasTransparentAndPartlyTransparentPixels) {
    for (int side : {16, 24, 32, 48, 64, 256}) {
        SCOPED_TRACE(side);
        // The metrics ask for each side in turn, and the output buffer must match that side.
        RecordingApi api({{kApplicationIconId, built_in_group()}}, {side, side});
        const auto image = kovel::load_default_window_icon(api);
        ASSERT_TRUE(image.has_value());
        ASSERT_EQ(image->rgba.size(), std::size_t(side) * side * 4);
        bool clear = false, partial = false;
        // Starting at 3 and stepping by 4 visits only the alpha bytes.
        for (std::size_t i = 3; i < image->rgba.size(); i += 4) {
            clear |= image->rgba[i] == 0;
            partial |= image->rgba[i] > 0 && image->rgba[i] < 255;
        }
        EXPECT_TRUE(clear);
        EXPECT_TRUE(partial);
        EXPECT_EQ(api.reads, 1);
    }
}

TEST(WindowIcon, SideOfZeroOrLessTakes32AndTheOtherKeepsItsValue) {
    struct Case {
        int cx, cy;
        std::uint32_t width, height;
    };
    // Each axis that is zero or less falls back to 32 on its own: 0x48 gives 32x48, and -7x16
    // gives 32x16.
    for (const Case& c : {Case{0, 48, 32, 48}, Case{48, -1, 48, 32}, Case{0, 0, 32, 32}, Case{-7, 16, 32, 16},
                          Case{24, 24, 24, 24}}) {
        SCOPED_TRACE(std::to_string(c.cx) + "x" + std::to_string(c.cy));
        RecordingApi api({{kApplicationIconId, built_in_group()}}, {c.cx, c.cy});
        const auto image = kovel::load_default_window_icon(api);
        ASSERT_TRUE(image.has_value());
        EXPECT_EQ(image->width, c.width);
        EXPECT_EQ(image->height, c.height);
        EXPECT_EQ(image->rgba.size(), std::size_t{c.width} * c.height * 4);
        EXPECT_TRUE(api.all_released_once());
    }
}

TEST(WindowIcon, AllZeroAlphaTakesAlphaFromTheMask) {
    for (const std::uint16_t bpp : std::array<std::uint16_t, 3>{32, 24, 8}) {
        SCOPED_TRACE(bpp);
        const Bytes group = no_alpha_group(bpp);
        RecordingApi api({{kApplicationIconId, group}});
        const auto image = kovel::load_default_window_icon(api);
        ASSERT_TRUE(image.has_value());
        // Colour alpha that is zero everywhere makes the loader read the mask as a second bitmap.
        EXPECT_EQ(api.reads, 2);
        for (std::uint32_t y : {0u, 31u})
            for (std::uint32_t x : {0u, 15u, 16u, 31u}) {
                // A set mask bit gives alpha 0 and a clear one gives 255. Checking both ends of
                // each half, on the top and bottom rows, shows a flipped row order or a shifted
                // column.
                EXPECT_EQ(alpha_at(*image, x, y), x < 16 ? 0 : 255) << x << "," << y;
                const std::uint8_t* p = &image->rgba[(y * 32 + x) * 4];
                EXPECT_EQ((std::vector<int>{p[0], p[1], p[2]}), (std::vector<int>{0x2C, 0x7A, 0xFD}));
            }
        EXPECT_TRUE(api.all_released_once());
    }
}

TEST(WindowIcon, LoadsTheSmallestImageAtLeastAsLargeAsAsked) {
    auto solid = [](std::uint32_t side, std::uint32_t argb) {
        return IcoImage{static_cast<std::uint8_t>(side), 32,
                        dib(side, side, 32, [argb](auto, auto) { return argb; }, [](auto, auto) { return false; })};
    };
    // The images are listed as 16, 48, 32, out of size order, so picking the first large enough
    // image in list order would pick wrongly.
    const Bytes group = ico({solid(16, 0xFFFF0000), solid(48, 0xFF0000FF), solid(32, 0xFF00FF00)});
    struct Case {
        int side;
        Bytes first_pixel;
    };
    // Asking for 24 gives the 32 image, and 40 gives the 48 image. At 64 no image is large enough
    // and the 48 image is used. The output width always equals the size asked for.
    for (const Case& c : {Case{16, {255, 0, 0, 255}}, Case{24, {0, 255, 0, 255}}, Case{32, {0, 255, 0, 255}},
                          Case{40, {0, 0, 255, 255}}, Case{64, {0, 0, 255, 255}}}) {
        SCOPED_TRACE(c.side);
        RecordingApi api({{kApplicationIconId, group}}, {c.side, c.side});
        const auto image = kovel::load_default_window_icon(api);
        ASSERT_TRUE(image.has_value());
        EXPECT_EQ(image->width, static_cast<std::uint32_t>(c.side));
        EXPECT_EQ(Bytes(image->rgba.begin(), image->rgba.begin() + 4), c.first_pixel);
    }
}

TEST(WindowIcon, OneNonZeroAlphaKeepsTheColourBitmapAlpha) {
    // Faint alpha in one pixel only; the mask, if read, would clear it.
    auto value = [](std::uint32_t x, std::uint32_t y) { return x == 3 && y == 2 ? 0x012C7AFDu : 0x002C7AFDu; };
    // Every mask bit marks the pixel transparent, so taking alpha from the mask would zero all of
    // it.
    const Bytes group = ico(32, 32, dib(32, 32, 32, value, [](auto, auto) { return true; }));
    RecordingApi api({{kApplicationIconId, group}});
    const auto image = kovel::load_default_window_icon(api);
    ASSERT_TRUE(image.has_value());
    // The single alpha of 1 is enough to keep the colour bitmap's alpha and skip the mask read.
    EXPECT_EQ(api.reads, 1);
    EXPECT_EQ(alpha_at(*image, 3, 2), 1);
    EXPECT_EQ(alpha_at(*image, 4, 2), 0);
}

TEST(WindowIcon, PureRedPixelYields255_0_0AndItsAlpha) {
    // Red in the top left corner, blue beside it, so a missing or doubled swap shows.
    auto value = [](std::uint32_t x, std::uint32_t y) {
        // 0xC8FF0000 is red with alpha 200, and 0x800000FF is blue with alpha 128.
        return y == 0 && x == 0 ? 0xC8FF0000u : y == 0 && x == 1 ? 0x800000FFu : 0xFF00FF00u;
    };
    const Bytes group = ico(32, 32, dib(32, 32, 32, value, [](auto, auto) { return false; }));
    RecordingApi api({{kApplicationIconId, group}});
    const auto image = kovel::load_default_window_icon(api);
    ASSERT_TRUE(image.has_value());
    EXPECT_EQ(Bytes(image->rgba.begin(), image->rgba.begin() + 8), (Bytes{255, 0, 0, 200, 0, 0, 255, 128}));
    // Byte offset 32*4 is row 1, column 0, which is opaque green. This shows the bottom-first rows
    // were turned the right way up.
    EXPECT_EQ(Bytes(image->rgba.begin() + 32 * 4, image->rgba.begin() + 32 * 4 + 4), (Bytes{0, 255, 0, 255}));
}

TEST(WindowIcon, MonochromeIconGivesNoIconAndReleasesMaskAndIcon) {
    const Bytes group = ico(32, 1, dib(32, 32, 1, [](auto x, auto) { return x % 2; }, [](auto, auto y) { return y < 4; },
                                       {0x000000, 0xFFFFFF}));
    RecordingApi api({{kApplicationIconId, group}});
    // A one-bit colour image gives no icon. No bitmap is read, every handle is still released, and
    // exactly one error is originated.
    EXPECT_FALSE(kovel::load_default_window_icon(api).has_value());
    EXPECT_EQ(api.reads, 0);
    EXPECT_TRUE(api.all_released_once());
    ASSERT_EQ(api.originated.size(), 1u);
    EXPECT_EQ(api.originated[0].first, static_cast<std::int32_t>(0x80070032u));
    EXPECT_EQ(api.originated[0].second, "monochrome icons are not supported");
}

TEST(WindowIcon, NullOrInvalidBitmapHandlesAreNeverReleased) {
    struct Case {
        const char* name;
        std::optional<trellis::BitmapHandle> color, mask;
        bool loads;
    };
    // A colour handle that is invalid or null is taken as monochrome. A mask that is invalid or
    // null still loads, because the built-in colour alpha means the mask is never read. In every
    // case the replacement handles must not be released.
    for (const Case& c : {Case{"colour invalid: monochrome", trellis::kInvalidHandle, std::nullopt, false},
                          Case{"colour null: monochrome", trellis::kNoHandle, std::nullopt, false},
                          Case{"mask invalid, alpha in colour", std::nullopt, trellis::kInvalidHandle, true},
                          Case{"mask null, alpha in colour", std::nullopt, trellis::kNoHandle, true}}) {
        SCOPED_TRACE(c.name);
        RecordingApi api({{kApplicationIconId, built_in_group()}});
        api.replace_color = c.color;
        api.replace_mask = c.mask;
        EXPECT_EQ(kovel::load_default_window_icon(api).has_value(), c.loads);
        EXPECT_TRUE(api.all_released_once());
        if (!c.loads) {
            ASSERT_EQ(api.originated.size(), 1u);
            EXPECT_EQ(api.originated[0].second, "monochrome icons are not supported");
        }
    }
}

TEST(WindowIcon, MissingOrUnreadableGroupGivesNoIcon) {
    // garbage is a one-entry directory laid out the way ico() writes one, whose entry reaches past
    // the end of its 22 bytes.
    const Bytes garbage = {0, 0, 1, 0, 1, 0, 32, 32, 0, 0, 1, 0, 32, 0, 0xFF, 0xFF, 0, 0, 22, 0, 0, 0};
    // This directory is well formed, but its image bytes are all 0xAB.
    const Bytes not_an_image = ico(32, 32, Bytes(64, 0xAB));
    // The std::map runs the cases in name order, not in the order written.
    const std::map<std::string, std::map<std::uint16_t, std::span<const std::uint8_t>>> cases = {
        {"no resources", {}},
        {"only another group", {{1, built_in_group()}}},
        {"empty group", {{kApplicationIconId, {}}}},
        {"entry past the end", {{kApplicationIconId, garbage}}},
        {"entry that is no image", {{kApplicationIconId, not_an_image}}},
    };
    for (const auto& [name, groups] : cases) {
        SCOPED_TRACE(name);
        RecordingApi api(groups);
        EXPECT_FALSE(kovel::load_default_window_icon(api).has_value());
        EXPECT_TRUE(api.all_released_once());
    }
}

TEST(WindowIcon, ShortBitmapReadGivesNoIconAndReleasesEverything) {
    struct Case {
        const char* name;
        bool no_alpha;
        int short_read;
        std::uint32_t error;
        bool originates;
    };
    // Read 1 is the colour bitmap. Read 2, the mask, only happens for the group with no alpha. A
    // non-zero system error from last_error means no error of the loader's own is originated, and
    // zero means one is.
    for (const Case& c : {Case{"colour read, no system error", false, 1, 0, true},
                          Case{"colour read, system error", false, 1, trellis::kErrorInvalidParameter, false},
                          Case{"mask read, no system error", true, 2, 0, true}}) {
        SCOPED_TRACE(c.name);
        const Bytes no_alpha = no_alpha_group(32);
        RecordingApi api({{kApplicationIconId, c.no_alpha ? std::span<const std::uint8_t>(no_alpha) : built_in_group()}});
        api.short_read = c.short_read;
        api.short_read_error = c.error;
        EXPECT_FALSE(kovel::load_default_window_icon(api).has_value());
        // The read count equal to short_read shows the loader stops at the short read.
        EXPECT_EQ(api.reads, c.short_read);
        EXPECT_TRUE(api.all_released_once());
        if (c.originates) {
            ASSERT_EQ(api.originated.size(), 1u);
            EXPECT_EQ(api.originated[0].first, static_cast<std::int32_t>(0x80004005u));
            // The message states the lines copied against the lines asked for, 31 of 32.
            EXPECT_EQ(api.originated[0].second, "GetDIBits copied 31 of 32 scan lines");
        } else {
            EXPECT_TRUE(api.originated.empty());
        }
    }
}

TEST(WindowIcon, SystemErrorBecomesHresult) {
    // Zero stays zero. 87, which is 0x57, gets the 0x8007 prefix. 0x12345 keeps only its low 16
    // bits, 0x2345. 0x80004005 comes back unchanged.
    EXPECT_EQ(kovel::hresult_from_system_error(0), 0);
    EXPECT_EQ(kovel::hresult_from_system_error(87), static_cast<std::int32_t>(0x80070057u));
    EXPECT_EQ(kovel::hresult_from_system_error(0x12345u), static_cast<std::int32_t>(0x80072345u));
    EXPECT_EQ(kovel::hresult_from_system_error(0x80004005u), static_cast<std::int32_t>(0x80004005u));
}

}  // namespace
