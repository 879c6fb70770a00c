#pragma once
// Pieces the URL parser shares between its source files.
#include <optional>
#include <string>
#include <string_view>

namespace trellis::url_detail {

// Stands for the end of input in the parser's state machine.
inline constexpr char32_t kEof = 0xFFFFFFFF;

enum class EncodeSet { c0_control, fragment, query, special_query, path, userinfo, component, form };

bool in_encode_set(char32_t c, EncodeSet set);

inline bool is_ascii_alpha(char32_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
inline bool is_ascii_digit(char32_t c) { return c >= '0' && c <= '9'; }
inline bool is_ascii_hex(char32_t c) {
    return is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
inline bool is_ascii_alnum(char32_t c) { return is_ascii_alpha(c) || is_ascii_digit(c); }
inline char32_t ascii_lower(char32_t c) { return (c >= 'A' && c <= 'Z') ? c + ('a' - 'A') : c; }
unsigned hex_value(char32_t c);

void append_utf8(std::string& out, char32_t c);
// UTF-8 encodes `c`, percent-encoding every byte whose code point is in `set`.
void append_percent_encoded(std::string& out, char32_t c, EncodeSet set);
void append_percent_encoded(std::string& out, std::u32string_view text, EncodeSet set);

// UTF-8 decoding without BOM handling; each ill-formed sequence becomes U+FFFD.
std::u32string decode_utf8(std::string_view bytes);
// The same decoding, answered re-encoded as well-formed UTF-8.
std::string repair_utf8(std::string_view bytes);

std::string percent_decode(std::string_view bytes);

// Parses a host and answers its serialization, or none on failure.
std::optional<std::string> parse_host(std::u32string_view input, bool is_opaque);

}  // namespace trellis::url_detail
