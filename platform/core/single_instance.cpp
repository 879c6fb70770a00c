// One running instance per user: a lock file and a socket in a folder only
// this user can reach. The lock's holder listens; a later launch hands over
// its arguments and exits 0 before any other service starts.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <system_error>

#include "single_instance_detail.hpp"

namespace trellis {

namespace {

std::string system_error_text() { return std::strerror(errno); }

bool usable_as_file_name(const std::string& identifier) {
    return !identifier.empty() && identifier != "." && identifier != ".." &&
           identifier.find('/') == std::string::npos && identifier.find('\0') == std::string::npos;
}

// Creates the folder 0700 when missing; refuses one that another user owns or
// that group or others may enter. Answers an open descriptor of it.
Result<int> open_private_folder(const std::filesystem::path& dir) {
    std::error_code ignored;
    if (dir.has_parent_path()) std::filesystem::create_directories(dir.parent_path(), ignored);
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
        return fail("single-instance: cannot create " + dir.string() + ": " + system_error_text());
    int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return fail("single-instance: cannot open " + dir.string() + ": " + system_error_text());
    struct stat info {};
    if (::fstat(fd, &info) != 0 || info.st_uid != ::geteuid() || (info.st_mode & 077) != 0) {
        ::close(fd);
        return fail("single-instance: " + dir.string() + " is not private to this user");
    }
    return fd;
}

std::string working_directory() {
    std::error_code error;
    auto path = std::filesystem::current_path(error);
    return error ? std::string() : path.string();
}

}  // namespace

SingleInstanceService::SingleInstanceService(SecondInstanceCallback callback)
    : impl_(std::make_unique<Impl>(std::move(callback))) {}

SingleInstanceService::~SingleInstanceService() = default;

Result<void> SingleInstanceService::init(AppHandle& app) {
    Impl& self = *impl_;
    const std::string& identifier = app.config().identifier;
    if (!usable_as_file_name(identifier))
        return fail("single-instance: the identifier `" + identifier + "` cannot name a file");
    self.core = app.core();
    self.dir = app.backend().runtime_dir();
    self.socket_name = identifier + ".sock";
    if ((self.dir / self.socket_name).string().size() >= sizeof(sockaddr_un{}.sun_path))
        return fail("single-instance: the socket path under " + self.dir.string() + " is too long");

    auto dir_fd = open_private_folder(self.dir);
    if (!dir_fd) return std::unexpected(dir_fd.error());
    self.dir_fd = *dir_fd;
    const std::string lock_name = identifier + ".lock";
    self.lock_fd = ::openat(self.dir_fd, lock_name.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (self.lock_fd < 0) return fail("single-instance: cannot open the lock file: " + system_error_text());

    if (::flock(self.lock_fd, LOCK_EX | LOCK_NB) == 0) return self.listen(app.backend());
    if (errno != EWOULDBLOCK) return fail("single-instance: cannot lock the lock file: " + system_error_text());

    // Another instance holds the lock. It never learns of this process unless
    // the hand-over succeeds, and it keeps its lock and socket either way.
    ::close(self.lock_fd);
    self.lock_fd = -1;
    SecondLaunch launch{process_arguments(), working_directory()};
    if (single_instance::hand_over(self.dir / self.socket_name, launch, launch_tokens()) ==
        single_instance::HandOver::Taken) {
        std::fflush(nullptr);
        ::_exit(0);
    }
    // The holder cannot be reached: run on our own, without lock or socket,
    // so later launches keep finding the holder and nothing of it is touched.
    ::close(self.dir_fd);
    self.dir_fd = -1;
    return {};
}

void SingleInstanceService::on_setup_done(AppHandle&) { impl_->take_held(); }

void SingleInstanceService::on_exit(AppHandle& app) { impl_->shut_down(&app.backend()); }

SingleInstanceService::Impl::~Impl() { shut_down(nullptr); }

void SingleInstanceService::Impl::shut_down(Backend* loop) {
    for (auto& [id, connection] : pending) {
        if (loop) loop->unwatch(connection.watch);
        ::close(connection.fd);
    }
    pending.clear();
    // Never taken: those launches find nobody and run on their own.
    for (auto& entry : held) ::close(entry.fd);
    held.clear();
    if (loop && deadline_watch != 0) loop->unwatch(deadline_watch);
    deadline_watch = 0;
    if (loop && retry_watch != 0) loop->unwatch(retry_watch);
    retry_watch = 0;
    if (listen_fd >= 0) {
        if (loop && listen_watch != 0) loop->unwatch(listen_watch);
        listen_watch = 0;
        // Unlink only the socket this instance bound, never a later one.
        struct stat info {};
        if (dir_fd >= 0 && ::fstatat(dir_fd, socket_name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
            info.st_dev == socket_dev && info.st_ino == socket_ino)
            ::unlinkat(dir_fd, socket_name.c_str(), 0);
        ::close(listen_fd);
        listen_fd = -1;
    }
    if (lock_fd >= 0) {
        // The lock file stays: unlinking it would let two launches lock different files.
        ::flock(lock_fd, LOCK_UN);
        ::close(lock_fd);
        lock_fd = -1;
    }
    if (dir_fd >= 0) {
        ::close(dir_fd);
        dir_fd = -1;
    }
}

}  // namespace trellis
