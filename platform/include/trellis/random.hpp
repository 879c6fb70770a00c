#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "trellis/result.hpp"

namespace trellis {

// Bytes from the operating system's cryptographically secure source.
Result<std::vector<std::uint8_t>> secure_random_bytes(std::size_t count);

}  // namespace trellis
