#pragma once
// Shared between the running instance's listener and a later launch's
// hand-over: the transport frame and the service's private state.
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "trellis/services.hpp"

namespace trellis::single_instance {

// One frame: a 4-byte big-endian length, then the encoded launch.
inline constexpr std::size_t kMaxMessage = 4u << 20;
inline constexpr char kAck = '\x06';
// A peer gets this long to deliver its frame before the instance drops it.
inline constexpr auto kReadDeadline = std::chrono::seconds(10);
// Launches taken in but not yet answered (still sending, or held until
// setup). While this many wait, later ones stay in the listen backlog.
inline constexpr std::size_t kMaxPending = 8;
// The most launches one run of the listener takes in.
inline constexpr std::size_t kAcceptsPerDispatch = 8;
// Out of descriptors, the listener is looked at again after this pause.
inline constexpr auto kAcceptRetry = std::chrono::milliseconds(250);
// How long a later launch waits for the running instance to take its launch.
inline constexpr auto kHandOverDeadline = std::chrono::seconds(30);
// A fresh instance takes its lock just before it listens; a launch in that
// gap retries the connection for this long.
inline constexpr auto kConnectWindow = std::chrono::milliseconds(500);

std::string frame(std::string_view message);
// The effective uid of the process at the other end of a Unix socket.
std::optional<uid_t> peer_uid(int fd);

enum class HandOver { Taken, Unreachable };
// Sends the launch to the instance listening at `socket` and waits for its ack.
HandOver hand_over(const std::filesystem::path& socket, const SecondLaunch& launch, const LaunchTokens& tokens);

}  // namespace trellis::single_instance

namespace trellis {

struct SingleInstanceService::Impl {
    using Clock = std::chrono::steady_clock;
    struct Connection {
        int fd = -1;
        unsigned watch = 0;
        Clock::time_point deadline;
        std::string buffer;
    };

    explicit Impl(SecondInstanceCallback cb) : callback(std::move(cb)) {}
    ~Impl();

    // Running instance: listen on `socket_name` inside the private folder.
    Result<void> listen(Backend& backend);
    bool on_listener_ready();
    bool on_connection_ready(std::uint64_t id);
    // Runs the callback, then lets the later launch go.
    void take(int fd, LaunchHandOver hand_over);
    // Before setup: keeps the launch for later.
    void hold(int fd, LaunchHandOver hand_over);
    void take_held();
    void drop(std::uint64_t id);
    void drop_expired();
    // Whether another launch may be taken in now.
    bool room() const { return pending.size() + held.size() < single_instance::kMaxPending; }
    // Watches the listener again once there is room.
    void resume();
    // A timeout at the earliest read deadline, while any launch is sending.
    void arm_deadline();
    // Watches the listener again after a pause.
    void retry_later();
    // Closes the socket and unlinks it (when it is still ours), releases the lock.
    void shut_down(Backend* backend);

    SecondInstanceCallback callback;
    std::weak_ptr<AppCore> core;
    Backend* backend = nullptr;
    std::filesystem::path dir;
    std::string socket_name;
    int dir_fd = -1;
    int lock_fd = -1;
    int listen_fd = -1;
    unsigned listen_watch = 0;  // 0 while full or out of descriptors
    unsigned deadline_watch = 0;
    unsigned retry_watch = 0;  // while out of descriptors
    dev_t socket_dev = 0;
    ino_t socket_ino = 0;
    std::uint64_t next_id = 1;
    std::map<std::uint64_t, Connection> pending;  // by arrival
    // Whole launches that came before the setup routine ran, by arrival.
    struct Held {
        int fd;
        LaunchHandOver hand_over;
    };
    std::deque<Held> held;
};

}  // namespace trellis
