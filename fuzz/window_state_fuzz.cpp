// The window-state file, which anything may have written.
#include <cstdint>
#include <string_view>

#include "trellis/services.hpp"

// Any accepted file must be read back after writing with the same number of window states; only
// the count is compared.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto states = trellis::read_window_states(std::string_view(reinterpret_cast<const char*>(data), size));
    if (states) {
        auto again = trellis::read_window_states(trellis::write_window_states(*states));
        if (!again || again->size() != states->size()) __builtin_trap();
    }
    return 0;
}
