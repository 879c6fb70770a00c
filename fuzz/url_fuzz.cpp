// The URL parser: absolute, relative to a base, and stable when reparsed.
#include <cstdint>
#include <string_view>

#include "trellis/url.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    // The base carries user info, a port, a query and a fragment, so relative parsing of the input
    // meets each of those parts.
    static const auto base = trellis::parse_url("https://user:pw@kovel.example:8443/a/b?c=d#e");
    if (auto url = trellis::parse_url(input)) {
        // Reparsing the serialized form must give back the same text.
        auto again = trellis::parse_url(url->href());
        if (!again || again->href() != url->href()) __builtin_trap();
        std::string_view query = trellis::url_query_text(*url).value_or("");
        while (trellis::next_form_pair(query)) {
        }
        // Appending the raw input as both key and value must still leave a URL that parses.
        auto edit = trellis::begin_query_edit(*url);
        trellis::append_query_pair(edit, input, input);
        trellis::end_query_edit(edit);
        if (!trellis::parse_url(url->href())) __builtin_trap();
    }
    (void)trellis::parse_url(input, &*base);
    (void)trellis::form_urlencode(input);
    return 0;
}
