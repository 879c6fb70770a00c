// The second launch's message to the running instance.
#include <cstdint>
#include <string_view>

#include "trellis/services.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view message(reinterpret_cast<const char*>(data), size);
    if (auto launch = trellis::decode_second_launch(message)) {
        auto round = trellis::decode_second_launch(trellis::encode_second_launch(*launch));
        if (!round || round->arguments != launch->arguments || round->working_directory != launch->working_directory)
            __builtin_trap();
    }
    return 0;
}
