// The payload of "deep-link://new-url", read whole or not at all.
#include <cstdint>
#include <string_view>

#include "desktop/second_launch.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto urls = kovel::read_deep_link_batch(std::string_view(reinterpret_cast<const char*>(data), size));
    if (urls)
        for (const auto& url : *urls)
            if (url.href().empty()) __builtin_trap();
    return 0;
}
