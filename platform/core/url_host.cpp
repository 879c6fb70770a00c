// Host parsing for URLs: domains (through ICU's UTS #46), IPv4, IPv6 and opaque hosts.
#include <unicode/uidna.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "url_detail.hpp"

namespace trellis::url_detail {
namespace {

bool is_forbidden_host_code_point(char32_t c) {
    switch (c) {
    case 0x00: case '\t': case '\n': case '\r': case ' ': case '#': case '/': case ':': case '<':
    case '>': case '?': case '@': case '[': case '\\': case ']': case '^': case '|':
        return true;
    default:
        return false;
    }
}

bool is_forbidden_domain_code_point(char32_t c) {
    return is_forbidden_host_code_point(c) || c <= 0x1F || c == '%' || c == 0x7F;
}

// Always yields at least one part, and empty labels are kept. "a..b" gives {"a","","b"}, and a
// trailing dot gives a trailing empty part.
std::vector<std::string_view> split_dots(std::string_view text) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (true) {
        std::size_t dot = text.find('.', start);
        if (dot == std::string_view::npos) {
            parts.push_back(text.substr(start));
            return parts;
        }
        parts.push_back(text.substr(start, dot - start));
        start = dot + 1;
    }
}

// An IPv4 number; values past 2^32 are capped, as any of them fails the address.
struct Ipv4Number {
    std::uint64_t value;
};

// A "0x" or "0X" prefix selects hex, and any other leading '0' on two or more characters selects
// octal. "0x7f" gives 127 and "010" gives 8. A bare "0x" leaves no digits and gives 0.
std::optional<Ipv4Number> parse_ipv4_number(std::string_view input) {
    if (input.empty()) return std::nullopt;
    unsigned radix = 10;
    if (input.size() >= 2 && input[0] == '0' && (input[1] == 'x' || input[1] == 'X')) {
        input.remove_prefix(2);
        radix = 16;
    } else if (input.size() >= 2 && input[0] == '0') {
        input.remove_prefix(1);
        radix = 8;
    }
    std::uint64_t value = 0;
    // Capping at 2^33 keeps repeated multiplication from wrapping while still exceeding every
    // limit that parse_ipv4 checks against.
    constexpr std::uint64_t cap = std::uint64_t{1} << 33;
    for (char ch : input) {
        auto c = static_cast<unsigned char>(ch);
        // hex_value is used for every radix; the check here has already limited c to digits valid
        // in that radix.
        bool ok = radix == 16 ? is_ascii_hex(c) : (c >= '0' && c < '0' + radix);
        if (!ok) return std::nullopt;
        value = value * radix + hex_value(c);
        if (value > cap) value = cap;
    }
    return Ipv4Number{value};
}

// Decides whether a host is treated as IPv4. One trailing empty label is ignored. The last label
// counts if it is all decimal digits, or if it parses as an IPv4 number, as "0x1f" does.
bool ends_in_a_number(std::string_view input) {
    auto parts = split_dots(input);
    if (parts.back().empty()) {
        if (parts.size() == 1) return false;
        parts.pop_back();
    }
    std::string_view last = parts.back();
    if (!last.empty() && last.find_first_not_of("0123456789") == std::string_view::npos) return true;
    return parse_ipv4_number(last).has_value();
}

// Accepts one to four parts, with a single trailing dot allowed. Every part but the last must fit
// in a byte, and the last fills the remaining bytes.
std::optional<std::uint32_t> parse_ipv4(std::string_view input) {
    auto parts = split_dots(input);
    if (parts.back().empty() && parts.size() > 1) parts.pop_back();
    if (parts.size() > 4) return std::nullopt;
    std::vector<std::uint64_t> numbers;
    for (std::string_view part : parts) {
        auto number = parse_ipv4_number(part);
        if (!number) return std::nullopt;
        numbers.push_back(number->value);
    }
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i)
        if (numbers[i] > 255) return std::nullopt;
    // With n parts the last part must be below 256^(5-n). For "127.1", n = 2 and the limit is
    // 2^24, so the result is (127 << 24) + 1, which is 127.0.0.1.
    std::uint64_t limit = std::uint64_t{1} << (8 * (5 - numbers.size()));
    if (numbers.back() >= limit) return std::nullopt;
    std::uint64_t ipv4 = numbers.back();
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i) ipv4 += numbers[i] << (8 * (3 - i));
    return static_cast<std::uint32_t>(ipv4);
}

std::string serialize_ipv4(std::uint32_t address) {
    std::string out;
    for (int shift = 24; shift >= 0; shift -= 8) {
        out += std::to_string((address >> shift) & 0xFF);
        if (shift != 0) out.push_back('.');
    }
    return out;
}

using Ipv6 = std::array<std::uint16_t, 8>;

// compress holds the piece index just past a "::". Pieces parsed after it are moved to the end of
// the address.
std::optional<Ipv6> parse_ipv6(std::u32string_view input) {
    Ipv6 address{};
    std::size_t piece = 0;
    std::optional<std::size_t> compress;
    std::size_t pointer = 0;
    auto c = [&]() { return pointer < input.size() ? input[pointer] : kEof; };
    auto at = [&](std::size_t i) { return i < input.size() ? input[i] : kEof; };

    // A leading colon must be the start of "::". A single ':' at the start fails.
    if (c() == ':') {
        if (at(pointer + 1) != ':') return std::nullopt;
        pointer += 2;
        compress = ++piece;
    }
    while (c() != kEof) {
        if (piece == 8) return std::nullopt;
        if (c() == ':') {
            if (compress) return std::nullopt;
            ++pointer;
            compress = ++piece;
            continue;
        }
        unsigned value = 0, length = 0;
        while (length < 4 && is_ascii_hex(c())) {
            value = value * 0x10 + hex_value(c());
            ++pointer;
            ++length;
        }
        // Hex digits followed by '.' are reread as a dotted IPv4 tail. That tail needs two free
        // pieces, so it cannot start after piece 6.
        if (c() == '.') {
            if (length == 0) return std::nullopt;
            pointer -= length;
            if (piece > 6) return std::nullopt;
            int numbers_seen = 0;
            while (c() != kEof) {
                std::optional<unsigned> ipv4_piece;
                if (numbers_seen > 0) {
                    if (c() == '.' && numbers_seen < 4) ++pointer;
                    else return std::nullopt;
                }
                if (!is_ascii_digit(c())) return std::nullopt;
                while (is_ascii_digit(c())) {
                    unsigned number = static_cast<unsigned>(c() - '0');
                    // A number that starts with 0 and has more digits fails, so "01" is rejected.
                    // Each number must also stay at or below 255.
                    if (!ipv4_piece) ipv4_piece = number;
                    else if (*ipv4_piece == 0) return std::nullopt;
                    else ipv4_piece = *ipv4_piece * 10 + number;
                    if (*ipv4_piece > 255) return std::nullopt;
                    ++pointer;
                }
                address[piece] = static_cast<std::uint16_t>(address[piece] * 0x100 + *ipv4_piece);
                ++numbers_seen;
                // Two dotted numbers fill one 16-bit piece; the first becomes the high byte.
                if (numbers_seen == 2 || numbers_seen == 4) ++piece;
            }
            if (numbers_seen != 4) return std::nullopt;
            break;
        }
        // A single ':' must be followed by more input, so a trailing lone colon fails.
        if (c() == ':') {
            ++pointer;
            if (c() == kEof) return std::nullopt;
        } else if (c() != kEof) {
            return std::nullopt;
        }
        address[piece] = static_cast<std::uint16_t>(value);
        ++piece;
    }
    // For "1::2", piece 0 is 1, compress is 2 and piece 2 is 2. The swap moves that 2 to piece 7,
    // giving 1,0,0,0,0,0,0,2. Without a "::" all eight pieces must be present.
    if (compress) {
        std::size_t swaps = piece - *compress;
        piece = 7;
        while (piece != 0 && swaps > 0) {
            std::swap(address[piece], address[*compress + swaps - 1]);
            --piece;
            --swaps;
        }
    } else if (piece != 8) {
        return std::nullopt;
    }
    return address;
}

std::string serialize_ipv6(const Ipv6& address) {
    // The first longest run of two or more zero pieces is written as "::".
    std::optional<std::size_t> compress;
    // Starting at 1 keeps a lone zero piece uncompressed. The strict '>' keeps the first of two
    // equally long runs.
    std::size_t longest = 1;
    for (std::size_t i = 0; i < 8;) {
        if (address[i] != 0) {
            ++i;
            continue;
        }
        std::size_t end = i;
        while (end < 8 && address[end] == 0) ++end;
        if (end - i > longest) {
            longest = end - i;
            compress = i;
        }
        i = end;
    }
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out = "[";
    bool ignore0 = false;
    for (std::size_t i = 0; i < 8; ++i) {
        if (ignore0 && address[i] == 0) continue;
        ignore0 = false;
        // Only at index 0 does "::" need both colons; elsewhere the previous piece has already
        // written one. {1,0,0,0,0,0,0,2} becomes "[1::2]".
        if (compress == i) {
            out += i == 0 ? "::" : ":";
            ignore0 = true;
            continue;
        }
        std::string piece;
        // Digits are prepended from the low nibble up, so pieces are lowercase hex without leading
        // zeros, for example 0x0a00 becomes "a00".
        for (unsigned v = address[i]; ; v >>= 4) {
            piece.insert(piece.begin(), kHex[v & 0xF]);
            if (v < 0x10) break;
        }
        out += piece;
        if (i != 7) out.push_back(':');
    }
    out.push_back(']');
    return out;
}

// Used for non-special schemes. It rejects only forbidden host code points, so '%' and non-ASCII
// pass and are then encoded with the C0 control set.
std::optional<std::string> parse_opaque_host(std::u32string_view input) {
    for (char32_t c : input)
        if (is_forbidden_host_code_point(c)) return std::nullopt;
    std::string out;
    append_percent_encoded(out, input, EncodeSet::c0_control);
    return out;
}

const UIDNA* uts46() {
    // Created once on first use and shared. If opening fails, the cached null makes every
    // non-ASCII domain fail.
    static const UIDNA* instance = [] {
        UErrorCode status = U_ZERO_ERROR;
        // Nontransitional processing with the Bidi and ContextJ checks; no STD3 rules.
        UIDNA* idna = uidna_openUTS46(UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII |
                                          UIDNA_NONTRANSITIONAL_TO_UNICODE,
                                      &status);
        return U_SUCCESS(status) ? idna : nullptr;
    }();
    return instance;
}

bool is_ascii(std::string_view text) {
    for (char ch : text)
        if (static_cast<unsigned char>(ch) >= 0x80) return false;
    return true;
}

bool has_label_starting_with(std::string_view domain, std::string_view prefix) {
    // Tests the prefix at the start of each label. After a dot is found, the loop increment steps
    // past it, so "a.xn--b" matches "xn--" at the second label.
    for (std::size_t at = 0; at <= domain.size(); ++at) {
        if (domain.substr(at).starts_with(prefix)) return true;
        at = domain.find('.', at);
        if (at == std::string_view::npos) return false;
    }
    return false;
}

// Newer UTS #46 rejects a Punycode label that decodes to one beginning with "xn--" (when
// hyphens go unchecked); older ICU versions let it through.
bool decodes_to_ace_prefix(const UIDNA* idna, const std::string& ascii) {
    // Only domains containing a label that starts "xn--xn--" go through ToUnicode; every other
    // domain answers false straight away. A ToUnicode failure counts as a rejection.
    if (!has_label_starting_with(ascii, "xn--xn--")) return false;
    std::string out(ascii.size() * 4 + 16, '\0');
    UErrorCode status = U_ZERO_ERROR;
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    int32_t length = uidna_nameToUnicodeUTF8(idna, ascii.data(), static_cast<int32_t>(ascii.size()), out.data(),
                                             static_cast<int32_t>(out.size()), &info, &status);
    if (U_FAILURE(status)) return true;
    out.resize(static_cast<std::size_t>(length));
    return has_label_starting_with(out, "xn--");
}

std::optional<std::string> domain_to_ascii(const std::string& domain) {
    if (is_ascii(domain)) {
        // An ASCII domain is only lower-cased, whatever ToASCII makes of it
        // (an "xn--" label that is not valid Punycode included).
        std::string out = domain;
        for (char& ch : out) ch = static_cast<char>(ascii_lower(static_cast<unsigned char>(ch)));
        return out;
    }
    const UIDNA* idna = uts46();
    if (idna == nullptr) return std::nullopt;
    // The first buffer is a size estimate. On overflow, ICU's returned length sizes a second,
    // final attempt.
    std::string out(domain.size() * 4 + 64, '\0');
    for (int attempt = 0; attempt < 2; ++attempt) {
        UErrorCode status = U_ZERO_ERROR;
        UIDNAInfo info = UIDNA_INFO_INITIALIZER;
        int32_t length = uidna_nameToASCII_UTF8(idna, domain.data(), static_cast<int32_t>(domain.size()),
                                                out.data(), static_cast<int32_t>(out.size()), &info, &status);
        if (status == U_BUFFER_OVERFLOW_ERROR) {
            out.assign(static_cast<std::size_t>(length) + 1, '\0');
            continue;
        }
        if (U_FAILURE(status)) return std::nullopt;
        // Hyphen placement and DNS lengths are not checked for URLs.
        constexpr uint32_t ignored = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
                                     UIDNA_ERROR_DOMAIN_NAME_TOO_LONG | UIDNA_ERROR_LEADING_HYPHEN |
                                     UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;
        // Any other UTS #46 error flag rejects the domain, even when the call itself reported
        // success.
        if ((info.errors & ~ignored) != 0) return std::nullopt;
        out.resize(static_cast<std::size_t>(length));
        if (decodes_to_ace_prefix(idna, out)) return std::nullopt;
        return out;
    }
    return std::nullopt;
}

}  // namespace

// Dispatch is ordered. A leading '[' means IPv6. Opaque hosts skip domain processing. Otherwise
// the text is UTF-8 encoded, percent-decoded, repaired and mapped through ToASCII, so
// "EXAMPLE.com" becomes "example.com".
std::optional<std::string> parse_host(std::u32string_view input, bool is_opaque) {
    if (!input.empty() && input.front() == '[') {
        // A lone "[" fails here because its last character is not ']'.
        if (input.back() != ']' || input.size() < 2) return std::nullopt;
        auto address = parse_ipv6(input.substr(1, input.size() - 2));
        if (!address) return std::nullopt;
        return serialize_ipv6(*address);
    }
    if (is_opaque) return parse_opaque_host(input);

    std::string encoded;
    for (char32_t c : input) append_utf8(encoded, c);
    auto ascii = domain_to_ascii(repair_utf8(percent_decode(encoded)));
    if (!ascii || ascii->empty()) return std::nullopt;
    for (char ch : *ascii)
        if (is_forbidden_domain_code_point(static_cast<unsigned char>(ch))) return std::nullopt;
    if (ends_in_a_number(*ascii)) {
        auto address = parse_ipv4(*ascii);
        if (!address) return std::nullopt;
        return serialize_ipv4(*address);
    }
    return ascii;
}

}  // namespace trellis::url_detail
