// A later launch's side: send the launch to the running instance and wait,
// within a bound, until it answers that it took it.
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>
#include <utility>

#include "single_instance_detail.hpp"

namespace trellis::single_instance {

namespace {

using Clock = std::chrono::steady_clock;

// Owns one descriptor and closes it on destruction or reset; release hands it out so it outlives
// the guard.
class UniqueFd {
public:
    explicit UniqueFd(int fd = -1) : fd_(fd) {}
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    ~UniqueFd() {
        if (fd_ >= 0) ::close(fd_);
    }
    int get() const { return fd_; }
    int release() { return std::exchange(fd_, -1); }
    void reset(int fd) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = fd;
    }

private:
    int fd_;
};

// False once `deadline` passed without `events` on `fd`.
bool wait_for(int fd, short events, Clock::time_point deadline) {
    for (;;) {
        // The time left is worked out again on every pass, so signal interruptions never stretch
        // the wait past deadline. Less than one millisecond left truncates to zero and counts as
        // none.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) return false;
        pollfd entry{fd, events, 0};
        const int ready = ::poll(&entry, 1, static_cast<int>(left));
        if (ready > 0) return true;
        if (ready < 0 && errno != EINTR) return false;
    }
}

bool connect_once(int fd, const sockaddr_un& address, Clock::time_point deadline) {
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) return true;
    // On a nonblocking socket the connect completes in the background; writability marks its end
    // and SO_ERROR gives its outcome.
    if (errno != EINPROGRESS) return false;
    int error = 0;
    socklen_t size = sizeof error;
    return wait_for(fd, POLLOUT, deadline) && ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) == 0 &&
           error == 0;
}

}  // namespace

HandOver hand_over(const std::filesystem::path& socket, const SecondLaunch& launch, const LaunchTokens& tokens) {
    const std::string message = encode_second_launch(launch, tokens);
    const std::string path = socket.string();
    sockaddr_un address{};
    // A message larger than the listener accepts, or a path leaving no room for its terminating
    // NUL, cannot be sent at all.
    if (message.size() > kMaxMessage || path.size() >= sizeof address.sun_path) return HandOver::Unreachable;
    address.sun_family = AF_UNIX;
    // Copies the terminating NUL too; the length check above leaves room for it.
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);

    const auto start = Clock::now();
    const auto deadline = start + kHandOverDeadline;
    UniqueFd connection;
    for (;;) {
        // A fresh socket on each attempt; the guard closes the failed one when the pass ends.
        UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
        if (fd.get() < 0) return HandOver::Unreachable;
        if (connect_once(fd.get(), address, deadline)) {
            // Moved to the outer guard so it is not closed when the loop body ends.
            connection.reset(fd.release());
            break;
        }
        // A full backlog means a busy instance; no socket (yet) means one that
        // may be about to listen. Anything else, or too long, means unreachable.
        const int error = errno;
        const auto now = Clock::now();
        const bool busy = error == EAGAIN && now < deadline;
        // With the shown constants, ENOENT or ECONNREFUSED are retried only within 500 ms of the
        // first try, while EAGAIN is retried until the whole 30 s deadline, 20 ms apart.
        const bool starting = (error == ENOENT || error == ECONNREFUSED) && now < start + kConnectWindow;
        if (!busy && !starting) return HandOver::Unreachable;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    const int fd = connection.get();
    // The folder is private, but still talk only to our own user's instance.
    if (auto uid = peer_uid(fd); !uid || *uid != ::geteuid()) return HandOver::Unreachable;

    const std::string data = frame(message);
    std::size_t sent = 0;
    while (sent < data.size()) {
        // MSG_NOSIGNAL turns a closed peer into a failed send, answered as unreachable, and not
        // into SIGPIPE.
        const ssize_t wrote = ::send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
        if (wrote > 0) {
            sent += static_cast<std::size_t>(wrote);
        } else if (wrote < 0 && errno == EINTR) {
            continue;
        } else if (wrote < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // A full socket buffer waits for room, still bounded by the one overall deadline.
            if (!wait_for(fd, POLLOUT, deadline)) return HandOver::Unreachable;
        } else {
            return HandOver::Unreachable;
        }
    }
    for (;;) {
        char ack = 0;
        const ssize_t got = ::recv(fd, &ack, 1, 0);
        // Only the exact ack byte counts as taken; any other byte means unreachable, so this
        // process goes on running by itself.
        if (got == 1) return ack == kAck ? HandOver::Taken : HandOver::Unreachable;
        if (got < 0 && errno == EINTR) continue;
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (!wait_for(fd, POLLIN, deadline)) return HandOver::Unreachable;
            continue;
        }
        // Also covers recv errors other than interruption or a would-block.
        return HandOver::Unreachable;  // closed without taking it
    }
}

}  // namespace trellis::single_instance
