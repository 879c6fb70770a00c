#include <fstream>
#include <iterator>

#include "trellis/services.hpp"

namespace trellis {

std::vector<std::string> process_arguments() {
    // The kernel's copy of argv: NUL-separated, program path first.
    std::ifstream file("/proc/self/cmdline", std::ios::binary);
    std::string data((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    std::vector<std::string> arguments;
    std::size_t start = 0;
    while (start < data.size()) {
        std::size_t end = data.find('\0', start);
        if (end == std::string::npos) end = data.size();
        arguments.emplace_back(data, start, end - start);
        start = end + 1;
    }
    return arguments;
}

}  // namespace trellis
