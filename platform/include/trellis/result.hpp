#pragma once
// Errors are values: every fallible platform call answers a Result.
#include <expected>
#include <string>
#include <utility>

namespace trellis {

struct Error {
    std::string message;
    Error() = default;
    explicit Error(std::string text) : message(std::move(text)) {}
};

template <class T = void>
using Result = std::expected<T, Error>;

inline std::unexpected<Error> fail(std::string text) {
    return std::unexpected<Error>(Error(std::move(text)));
}

// Ends the process with a message on standard error; for broken invariants.
[[noreturn]] void fatal(const std::string& message);

}  // namespace trellis
