/*
 * Writes the message to standard error, flushes it, then ends the process at once with status 101.
 */
#include <cstdio>
#include <cstdlib>

#include "trellis/result.hpp"

namespace trellis {

void fatal(const std::string& message) {
    std::fprintf(stderr, "%s\n", message.c_str());
    std::fflush(stderr);
    std::_Exit(101);
}

}  // namespace trellis
