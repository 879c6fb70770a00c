// The running instance under a burst of later launches that all arrive
// before its loop gets to look at any of them.
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "recording_backend.hpp"
#include "trellis/app.hpp"
#include "trellis/services.hpp"

namespace {

namespace fs = std::filesystem;
using trellis::testing::RecordingBackend;

// The socket file below is named after this identifier.
constexpr const char* kIdentifier = "app.kovel.burst";
// The one byte the instance writes back once it has taken a launch.
constexpr char kAck = '\x06';

// Prefixes the message with its length in four big-endian bytes: a 5-byte message gets 00 00 00
// 05.
std::string framed(const std::string& message) {
    std::string out;
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<char>((message.size() >> shift) & 0xffu));
    return out + message;
}

// Answers a connected descriptor, or -1; the path is cut to fit sun_path, leaving room for the
// zeroed address's final NUL.
int connect_to(const fs::path& socket) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    socket.string().copy(address.sun_path, sizeof address.sun_path - 1);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

TEST(SingleInstanceBurst, EveryWholeLaunchInTheBacklogIsTaken) {
    std::string pattern = (fs::temp_directory_path() / "single-instance-burst-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    const fs::path root = pattern;

    auto owned = std::make_unique<RecordingBackend>();
    RecordingBackend& backend = *owned;
    backend.root_ = root;
    // Shared with the callback's copy, so the test reads what the callback records: each taken
    // launch's last argument.
    auto taken = std::make_shared<std::vector<std::string>>();
    trellis::Builder builder;
    builder.backend(std::move(owned));
    builder.service(std::make_unique<trellis::SingleInstanceService>(
        [taken](trellis::AppHandle&, trellis::SecondLaunch launch) { taken->push_back(launch.arguments.back()); }));
    trellis::AppContext context;
    context.config.identifier = kIdentifier;
    auto app = builder.build(std::move(context));
    ASSERT_TRUE(app) << app.error().message;

    // More whole frames than the instance keeps half-read peers, all queued
    // before the loop runs once: none may be dropped for a later one.
    const fs::path socket = root / "runtime" / (std::string(kIdentifier) + ".sock");
    // Sixteen, more than the instance holds half-read at once, so some frames must wait their turn
    // in the backlog.
    constexpr int kLaunches = 16;
    std::vector<int> peers;
    for (int i = 0; i < kLaunches; ++i) {
        int fd = connect_to(socket);
        ASSERT_GE(fd, 0) << i;
        const std::string bytes =
            framed(trellis::encode_second_launch({{"/usr/bin/kovel", "kovel://invite/" + std::to_string(i)}, "/"}));
        // Every frame is written whole before the loop turns even once.
        ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
        peers.push_back(fd);
    }

    // -1 is no answer yet; a byte read is stored, and end of stream without one stores 0.
    std::vector<int> answers(kLaunches, -1);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // Turns the loop and checks each unanswered peer without waiting, until all have answered or
    // five seconds have gone.
    for (int left = kLaunches; left > 0 && std::chrono::steady_clock::now() < until;) {
        backend.pump();
        for (int i = 0; i < kLaunches; ++i) {
            pollfd entry{peers[static_cast<std::size_t>(i)], POLLIN, 0};
            // A peer already answered is skipped, so each connection is read at most once.
            if (answers[static_cast<std::size_t>(i)] != -1 || ::poll(&entry, 1, 0) <= 0) continue;
            char byte = 0;
            answers[static_cast<std::size_t>(i)] = ::read(entry.fd, &byte, 1) == 1 ? byte : 0;
            --left;
        }
    }
    for (int fd : peers) ::close(fd);
    // Each of the 16 got the ack, and the callback ran once for each.
    EXPECT_EQ(answers, std::vector<int>(kLaunches, kAck));
    EXPECT_EQ(taken->size(), static_cast<std::size_t>(kLaunches));

    (void)trellis::Application(app->handle()).run_return();
    std::error_code ignored;
    // Errors are ignored, so a failed clean-up does not fail the test.
    fs::remove_all(root, ignored);
}

}  // namespace
