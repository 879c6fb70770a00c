/*
 * Parses major.minor.patch with an optional pre-release after '-' and optional build metadata
 * after '+'. Build metadata is cut off first, at the first '+', and then the pre-release at the
 * first '-' of what is left. A hyphen inside the build part therefore never starts a pre-release,
 * while "1.0.0-rc-1" gets the pre-release "rc-1". Each of the three numbers must be plain decimal
 * without leading zeros and must fit in 64 bits.
 */
#include "trellis/semver.hpp"

#include <algorithm>
#include <charconv>

namespace trellis {
namespace {

bool is_alnum_hyphen(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

Result<std::uint64_t> number(std::string_view text) {
    // A lone "0" passes and "01" fails; the empty check catches "1..2".
    if (text.empty() || (text.size() > 1 && text[0] == '0'))
        return fail("invalid version number: \"" + std::string(text) + "\"");
    std::uint64_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size())
        return fail("invalid version number: \"" + std::string(text) + "\"");
    return value;
}

// Dot-separated identifiers of [0-9A-Za-z-]; numeric ones without leading zeros (pre-release only).
bool valid_identifiers(std::string_view text, bool numeric_rule) {
    if (text.empty()) return false;
    std::size_t start = 0;
    while (true) {
        std::size_t dot = text.find('.', start);
        // For the last part dot is npos, so substr takes the rest.
        std::string_view part = text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
        // Empty parts from a leading, trailing or doubled dot fail, such as "rc..1".
        if (part.empty() || !std::all_of(part.begin(), part.end(), is_alnum_hyphen)) return false;
        bool numeric = std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; });
        // The leading-zero rule applies only to all-digit parts: "01" fails in a pre-release while
        // "0a" passes, and build metadata accepts both.
        if (numeric_rule && numeric && part.size() > 1 && part[0] == '0') return false;
        if (dot == std::string_view::npos) return true;
        start = dot + 1;
    }
}

}  // namespace

Result<SemVer> parse_semver(std::string_view text) {
    SemVer version;
    std::string_view core = text;
    if (auto plus = core.find('+'); plus != std::string_view::npos) {
        version.build = std::string(core.substr(plus + 1));
        if (!valid_identifiers(version.build, false)) return fail("invalid build metadata in \"" + std::string(text) + "\"");
        core = core.substr(0, plus);
    }
    if (auto minus = core.find('-'); minus != std::string_view::npos) {
        version.pre = std::string(core.substr(minus + 1));
        if (!valid_identifiers(version.pre, true)) return fail("invalid pre-release in \"" + std::string(text) + "\"");
        core = core.substr(0, minus);
    }
    std::size_t first = core.find('.');
    // second stays npos when there is no first dot, so one test rejects both "1" and "1.2".
    std::size_t second = first == std::string_view::npos ? first : core.find('.', first + 1);
    if (first == std::string_view::npos || second == std::string_view::npos)
        return fail("unexpected end of version \"" + std::string(text) + "\"");
    auto major = number(core.substr(0, first));
    auto minor = number(core.substr(first + 1, second - first - 1));
    auto patch = number(core.substr(second + 1));
    if (!major) return std::unexpected(major.error());
    if (!minor) return std::unexpected(minor.error());
    if (!patch) return std::unexpected(patch.error());
    version.major = *major;
    version.minor = *minor;
    version.patch = *patch;
    return version;
}

}  // namespace trellis
