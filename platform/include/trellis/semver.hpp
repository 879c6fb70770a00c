#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "trellis/result.hpp"

namespace trellis {

struct SemVer {
    std::uint64_t major = 0, minor = 0, patch = 0;
    std::string pre;    // pre-release, without "-"
    std::string build;  // build metadata, without "+"
    bool operator==(const SemVer&) const = default;
};

// Semantic Versioning 2.0.0: MAJOR.MINOR.PATCH[-PRE][+BUILD].
Result<SemVer> parse_semver(std::string_view text);

}  // namespace trellis
