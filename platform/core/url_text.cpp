// Percent-encoding and UTF-8 handling for the URL parser.
#include "url_detail.hpp"

namespace trellis::url_detail {
namespace {

// Only ASCII code points can match. Without the c < 0x80 test, U+0122 would be cast to char 0x22
// ('"') and match the quote in a set.
bool contains(std::string_view chars, char32_t c) {
    return c < 0x80 && chars.find(static_cast<char>(c)) != std::string_view::npos;
}

}  // namespace

// Anything outside printable ASCII 0x20–0x7E is encoded in every set. The listed sets then grow
// step by step: path extends query with ?^`{}, userinfo adds /:;=@[\]|, and component adds $%&+,.
// The form set encodes everything except alphanumerics and *-._, so a space comes out as %20 here.
bool in_encode_set(char32_t c, EncodeSet set) {
    if (c < 0x20 || c > 0x7E) return true;
    switch (set) {
    case EncodeSet::c0_control: return false;
    case EncodeSet::fragment: return contains(" \"<>`", c);
    case EncodeSet::query: return contains(" \"#<>", c);
    case EncodeSet::special_query: return contains(" \"#<>'", c);
    case EncodeSet::path: return contains(" \"#<>?^`{}", c);
    case EncodeSet::userinfo: return contains(" \"#<>?^`{}/:;=@[\\]|", c);
    case EncodeSet::component: return contains(" \"#<>?^`{}/:;=@[\\]|$%&+,", c);
    case EncodeSet::form: return !(is_ascii_alnum(c) || contains("*-._", c));
    }
    // Reached only for an EncodeSet value that no case names; such a value encodes everything.
    return true;
}

// Expects a hex digit, which callers check with is_ascii_hex first; other input gives a
// meaningless number. Example: 'F' is lowered to 'f', and 'f' - 'a' + 10 = 15.
unsigned hex_value(char32_t c) {
    if (is_ascii_digit(c)) return static_cast<unsigned>(c - '0');
    return static_cast<unsigned>(ascii_lower(c) - 'a' + 10);
}

// Picks 1 to 4 bytes by range, with 6 payload bits in each continuation byte. Example: U+00E9
// gives 0xC0 | 0x03 = C3, then 0x80 | 0x29 = A9.
void append_utf8(std::string& out, char32_t c) {
    auto byte = [&out](char32_t b) { out.push_back(static_cast<char>(static_cast<unsigned char>(b))); };
    if (c < 0x80) {
        byte(c);
    } else if (c < 0x800) {
        byte(0xC0 | (c >> 6));
        byte(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        byte(0xE0 | (c >> 12));
        byte(0x80 | ((c >> 6) & 0x3F));
        byte(0x80 | (c & 0x3F));
    } else {
        byte(0xF0 | (c >> 18));
        byte(0x80 | ((c >> 12) & 0x3F));
        byte(0x80 | ((c >> 6) & 0x3F));
        byte(0x80 | (c & 0x3F));
    }
}

// Only printable ASCII can fall outside a set, so the single-byte push is exact. An encoded code
// point becomes one upper-case %XX per UTF-8 byte, so é is written as %C3%A9.
void append_percent_encoded(std::string& out, char32_t c, EncodeSet set) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    if (!in_encode_set(c, set)) {
        out.push_back(static_cast<char>(c));
        return;
    }
    std::string bytes;
    append_utf8(bytes, c);
    for (char b : bytes) {
        auto value = static_cast<unsigned char>(b);
        out.push_back('%');
        out.push_back(kHex[value >> 4]);
        out.push_back(kHex[value & 0xF]);
    }
}

void append_percent_encoded(std::string& out, std::u32string_view text, EncodeSet set) {
    for (char32_t c : text) append_percent_encoded(out, c, set);
}

// Works as a state machine. lower and upper narrow the first continuation byte only: after E0 it
// needs A0+ (no overlongs), after ED at most 9F (no surrogates), after F0 90+, and after F4 at
// most 8F (nothing past U+10FFFF). The range then resets to 80–BF. The lead bytes C0, C1 and
// F5–FF, and any stray continuation byte, each give one U+FFFD.
std::u32string decode_utf8(std::string_view bytes) {
    std::u32string out;
    out.reserve(bytes.size());
    char32_t code_point = 0;
    int needed = 0, seen = 0;
    unsigned lower = 0x80, upper = 0xBF;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        unsigned b = static_cast<unsigned char>(bytes[i]);
        if (needed == 0) {
            if (b < 0x80) {
                out.push_back(b);
            } else if (b >= 0xC2 && b <= 0xDF) {
                needed = 1;
                code_point = b & 0x1F;
            } else if (b >= 0xE0 && b <= 0xEF) {
                if (b == 0xE0) lower = 0xA0;
                if (b == 0xED) upper = 0x9F;
                needed = 2;
                code_point = b & 0xF;
            } else if (b >= 0xF0 && b <= 0xF4) {
                if (b == 0xF0) lower = 0x90;
                if (b == 0xF4) upper = 0x8F;
                needed = 3;
                code_point = b & 0x7;
            } else {
                out.push_back(0xFFFD);
            }
            continue;
        }
        if (b < lower || b > upper) {
            // The sequence broke off: replace it and read this byte afresh.
            code_point = 0;
            needed = seen = 0;
            lower = 0x80;
            upper = 0xBF;
            out.push_back(0xFFFD);
            // needed > 0 means a lead byte came before, so i >= 1 and this cannot wrap. Example:
            // E2 41 gives U+FFFD, then 'A'.
            --i;
            continue;
        }
        lower = 0x80;
        upper = 0xBF;
        code_point = (code_point << 6) | (b & 0x3F);
        if (++seen == needed) {
            out.push_back(code_point);
            code_point = 0;
            needed = seen = 0;
        }
    }
    // A sequence cut off by the end of the input becomes one U+FFFD.
    if (needed != 0) out.push_back(0xFFFD);
    return out;
}

// Well-formed UTF-8 comes back byte for byte. Each malformed sequence becomes EF BF BD.
std::string repair_utf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (char32_t c : decode_utf8(bytes)) append_utf8(out, c);
    return out;
}

// Only % followed by two hex digits is decoded, so "%4" and "%zz" pass through literally. For
// example, "a%2Fb" becomes "a/b". The result is raw bytes and need not be valid UTF-8.
std::string percent_decode(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (bytes[i] == '%' && i + 2 < bytes.size() && is_ascii_hex(static_cast<unsigned char>(bytes[i + 1])) &&
            is_ascii_hex(static_cast<unsigned char>(bytes[i + 2]))) {
            out.push_back(static_cast<char>(hex_value(static_cast<unsigned char>(bytes[i + 1])) * 16 +
                                            hex_value(static_cast<unsigned char>(bytes[i + 2]))));
            i += 2;
        } else {
            out.push_back(bytes[i]);
        }
    }
    return out;
}

}  // namespace trellis::url_detail
