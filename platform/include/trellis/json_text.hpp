#pragma once
// Repairs of JSON text that pages produce and strict parsers refuse.
#include <string>

namespace trellis {

// Rewrites, in place, each \uXXXX escape of a lone UTF-16 surrogate (one not
// part of a high-low pair) as \uFFFD; everything else stays as it is, so
// text that is not JSON stays not JSON. True when it changed anything.
bool replace_lone_surrogate_escapes(std::string& json_text);

}  // namespace trellis
