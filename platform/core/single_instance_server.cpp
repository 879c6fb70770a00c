// The running instance's side: accept later launches on the main loop and
// read each frame a piece at a time, so a slow or stuck peer never blocks it.
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "single_instance_detail.hpp"

namespace trellis {

namespace single_instance {

std::optional<uid_t> peer_uid(int fd) {
#ifdef SO_PEERCRED
    ucred credentials{};
    socklen_t size = sizeof credentials;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0 || size != sizeof credentials)
        return std::nullopt;
    return credentials.uid;
#else
    uid_t uid = 0;
    gid_t gid = 0;
    if (::getpeereid(fd, &uid, &gid) != 0) return std::nullopt;
    return uid;
#endif
}

}  // namespace single_instance

namespace {

// Whether the later launch closed its end (it gave up waiting). One that
// only shut its writing side after its frame still waits for the answer.
bool hung_up(int fd) {
    pollfd entry{fd, 0, 0};
    return ::poll(&entry, 1, 0) > 0 && (entry.revents & (POLLHUP | POLLERR)) != 0;
}

std::uint32_t frame_size(const std::string& buffer) {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < 4; ++i) value = (value << 8) | static_cast<unsigned char>(buffer[i]);
    return value;
}

}  // namespace

using namespace single_instance;

Result<void> SingleInstanceService::Impl::listen(Backend& loop) {
    backend = &loop;
    // We hold the lock, so a socket left here belongs to an instance that is gone.
    if (::unlinkat(dir_fd, socket_name.c_str(), 0) != 0 && errno != ENOENT)
        return fail("single-instance: cannot remove the old socket: " + std::string(std::strerror(errno)));
    listen_fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (listen_fd < 0) return fail("single-instance: cannot create a socket: " + std::string(std::strerror(errno)));
    const std::string path = (dir / socket_name).string();
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    struct stat info {};
    if (::bind(listen_fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listen_fd, 16) != 0 || ::fstatat(dir_fd, socket_name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
        std::string text = std::strerror(errno);
        ::close(listen_fd);
        listen_fd = -1;
        return fail("single-instance: cannot listen on " + path + ": " + text);
    }
    socket_dev = info.st_dev;
    socket_ino = info.st_ino;
    listen_watch = backend->watch_fd(listen_fd, [this] { return on_listener_ready(); });
    return {};
}

bool SingleInstanceService::Impl::on_listener_ready() {
    for (std::size_t taken_in = 0; room(); ++taken_in) {
        // A burst is taken in a few at a time, so that the launches already
        // in, and the window, have their turn in between.
        if (taken_in == kAcceptsPerDispatch) return true;
        int fd = ::accept4(listen_fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED) continue;
            if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
                // The launch stays in the backlog and the listener readable:
                // watched, it would run again at once. Look again later.
                listen_watch = 0;
                retry_later();
                return false;
            }
            return true;
        }
        // Only this user's own launches may hand over.
        if (auto uid = peer_uid(fd); !uid || *uid != ::geteuid()) {
            ::close(fd);
            continue;
        }
        const std::uint64_t id = next_id++;
        Connection& connection = pending[id];
        connection.fd = fd;
        connection.deadline = Clock::now() + kReadDeadline;
        // A launch has mostly sent its whole frame by now; taken at once, it
        // needs no slot.
        if (!on_connection_ready(id)) continue;
        connection.watch = backend->watch_fd(fd, [this, id] { return on_connection_ready(id); });
        arm_deadline();
    }
    // Full: later launches wait in the backlog, which their launch takes for a
    // busy instance, until one here is answered or runs out of time.
    listen_watch = 0;
    return false;
}

void SingleInstanceService::Impl::resume() {
    if (listen_watch != 0 || listen_fd < 0 || !room()) return;
    listen_watch = backend->watch_fd(listen_fd, [this] { return on_listener_ready(); });
}

void SingleInstanceService::Impl::retry_later() {
    if (retry_watch != 0) return;
    retry_watch = backend->watch_timeout(kAcceptRetry, [this] {
        retry_watch = 0;
        resume();
        return false;
    });
}

void SingleInstanceService::Impl::arm_deadline() {
    if (deadline_watch != 0 || pending.empty()) return;
    // By arrival, so the first to come is the first to run out.
    const auto left = pending.begin()->second.deadline - Clock::now();
    const auto delay = std::chrono::ceil<std::chrono::milliseconds>(std::max(left, Clock::duration::zero()));
    deadline_watch = backend->watch_timeout(delay, [this] {
        deadline_watch = 0;
        drop_expired();
        arm_deadline();
        return false;
    });
}

bool SingleInstanceService::Impl::on_connection_ready(std::uint64_t id) {
    auto it = pending.find(id);
    if (it == pending.end()) return false;
    Connection& connection = it->second;
    // False once the connection is over; a watch that called this ends then.
    auto finish = [&] {
        ::close(connection.fd);
        pending.erase(it);
        resume();
        return false;
    };
    // No deadline here: a blocked loop may have kept this frame waiting
    // past it, unread.
    for (;;) {
        const bool have_size = connection.buffer.size() >= 4;
        std::size_t need = 4;
        if (have_size) {
            const std::uint32_t size = frame_size(connection.buffer);
            if (size > kMaxMessage) return finish();
            need += size;
            if (connection.buffer.size() == need) break;
        }
        char chunk[64 * 1024];
        const std::size_t want = std::min(need - connection.buffer.size(), sizeof chunk);
        const ssize_t got = ::read(connection.fd, chunk, want);
        if (got > 0) {
            connection.buffer.append(chunk, static_cast<std::size_t>(got));
            continue;
        }
        if (got < 0 && errno == EINTR) continue;
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
        return finish();  // closed before the frame was whole, or failed
    }
    // A launch that gave up waiting runs on its own, with its link: taken
    // here too, the link would be followed twice. One that only shut its
    // writing side still waits.
    if (hung_up(connection.fd)) return finish();

    auto hand_over = decode_second_launch(std::string_view(connection.buffer).substr(4));
    const int fd = connection.fd;
    pending.erase(it);
    auto app_core = core.lock();
    if (!hand_over || !app_core) {
        ::close(fd);
    } else if (!AppHandle(app_core).setup_done()) {
        // Before setup there is no window and nobody listens for deep links
        // yet, and this launch must not overtake the running instance's own.
        hold(fd, std::move(*hand_over));
    } else {
        take(fd, std::move(*hand_over));
    }
    resume();
    return false;
}

void SingleInstanceService::Impl::take(int fd, LaunchHandOver hand_over) {
    if (auto app_core = core.lock(); app_core && callback) {
        AppHandle app(app_core);
        // The window may come forward with the later launch's tokens, and only
        // while that launch is handled.
        app.backend().set_launch_tokens(std::move(hand_over.tokens));
        callback(app, std::move(hand_over.launch));
        app.backend().set_launch_tokens({});
    }
    // The later launch exits once it reads this.
    (void)::send(fd, &kAck, 1, MSG_NOSIGNAL | MSG_DONTWAIT);
    ::close(fd);
}

void SingleInstanceService::Impl::hold(int fd, LaunchHandOver hand_over) {
    // One that gave up waiting makes room for another.
    std::erase_if(held, [](const Held& entry) {
        if (!hung_up(entry.fd)) return false;
        ::close(entry.fd);
        return true;
    });
    held.push_back(Held{fd, std::move(hand_over)});
}

void SingleInstanceService::Impl::take_held() {
    while (!held.empty()) {
        Held next = std::move(held.front());
        held.pop_front();
        // A launch that gave up waiting runs on its own already.
        if (hung_up(next.fd)) {
            ::close(next.fd);
            continue;
        }
        take(next.fd, std::move(next.hand_over));
    }
    resume();
}

void SingleInstanceService::Impl::drop(std::uint64_t id) {
    auto it = pending.find(id);
    if (it == pending.end()) return;
    backend->unwatch(it->second.watch);
    ::close(it->second.fd);
    pending.erase(it);
    resume();
}

void SingleInstanceService::Impl::drop_expired() {
    const auto now = Clock::now();
    std::vector<std::pair<std::uint64_t, unsigned>> expired;
    for (const auto& [id, connection] : pending)
        if (now >= connection.deadline) expired.emplace_back(id, connection.watch);
    for (auto [id, watch] : expired) {
        // Only a launch that has not sent its frame by now is let go; one
        // that came while its watch had no turn yet is read first.
        if (on_connection_ready(id))
            drop(id);
        else
            backend->unwatch(watch);
    }
}

}  // namespace trellis
