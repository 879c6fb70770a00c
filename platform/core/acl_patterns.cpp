/*
 * Matches address and label patterns for the access checks. An address pattern parses into either
 * an exact URL or an origin plus a path prefix, and is then compared with a caller's URL.
 * address_pattern_matches reparses the pattern text on every call. Label patterns are globs whose
 * only wildcard is "*".
 */
#include "acl_detail.hpp"
#include "trellis/acl.hpp"

namespace trellis {
namespace acl_detail {

std::optional<AddressPattern> parse_address_pattern(std::string_view text) {
    // "*" is only understood as the whole last path segment; anywhere else
    // (host, port, mid-path) the pattern is refused rather than guessed at.
    const auto star = text.find('*');
    const bool wildcard = star != std::string_view::npos;
    if (wildcard && (star + 1 != text.size() || star == 0 || text[star - 1] != '/')) return std::nullopt;

    auto parsed = ParsedUrl::parse(text);
    if (!parsed) return std::nullopt;
    const ParsedUrl& url = *parsed;
    // Patterns without a host, with an opaque path, or with user info are refused.
    if (url.has_opaque_path() || !url.host() || url.host()->empty()) return std::nullopt;
    if (!url.username().empty() || !url.password().empty()) return std::nullopt;

    AddressPattern pattern{url, wildcard, {}};
    if (wildcard) {
        if (url.query() || url.fragment()) return std::nullopt;
        const std::string_view path = url.path();
        // Checked again after parsing, since the parser may have reshaped the path.
        if (path.size() < 2 || path.substr(path.size() - 2) != "/*") return std::nullopt;
        pattern.path_prefix = std::string(path.substr(0, path.size() - 1));
    }
    return pattern;
}

bool pattern_admits(const AddressPattern& pattern, const ParsedUrl& url) {
    // An exact pattern matches only a URL whose serialized form is identical.
    if (!pattern.wildcard) return url.href() == pattern.url.href();
    if (url.has_opaque_path()) return false;
    if (url.scheme() != pattern.url.scheme()) return false;
    if (url.host() != pattern.url.host()) return false;
    if (url.port() != pattern.url.port()) return false;
    return url.path().starts_with(pattern.path_prefix);
}

bool valid_label_pattern(std::string_view pattern) {
    if (pattern.empty()) return false;
    for (const char c : pattern) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                        c == '-' || c == '_' || c == '/' || c == ':' || c == '*';
        if (!ok) return false;
    }
    return true;
}

// "core:default" passes, while "core:", ":x" and "Core" fail.
bool valid_identifier(std::string_view identifier) {
    if (identifier.empty()) return false;
    bool part_empty = true;
    for (const char c : identifier) {
        if (c == ':') {
            if (part_empty) return false;
            part_empty = true;
            continue;
        }
        const bool ok = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
        if (!ok) return false;
        part_empty = false;
    }
    return !part_empty;
}

}  // namespace acl_detail

bool address_pattern_matches(const std::string& pattern, const ParsedUrl& url) {
    const auto parsed = acl_detail::parse_address_pattern(pattern);
    return parsed && acl_detail::pattern_admits(*parsed, url);
}

bool label_pattern_matches(const std::string& pattern, const std::string& label) {
    // Glob with "*" only; iterative, backtracking to the last star.
    std::size_t p = 0, l = 0;
    std::size_t star = std::string::npos, resume = 0;
    // For pattern "ma*n" and label "main": m and a match, then the star records p=2 and resume=2.
    // Next 'n' fails against 'i', so the loop retries with p=3 and l=3. Then 'n' matches and p
    // reaches 4, the pattern's size, so the result is true.
    while (l < label.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            resume = l;
        } else if (p < pattern.size() && pattern[p] == label[l]) {
            ++p;
            ++l;
        } else if (star != std::string::npos) {
            p = star + 1;
            l = ++resume;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    // Stars left over at the end of the pattern match an empty rest of the label.
    return p == pattern.size();
}

}  // namespace trellis
