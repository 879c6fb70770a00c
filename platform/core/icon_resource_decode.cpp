/*
 * Turns the bytes of an icon group into a DecodedIcon. read_directory lists the images with their
 * size, depth and data slice; choose picks one for the asked size; its data is then decoded as PNG
 * when it starts with the PNG signature, or else as a DIB with XOR and AND rows. When an asked
 * side differs from the image's own, fit rescales the colour bitmap and fit_mask the mask, keeping
 * the two halves of a monochrome mask apart. Output rows run top first, and errors are system
 * error numbers carried in std::expected.
 */
#include <algorithm>
#include <cstddef>
#include <optional>

#include "icon_resource_decode.hpp"
#include "trellis/icon_resource.hpp"

namespace trellis::icon_detail {
namespace {

using Bytes = std::span<const std::uint8_t>;

// Little-endian readers; span indexing checks nothing, so callers check the bounds first.
std::uint16_t le16(Bytes b, std::size_t at) {
    return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8));
}
std::uint32_t le32(Bytes b, std::size_t at) {
    return static_cast<std::uint32_t>(b[at]) | (static_cast<std::uint32_t>(b[at + 1]) << 8) |
           (static_cast<std::uint32_t>(b[at + 2]) << 16) | (static_cast<std::uint32_t>(b[at + 3]) << 24);
}

struct Entry {
    std::uint32_t side = 0;  // the larger of the listed width and height
    std::uint16_t bit_count = 0;
    Bytes data;
};

std::expected<std::vector<Entry>, std::uint32_t> read_directory(Bytes group) {
    // The 6-byte header must hold a reserved 0, type 1 and a nonzero image count; a 16-byte entry
    // per image follows it.
    if (group.size() < 6 || le16(group, 0) != 0 || le16(group, 2) != 1 || le16(group, 4) == 0)
        return std::unexpected(kErrorInvalidData);
    const std::size_t count = le16(group, 4);
    // A count of 3 needs at least 6 + 48 = 54 bytes.
    if (group.size() < 6 + 16 * count) return std::unexpected(kErrorInvalidData);
    std::vector<Entry> entries;
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t at = 6 + 16 * i;
        // A stored side of 0 stands for 256.
        const std::uint32_t w = group[at] ? group[at] : 256u;
        const std::uint32_t h = group[at + 1] ? group[at + 1] : 256u;
        // Held in 64 bits, so offset + length cannot wrap when both are near 2^32.
        const std::uint64_t length = le32(group, at + 8);
        const std::uint64_t offset = le32(group, at + 12);
        // Offsets count from the start of the group, and each image must lie wholly inside it.
        if (length == 0 || offset + length > group.size()) return std::unexpected(kErrorInvalidData);
        entries.push_back({std::max(w, h), le16(group, at + 6), group.subspan(offset, length)});
    }
    return entries;
}

// The smallest image at least as large as asked, else the largest; the
// deeper one among equals.
const Entry& choose(const std::vector<Entry>& entries, std::uint32_t wanted) {
    const Entry* best = &entries.front();
    // With no size asked, the first listed image is taken.
    if (wanted == 0) return *best;
    // With sides 16, 32 and 48, a wanted 24 gives 32, the smallest that fits, and a wanted 64
    // gives 48, the largest. On equal sides the greater bit_count wins; full ties keep the earlier
    // entry, since the test is strict.
    auto better = [wanted](const Entry& a, const Entry& b) {
        const bool a_fits = a.side >= wanted, b_fits = b.side >= wanted;
        if (a_fits != b_fits) return a_fits;
        if (a.side != b.side) return a_fits ? a.side < b.side : a.side > b.side;
        return a.bit_count > b.bit_count;
    };
    for (const Entry& e : entries)
        if (better(e, *best)) best = &e;
    return *best;
}

DecodedIcon from_png(Bitmap color) {
    DecodedIcon icon;
    // Only pixels with alpha 0 count as transparent; any partial alpha counts as opaque.
    icon.mask = {color.width, color.height, true, std::vector<std::uint8_t>(color.pixels.size() / 4)};
    for (std::size_t i = 0; i < icon.mask.pixels.size(); ++i) icon.mask.pixels[i] = color.pixels[i * 4 + 3] == 0;
    icon.color = std::move(color);
    return icon;
}

// A device-independent bitmap: header, colour table, XOR rows, AND rows,
// both bottom row first, each row padded to 4 bytes.
std::expected<DecodedIcon, std::uint32_t> from_dib(Bytes dib) {
    if (dib.size() < 40) return std::unexpected(kErrorInvalidData);
    const std::uint32_t header_size = le32(dib, 0);
    const auto width = static_cast<std::int32_t>(le32(dib, 4));
    const auto double_height = static_cast<std::int32_t>(le32(dib, 8));
    const std::uint16_t planes = le16(dib, 12), bpp = le16(dib, 14);
    const std::uint32_t compression = le32(dib, 16), colours_used = le32(dib, 32);
    // The stored height covers both the XOR and the AND rows, so it must be even, and half of it
    // is the image's height.
    if (header_size < 40 || header_size > dib.size() || width <= 0 || double_height <= 0 || double_height % 2 ||
        static_cast<std::uint32_t>(width) > 256 || double_height / 2 > 256 || planes != 1 || compression != 0)
        return std::unexpected(kErrorInvalidData);
    // An unsupported depth gives a different code from malformed data.
    if (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 24 && bpp != 32) return std::unexpected(kErrorNotSupported);
    const auto w = static_cast<std::uint32_t>(width), h = static_cast<std::uint32_t>(double_height / 2);
    // Depths up to 8 bits carry a palette of colours_used entries, or 2^bpp when that is 0, capped
    // at 2^bpp; bpp 4 with colours_used 0 gives 16 entries, 64 bytes.
    const std::size_t palette_size = bpp <= 8 ? std::min<std::size_t>(colours_used ? colours_used : 1u << bpp, 1u << bpp) : 0;
    // For w = 20 and bpp 4 the XOR rows take (80 + 31) / 32 * 4 = 12 bytes and the AND rows (20 +
    // 31) / 32 * 4 = 4 bytes.
    const std::size_t xor_stride = (w * bpp + 31) / 32 * 4, and_stride = (w + 31) / 32 * 4;
    const std::size_t xor_at = header_size + palette_size * 4, and_at = xor_at + xor_stride * h;
    // The AND rows end last, so this one check covers every read that follows.
    if (and_at + and_stride * h > dib.size()) return std::unexpected(kErrorInvalidData);

    // Pixels are packed from the most significant bit down.
    auto bit = [&](std::size_t row_at, std::uint32_t x) { return (dib[row_at + x / 8] >> (7 - x % 8)) & 1; };
    auto index = [&](std::size_t row_at, std::uint32_t x) -> std::size_t {
        // With bpp 4, two pixels share a byte: x = 0 reads the high nibble (shift 4) and x = 1 the
        // low one.
        const std::uint32_t per_byte = 8 / bpp, shift = (per_byte - 1 - x % per_byte) * bpp;
        return (dib[row_at + x / per_byte] >> shift) & ((1u << bpp) - 1);
    };

    DecodedIcon icon;
    icon.monochrome = bpp == 1;
    // A monochrome icon keeps its AND rows and then its XOR rows in the mask, 2h rows in all, and
    // gets no colour bitmap.
    icon.mask = {w, icon.monochrome ? 2 * h : h, true, {}};
    icon.mask.pixels.resize(std::size_t{icon.mask.width} * icon.mask.height);
    if (!icon.monochrome) icon.color = {w, h, false, std::vector<std::uint8_t>(std::size_t{w} * h * 4)};
    for (std::uint32_t y = 0; y < h; ++y) {
        // Stored rows run bottom first, so output row y reads stored row h - 1 - y.
        const std::size_t xor_row = xor_at + xor_stride * (h - 1 - y), and_row = and_at + and_stride * (h - 1 - y);
        for (std::uint32_t x = 0; x < w; ++x) {
            icon.mask.pixels[std::size_t{y} * w + x] = static_cast<std::uint8_t>(bit(and_row, x));
            if (icon.monochrome) {
                icon.mask.pixels[std::size_t{h + y} * w + x] = static_cast<std::uint8_t>(bit(xor_row, x));
                continue;
            }
            std::uint8_t* out = &icon.color.pixels[(std::size_t{y} * w + x) * 4];
            if (bpp >= 24) {
                // 32-bit pixels copy all four bytes, alpha included; 24-bit pixels copy B, G, R
                // and leave alpha at its initial 0.
                std::copy_n(&dib[xor_row + x * (bpp / 8)], bpp / 8, out);
            } else if (const std::size_t i = index(xor_row, x); i < palette_size) {
                // Palette entries take 4 bytes each, and only the first three are copied.
                std::copy_n(&dib[header_size + i * 4], 3, out);
            }
        }
    }
    return icon;
}

// Box average when shrinking, nearest pixel when growing.
Bitmap fit(const Bitmap& source, std::uint32_t width, std::uint32_t height) {
    const std::size_t channels = source.monochrome ? 1 : 4;
    Bitmap out{width, height, source.monochrome, std::vector<std::uint8_t>(std::size_t{width} * height * channels)};
    // Output pixel i covers source pixels [i * from / to, (i + 1) * from / to), and always at
    // least one. Shrinking 32 to 16, i = 3 covers 6 to 7; growing 16 to 32, i = 3 covers 1 alone.
    auto span_of = [](std::uint32_t i, std::uint32_t to, std::uint32_t from) {
        const auto first = static_cast<std::uint32_t>(std::uint64_t{i} * from / to);
        const auto last = static_cast<std::uint32_t>(std::uint64_t{i + 1} * from / to);
        return std::pair{first, std::max(last, first + 1)};
    };
    for (std::uint32_t y = 0; y < height; ++y) {
        const auto [y0, y1] = span_of(y, height, source.height);
        for (std::uint32_t x = 0; x < width; ++x) {
            const auto [x0, x1] = span_of(x, width, source.width);
            for (std::size_t c = 0; c < channels; ++c) {
                std::uint32_t sum = 0;
                for (std::uint32_t sy = y0; sy < y1; ++sy)
                    for (std::uint32_t sx = x0; sx < x1; ++sx)
                        sum += source.pixels[(std::size_t{sy} * source.width + sx) * channels + c];
                // A colour channel gets the rounded mean; a mask pixel is set only when more than
                // half its sources are, so 3 of 4 gives 1 and 2 of 4 gives 0.
                const std::uint32_t n = (y1 - y0) * (x1 - x0);
                // A mask pixel stays transparent only where most of its source was.
                out.pixels[(std::size_t{y} * width + x) * channels + c] =
                    static_cast<std::uint8_t>(source.monochrome ? (2 * sum > n ? 1 : 0) : (sum + n / 2) / n);
            }
        }
    }
    return out;
}

Bitmap fit_mask(const Bitmap& mask, bool monochrome, std::uint32_t width, std::uint32_t height) {
    if (!monochrome) return fit(mask, width, height);
    // The AND and XOR halves are fitted each on its own.
    const std::size_t half = mask.pixels.size() / 2;
    Bitmap and_half{mask.width, mask.height / 2, true, {mask.pixels.begin(), mask.pixels.begin() + static_cast<std::ptrdiff_t>(half)}};
    Bitmap xor_half{mask.width, mask.height / 2, true, {mask.pixels.begin() + static_cast<std::ptrdiff_t>(half), mask.pixels.end()}};
    Bitmap out = fit(and_half, width, height);
    const Bitmap lower = fit(xor_half, width, height);
    out.pixels.insert(out.pixels.end(), lower.pixels.begin(), lower.pixels.end());
    // Both fitted halves are joined, so the mask is again twice the asked height.
    out.height = 2 * height;
    return out;
}

}  // namespace

std::expected<DecodedIcon, std::uint32_t> decode_icon_group(Bytes group, int width, int height) {
    // A size that is too large is refused before any parsing; zero or negative sides are allowed
    // and mean the image's own size.
    if (width > static_cast<int>(kMaxIconSide) || height > static_cast<int>(kMaxIconSide))
        return std::unexpected(kErrorInvalidParameter);
    auto entries = read_directory(group);
    if (!entries) return std::unexpected(entries.error());
    // Sides 0 and -1 give 0, so the first image is chosen; 16 by 24 looks for side 24.
    const auto wanted = static_cast<std::uint32_t>(std::max({width, height, 0}));
    const Entry& entry = choose(*entries, wanted);

    static constexpr std::uint8_t kPngSignature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    std::expected<DecodedIcon, std::uint32_t> icon;
    if (entry.data.size() >= 8 && std::equal(kPngSignature, kPngSignature + 8, entry.data.begin())) {
        auto color = decode_png(entry.data);
        if (!color) return std::unexpected(color.error());
        icon = from_png(std::move(*color));
    } else {
        icon = from_dib(entry.data);
    }
    if (!icon) return icon;

    // A monochrome icon's size comes from its mask, whose own height is half of its rows.
    const Bitmap& shape = icon->monochrome ? icon->mask : icon->color;
    const std::uint32_t own_height = icon->monochrome ? shape.height / 2 : shape.height;
    const std::uint32_t w = width > 0 ? static_cast<std::uint32_t>(width) : shape.width;
    const std::uint32_t h = height > 0 ? static_cast<std::uint32_t>(height) : own_height;
    // At the image's own size the decoded icon is returned as it is.
    if (w == shape.width && h == own_height) return icon;
    // A 48x48 image asked at 32 by 0 becomes 32x48, since a side of 0 keeps its own.
    if (!icon->monochrome) icon->color = fit(icon->color, w, h);
    icon->mask = fit_mask(icon->mask, icon->monochrome, w, h);
    return icon;
}

}  // namespace trellis::icon_detail
