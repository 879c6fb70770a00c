/*
 * Parses the build-time service origin, ending the program with the parser's message if it fails.
 */
#include "desktop/service_origin.hpp"

#include "build_config.hpp"

namespace kovel {

trellis::ParsedUrl app_url() {
    std::string text = build::kServiceOrigin;
    auto parsed = trellis::parse_url(text);
    if (!parsed) trellis::fatal("KOVEL_URL must be a URL: " + parsed.error().message);
    return std::move(*parsed);
}

}  // namespace kovel
