/*
 * Holds the arguments recorded from main under a mutex and returns them. Until any are recorded,
 * it reads the kernel's NUL-separated copy from /proc/self/cmdline instead. Recording again
 * replaces the earlier list.
 */
#include <fstream>
#include <iterator>
#include <mutex>
#include <optional>

#include "trellis/services.hpp"

namespace trellis {
namespace {

std::mutex recorded_mutex;
std::optional<std::vector<std::string>> recorded;

std::vector<std::string> kernel_arguments() {
    // The kernel's copy of argv: NUL-separated, program path first.
    std::ifstream file("/proc/self/cmdline", std::ios::binary);
    std::string data((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    std::vector<std::string> arguments;
    std::size_t start = 0;
    while (start < data.size()) {
        std::size_t end = data.find('\0', start);
        if (end == std::string::npos) end = data.size();
        arguments.emplace_back(data, start, end - start);
        // A trailing NUL ends the loop instead of adding an empty argument: for "a\0b\0" the
        // starts are 0, 2 and then 4, which equals the size.
        start = end + 1;
    }
    return arguments;
}

}  // namespace

void record_process_arguments(int argc, const char* const* argv) {
    std::vector<std::string> arguments;
    // Stops at the first null entry even when argc counts more.
    for (int i = 0; i < argc && argv[i]; ++i) arguments.emplace_back(argv[i]);
    record_process_arguments(std::move(arguments));
}

void record_process_arguments(std::vector<std::string> arguments) {
    std::lock_guard lock(recorded_mutex);
    recorded = std::move(arguments);
}

std::vector<std::string> process_arguments() {
    {
        std::lock_guard lock(recorded_mutex);
        // main's own arguments hold even where /proc is not mounted.
        if (recorded) return *recorded;
    }
    return kernel_arguments();
}

}  // namespace trellis
