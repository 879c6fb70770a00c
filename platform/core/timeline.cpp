#include "trellis/timeline.hpp"

#ifdef TRELLIS_TIMELINE
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace trellis {

void timeline_mark(const char* what) {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    // Opened at the first mark, which the main thread makes before any other thread runs.
    static const int fd = [] {
        const char* path = std::getenv("TRELLIS_TIMELINE_FILE");
        return path && *path ? ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600) : -1;
    }();
    if (fd < 0) return;
    char line[160];
    const int length = std::snprintf(line, sizeof line, "%lld %s\n",
                                     static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec, what);
    if (length > 0) (void)!::write(fd, line, static_cast<size_t>(length) < sizeof line ? length : sizeof line - 1);
}

}  // namespace trellis
#endif
