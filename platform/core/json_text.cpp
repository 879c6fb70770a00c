// A page's strings may hold lone surrogates (text cut by UTF-16 code units);
// JSON.stringify writes them as escapes that a strict parser refuses. Read
// as U+FFFD they become what a page's string turns into wherever it must be
// a string of scalar values.
#include "trellis/json_text.hpp"

#include <cstring>
#include <optional>

namespace trellis {
namespace {

// The code unit of the \uXXXX escape that starts at `at`, if it is one.
std::optional<unsigned> escaped_unit(const std::string& text, std::size_t at) {
    if (at + 6 > text.size() || text[at] != '\\' || text[at + 1] != 'u') return std::nullopt;
    unsigned unit = 0;
    for (std::size_t i = at + 2; i < at + 6; ++i) {
        const char c = text[i];
        unsigned digit;
        if (c >= '0' && c <= '9') digit = static_cast<unsigned>(c - '0');
        else if (c >= 'a' && c <= 'f') digit = static_cast<unsigned>(c - 'a' + 10);
        else if (c >= 'A' && c <= 'F') digit = static_cast<unsigned>(c - 'A' + 10);
        else return std::nullopt;
        unit = unit << 4 | digit;
    }
    return unit;
}

bool is_high(unsigned unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool is_low(unsigned unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

}  // namespace

bool replace_lone_surrogate_escapes(std::string& json_text) {
    bool changed = false;
    std::size_t at = 0;
    while ((at = json_text.find('\\', at)) != std::string::npos) {
        auto unit = escaped_unit(json_text, at);
        if (!unit) {
            // Another escape, "\\" included: its second character is never
            // the start of one.
            at += 2;
            continue;
        }
        if (is_high(*unit)) {
            auto next = escaped_unit(json_text, at + 6);
            if (next && is_low(*next)) {
                at += 12;
                continue;
            }
        } else if (!is_low(*unit)) {
            at += 6;
            continue;
        }
        // Same length, so the text is rewritten where it lies.
        std::memcpy(json_text.data() + at + 2, "FFFD", 4);
        changed = true;
        at += 6;
    }
    return changed;
}

}  // namespace trellis
