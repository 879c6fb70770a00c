#pragma once
// Checks shared by grant resolution and call checking.
#include <optional>
#include <string>
#include <string_view>

#include "trellis/url.hpp"

namespace trellis::acl_detail {

// A remote address pattern, parsed once: either one exact address, or an
// origin with a path prefix that ends in "/" (from a trailing "/*").
struct AddressPattern {
    ParsedUrl url;
    bool wildcard = false;
    std::string path_prefix;
};

std::optional<AddressPattern> parse_address_pattern(std::string_view text);
bool pattern_admits(const AddressPattern& pattern, const ParsedUrl& url);

bool valid_label_pattern(std::string_view pattern);
// Lower-case ASCII letters, digits, "-" and "_", in non-empty parts joined by ":".
bool valid_identifier(std::string_view identifier);

}  // namespace trellis::acl_detail
