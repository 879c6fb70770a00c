#pragma once
#include <string>

#include "trellis/url.hpp"

namespace kovel {

// The service origin, parsed anew at each call; ends the program when the
// build-time text is not a URL.
trellis::ParsedUrl app_url();

// The serialized origin with every trailing "/" removed.
std::string site_text(const trellis::ParsedUrl& origin);

}  // namespace kovel
