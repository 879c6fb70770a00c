/*
 * Fills a buffer of the requested size from getrandom, looping over short reads and retrying calls
 * interrupted by signals.
 */
#include "trellis/random.hpp"

#include <sys/random.h>

#include <cerrno>
#include <cstring>

namespace trellis {

Result<std::vector<std::uint8_t>> secure_random_bytes(std::size_t count) {
    std::vector<std::uint8_t> bytes(count);
    std::size_t filled = 0;
    // With count zero the loop never runs and an empty vector comes back.
    while (filled < count) {
        ssize_t got = getrandom(bytes.data() + filled, count - filled, 0);
        if (got < 0) {
            if (errno == EINTR) continue;
            return fail(std::string("getrandom failed: ") + std::strerror(errno));
        }
        filled += static_cast<std::size_t>(got);
    }
    return bytes;
}

}  // namespace trellis
