// The second launch's message to the running instance.
#include <cstdint>
#include <string_view>

#include "trellis/services.hpp"

// Any message that decodes must survive an encode and a second decode with the same arguments,
// working directory and tokens. Input that fails to decode is ignored.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view message(reinterpret_cast<const char*>(data), size);
    if (auto decoded = trellis::decode_second_launch(message)) {
        const auto& launch = decoded->launch;
        auto round = trellis::decode_second_launch(trellis::encode_second_launch(launch, decoded->tokens));
        if (!round || round->launch.arguments != launch.arguments ||
            round->launch.working_directory != launch.working_directory ||
            round->tokens != decoded->tokens)
            __builtin_trap();
    }
    return 0;
}
