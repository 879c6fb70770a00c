// The single-instance service: the hand-over message, and a running instance
// that takes later launches over its socket and refuses everything else.
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/fsuid.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "recording_backend.hpp"
#include "trellis/app.hpp"
#include "trellis/services.hpp"

namespace {

namespace fs = std::filesystem;
using trellis::AppHandle;
using trellis::SecondLaunch;
using trellis::testing::RecordingBackend;

// Differs from the burst test's identifier, so the two never share a socket or lock name.
constexpr const char* kIdentifier = "app.kovel.test";
constexpr char kAck = '\x06';

// The four bytes of value, most significant first: 258 gives 00 00 01 02.
std::string u32(std::uint32_t value) {
    std::string out;
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>((value >> shift) & 0xffu));
    return out;
}

// The length-prefixed frame that the socket carries.
std::string frame(const std::string& message) { return u32(static_cast<std::uint32_t>(message.size())) + message; }

// Tokens are left out here; the tests compare them on their own.
bool same(const SecondLaunch& a, const SecondLaunch& b) {
    return a.arguments == b.arguments && a.working_directory == b.working_directory;
}

// ---- the message -------------------------------------------------------------

std::string text(const std::string& value) { return u32(static_cast<std::uint32_t>(value.size())) + value; }

// The fields of a launch as every version lays them out.
std::string launch_fields(const SecondLaunch& launch) {
    // The working directory as text, the argument count, then each argument as text, every length
    // and count a big-endian u32.
    std::string out = text(launch.working_directory) + u32(static_cast<std::uint32_t>(launch.arguments.size()));
    for (const auto& argument : launch.arguments) out += text(argument);
    return out;
}

TEST(SecondLaunchMessage, RoundTripsAnyBytesWithAndWithoutTokens) {
    // Empty arguments, embedded NULs, bytes that are not UTF-8, a 1 MiB argument and 10000
    // arguments all must survive the round trip.
    const std::vector<SecondLaunch> launches = {
        {{}, ""},
        {{"/usr/bin/kovel"}, "/home/user"},
        {{"/usr/bin/kovel", "kovel://invite/abc"}, "/tmp"},
        {{"/usr/bin/kovel", std::string("a\0b", 3), "\xff\xfe\n\r", ""}, std::string("/odd\0dir", 8)},
        {{"/usr/bin/kovel", std::string(1 << 20, 'x')}, "/"},
        {std::vector<std::string>(10000, "-v"), "/"},
    };
    // Each pair is the activation token then the startup id; either may be empty, and any byte but
    // NUL may appear.
    const std::vector<trellis::LaunchTokens> tokens = {
        {},
        {"wayland-token", ""},
        {"", "kovel-1234_TIME5678"},
        {"wayland-token", "kovel-1234_TIME5678"},
        {"\xc3\xa9 \x01 any bytes but NUL", "\xff"},
    };
    for (const auto& launch : launches) {
        for (const auto& pair : tokens) {
            // Every launch is tried with every token pair.
            auto decoded = trellis::decode_second_launch(trellis::encode_second_launch(launch, pair));
            ASSERT_TRUE(decoded.has_value()) << pair.activation_token;
            EXPECT_TRUE(same(decoded->launch, launch)) << pair.activation_token;
            EXPECT_EQ(decoded->tokens, pair);
        }
    }
}

// Launches and running instances may be of different builds: a reader takes
// every version and skips the fields that came after its own.
TEST(SecondLaunchMessage, ReadsEveryVersionAndSkipsLaterFields) {
    // One launch, laid out by each version's rules below.
    const SecondLaunch launch{{"/usr/bin/kovel", "kovel://auth?token=t&state=s"}, "/home/user"};
    const struct {
        const char* what;
        std::string message;
        trellis::LaunchTokens tokens;
    } cases[] = {
        {"the first version", "TRSL" + u32(1) + launch_fields(launch), {}},
        {"the second version: its one token first, of either kind",
         "TRSL" + u32(2) + text("x11_TIME5") + launch_fields(launch), {"x11_TIME5", "x11_TIME5"}},
        {"today's", "TRSL" + u32(3) + launch_fields(launch) + text("wayland-token") + text("x11_TIME5"),
         {"wayland-token", "x11_TIME5"}},
        {"a later version with a field more",
         "TRSL" + u32(4) + launch_fields(launch) + text("wayland-token") + text("x11_TIME5") + text("more"),
         {"wayland-token", "x11_TIME5"}},
        {"a far later version with bytes of any kind after",
         "TRSL" + u32(0xffffffffu) + launch_fields(launch) + text("") + text("x11_TIME5") + std::string("\xff\x00\x01", 3),
         {"", "x11_TIME5"}},
    };
    // Versions 1 to 3 and anything later all decode to the same launch; version 2's single token
    // fills both tokens, and from version 4 up whatever follows the two tokens is skipped.
    for (const auto& [what, message, tokens] : cases) {
        auto decoded = trellis::decode_second_launch(message);
        ASSERT_TRUE(decoded.has_value()) << what;
        EXPECT_TRUE(same(decoded->launch, launch)) << what;
        EXPECT_EQ(decoded->tokens, tokens) << what;
    }
    // Today's message is laid out as above.
    EXPECT_EQ(trellis::encode_second_launch(launch, {"wayland-token", "x11_TIME5"}), cases[2].message);
}

// A message with both tokens and an empty argument, so the cut lands inside every kind of field.
TEST(SecondLaunchMessage, RejectsEveryCutOff) {
    const std::string message =
        trellis::encode_second_launch({{"/usr/bin/kovel", "kovel://auth?x=1", ""}, "/home"}, {"wl", "token_TIME1"});
    // Every strict prefix, the empty one included, must fail to decode.
    for (std::size_t size = 0; size < message.size(); ++size)
        EXPECT_FALSE(trellis::decode_second_launch(message.substr(0, size))) << "cut at " << size;
}

TEST(SecondLaunchMessage, RejectsMalformed) {
    // The version 3 head shared by most cases.
    const std::string head = "TRSL" + u32(3);
    // Two empty texts: version 3's pair of empty tokens.
    const std::string no_tokens = text("") + text("");
    // A minimal working directory and argument list for the cases to build on.
    const std::string fields = launch_fields({{"/usr/bin/kovel"}, "/home"});
    const struct {
        const char* what;
        std::string message;
    } cases[] = {
        {"wrong magic", "XRSL" + u32(3) + fields + no_tokens},
        {"version 0", "TRSL" + u32(0) + fields + no_tokens},
        {"activation token holding a NUL", head + fields + text(std::string("a\0b", 3)) + text("")},
        {"startup id holding a NUL", head + fields + text("") + text(std::string("a\0b", 3))},
        {"the second version's token holding a NUL", "TRSL" + u32(2) + text(std::string("a\0b", 3)) + fields},
        {"token longer than the data", head + fields + u32(0xfffffff0u) + "abc"},
        {"no startup id", head + fields + text("")},
        {"no tokens", head + fields},
        {"huge count", head + text("/home") + u32(0xffffffffu)},
        {"count beyond the data", head + text("/home") + u32(3) + u32(0) + u32(0)},
        {"text longer than the data", head + u32(0xfffffff0u) + "abc"},
        {"argument longer than the data", head + text("/home") + u32(1) + u32(5) + "abc"},
        {"no count", head + text("/home")},
        {"no working directory", head},
    };
    // Each malformed message is refused rather than read in part.
    for (const auto& [what, message] : cases) EXPECT_FALSE(trellis::decode_second_launch(message)) << what;
}

// Each case sets or unsets the two variables before reading the tokens back.
TEST(SecondLaunchMessage, TokensFromTheLaunchersEnvironment) {
    const struct {
        // nullptr unsets the variable; the last case shows an empty value counts as no token.
        const char* xdg;  // nullptr: unset
        const char* startup;
        trellis::LaunchTokens tokens;
    } cases[] = {
        {nullptr, nullptr, {}},
        {"wayland-token", nullptr, {"wayland-token", ""}},
        {nullptr, "x11_TIME5", {"", "x11_TIME5"}},
        {"wayland-token", "x11_TIME5", {"wayland-token", "x11_TIME5"}},
        {"", "", {}},
    };
    for (const auto& c : cases) {
        // A nullptr value unsets the variable, any other sets it.
        for (auto [name, value] : {std::pair{"XDG_ACTIVATION_TOKEN", c.xdg}, std::pair{"DESKTOP_STARTUP_ID", c.startup}})
            value ? ::setenv(name, value, 1) : ::unsetenv(name);
        EXPECT_EQ(trellis::launch_tokens(), c.tokens) << (c.xdg ? c.xdg : "-") << " " << (c.startup ? c.startup : "-");
    }
    ::unsetenv("XDG_ACTIVATION_TOKEN");
    ::unsetenv("DESKTOP_STARTUP_ID");
}

// ---- the service -------------------------------------------------------------

struct Instance {
    // Not owned: the builder takes the backend, and this pointer only lets tests pump and inspect
    // it.
    RecordingBackend* backend = nullptr;
    AppHandle app;
    // Shared with the service's callback, which appends each launch it is handed.
    std::shared_ptr<std::vector<SecondLaunch>> launches;
    // The backend's launch tokens while each launch was handled.
    std::shared_ptr<std::vector<trellis::LaunchTokens>> tokens;
};

// Each test gets a fresh temporary root, so its runtime folder, socket and lock belong to that
// test alone.
class SingleInstance : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "single-instance-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        root_ = pattern;
    }
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(root_, ignored);
    }

    // Builds an instance rooted at root_, its callback recording each launch and the backend's
    // tokens at that moment; in the forked child below, a start that finds a serving instance
    // hands over and ends the process instead of returning.
    trellis::Result<Instance> start(trellis::SetupFn setup = {}) const {
        auto backend = std::make_unique<RecordingBackend>();
        backend->root_ = root_;
        Instance instance;
        instance.backend = backend.get();
        instance.launches = std::make_shared<std::vector<SecondLaunch>>();
        instance.tokens = std::make_shared<std::vector<trellis::LaunchTokens>>();
        trellis::Builder builder;
        builder.backend(std::move(backend));
        builder.service(std::make_unique<trellis::SingleInstanceService>(
            [launches = instance.launches, tokens = instance.tokens](AppHandle& app, SecondLaunch launch) {
                launches->push_back(std::move(launch));
                // Read while the callback runs, so the token test can compare them with the tokens
                // once it has returned.
                tokens->push_back(app.backend().launch_tokens());
            }));
        if (setup) builder.setup(std::move(setup));
        trellis::AppContext context;
        context.config.identifier = kIdentifier;
        auto app = builder.build(std::move(context));
        // The error is passed back so tests can check refusals such as a folder that is not
        // private.
        if (!app) return std::unexpected(app.error());
        instance.app = app->handle();
        return instance;
    }
    // Runs the loop to its return: setup runs at its first event, then any held launches are
    // taken.
    static void stop(Instance& instance) { (void)trellis::Application(instance.app).run_return(); }

    fs::path runtime() const { return root_ / "runtime"; }
    fs::path socket_path() const { return runtime() / (std::string(kIdentifier) + ".sock"); }

    // A blocking client connection, or -1.
    int connect_raw() const {
        int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const std::string path = socket_path().string();
        path.copy(address.sun_path, sizeof address.sun_path - 1);
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
            const int error = errno;
            ::close(fd);
            errno = error;
            return -1;
        }
        return fd;
    }

    // Runs the instance's loop until `fd` has an answer: the ack byte, 0 when
    // closed without one, -1 when nothing came within `wait`.
    static int await_answer(RecordingBackend& backend, int fd, std::chrono::seconds wait = std::chrono::seconds(5)) {
        const auto until = std::chrono::steady_clock::now() + wait;
        while (std::chrono::steady_clock::now() < until) {
            backend.pump();
            pollfd entry{fd, POLLIN, 0};
            if (::poll(&entry, 1, 10) > 0) {
                char byte = 0;
                return ::read(fd, &byte, 1) == 1 ? byte : 0;
            }
        }
        return -1;
    }

    // Pumps until the child ends; answers its exit status.
    static int await_child(RecordingBackend& backend, pid_t child) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        int status = 0;
        while (::waitpid(child, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > until) {
                ::kill(child, SIGKILL);
                ::waitpid(child, &status, 0);
                return -1;
            }
            backend.pump();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return status;
    }

    std::string good_frame() const { return frame(trellis::encode_second_launch({{"/usr/bin/kovel", "x"}, "/w"})); }
    static std::string launch_frame(const std::string& link) {
        return frame(trellis::encode_second_launch({{"/usr/bin/kovel", link}, "/w"}));
    }
    // Sends all of `bytes` on a blocking connection.
    static bool send_whole(int fd, const std::string& bytes) {
        // MSG_NOSIGNAL makes a send to a peer that has closed fail instead of raising SIGPIPE and
        // ending the test.
        return ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
    }
    // Later launches that each connect and send their whole frame, with a
    // turn of the instance's loop after each; their connections.
    std::vector<int> hand_over_each(RecordingBackend& backend, const std::vector<std::string>& links) const {
        std::vector<int> peers;
        for (const auto& link : links) {
            const int fd = connect_raw();
            EXPECT_GE(fd, 0) << link;
            EXPECT_TRUE(send_whole(fd, launch_frame(link))) << link;
            backend.pump();
            peers.push_back(fd);
        }
        return peers;
    }
    // Links numbered from 0: invites(3) gives invite/0, invite/1 and invite/2.
    static std::vector<std::string> invites(int count) {
        std::vector<std::string> out;
        for (int i = 0; i < count; ++i) out.push_back("kovel://invite/" + std::to_string(i));
        return out;
    }
    // The last argument of each taken launch, in the order they were taken.
    static std::vector<std::string> links(const Instance& instance) {
        std::vector<std::string> out;
        for (const auto& taken : *instance.launches) out.push_back(taken.arguments.back());
        return out;
    }

    fs::path root_;
};

TEST_F(SingleInstance, LaterLaunchHandsOverSilentlyAndExitsZero) {
    auto first = start();
    ASSERT_TRUE(first) << first.error().message;
    // Canonical, so it matches the resolved directory the child reports as its working directory.
    const fs::path elsewhere = fs::canonical(root_) / "elsewhere";
    fs::create_directory(elsewhere);
    int output[2];
    ASSERT_EQ(::pipe(output), 0);

    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The later launch: its own working directory, the same program and arguments.
        ::dup2(output[1], 1);
        ::dup2(output[1], 2);
        if (::chdir(elsewhere.c_str()) != 0) ::_exit(20);
        ::setenv("XDG_ACTIVATION_TOKEN", "wayland-7", 1);
        ::setenv("DESKTOP_STARTUP_ID", "launcher-7_TIME99", 1);
        // main's own arguments, not the kernel's copy of this test's.
        trellis::record_process_arguments({"/opt/kovel/kovel", "kovel://invite/handed"});
        auto second = start();
        ::_exit(second ? 21 : 22);  // only reached when it did not hand over
    }
    ::close(output[1]);
    // The child's read end closes when it exits, so the read loop below ends there.
    const int status = await_child(*first->backend, child);
    std::string printed;
    char chunk[256];
    for (ssize_t got; (got = ::read(output[0], chunk, sizeof chunk)) > 0;) printed.append(chunk, static_cast<std::size_t>(got));
    ::close(output[0]);

    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // A hand-over prints nothing at all.
    EXPECT_EQ(printed, "");
    ASSERT_EQ(first->launches->size(), 1u);
    EXPECT_EQ(first->launches->at(0).arguments, (std::vector<std::string>{"/opt/kovel/kovel", "kovel://invite/handed"}));
    EXPECT_EQ(first->launches->at(0).working_directory, elsewhere.string());
    // The child's environment tokens reach the callback.
    EXPECT_EQ(first->tokens->at(0), (trellis::LaunchTokens{"wayland-7", "launcher-7_TIME99"}));
    stop(*first);
}

TEST_F(SingleInstance, LaunchesBeforeSetupWaitForItInOrder) {
    // Setup handles the running instance's own launch; the later ones come after it.
    auto seen_at_setup = std::make_shared<std::size_t>(99);
    std::shared_ptr<std::vector<SecondLaunch>> launches;
    // launches is captured by reference and filled only after start returns; setup first runs
    // inside stop, by which time it is set.
    auto instance = start([&launches, seen_at_setup](AppHandle&) -> trellis::Result<void> {
        *seen_at_setup = launches->size();
        return {};
    });
    ASSERT_TRUE(instance) << instance.error().message;
    launches = instance->launches;
    std::vector<int> peers;
    for (const char* link : {"kovel://invite/a", "kovel://invite/b"}) {
        int fd = connect_raw();
        ASSERT_GE(fd, 0);
        ASSERT_TRUE(send_whole(fd, launch_frame(link)));
        peers.push_back(fd);
    }
    // One turn before setup neither takes the launches nor answers them.
    instance->backend->pump();
    EXPECT_TRUE(launches->empty());
    for (int fd : peers) {
        pollfd entry{fd, POLLIN, 0};
        EXPECT_EQ(::poll(&entry, 1, 0), 0) << "answered before it was taken";
    }

    stop(*instance);  // the loop's first event runs setup
    // At setup no later launch had yet been handled.
    EXPECT_EQ(*seen_at_setup, 0u);
    ASSERT_EQ(launches->size(), 2u);
    EXPECT_EQ(launches->at(0).arguments.back(), "kovel://invite/a");
    EXPECT_EQ(launches->at(1).arguments.back(), "kovel://invite/b");
    // Each held launch is acked only once it is taken.
    for (int fd : peers) {
        char byte = 0;
        EXPECT_EQ(::read(fd, &byte, 1), 1);
        EXPECT_EQ(byte, kAck);
        ::close(fd);
    }
}

// What came back on a held launch's connection once it was given up on or
// taken: the ack byte, 0 when closed without one, -1 for nothing yet.
int answer_now(int fd) {
    // Polls without waiting, so the answer is whatever has already arrived.
    pollfd entry{fd, POLLIN, 0};
    if (::poll(&entry, 1, 0) <= 0) return -1;
    char byte = 0;
    return ::read(fd, &byte, 1) == 1 ? byte : 0;
}

// A setup that does nothing, which still runs only when stop turns the loop, so every launch
// before then is held.
TEST_F(SingleInstance, AHeldLaunchThatHungUpIsNotReplayed) {
    auto instance = start([](AppHandle&) -> trellis::Result<void> { return {}; });
    ASSERT_TRUE(instance) << instance.error().message;
    const char* links_sent[] = {"kovel://invite/gave-up", "kovel://invite/done-sending", "kovel://invite/waits"};
    int peers[3];
    for (int i = 0; i < 3; ++i) {
        peers[i] = connect_raw();
        ASSERT_GE(peers[i], 0);
        ASSERT_TRUE(send_whole(peers[i], launch_frame(links_sent[i])));
        instance->backend->pump();
    }
    // The first launch's wait ran out: it runs on its own now.
    ::close(peers[0]);
    // The second has nothing more to say, and still waits for the answer.
    ::shutdown(peers[1], SHUT_WR);

    stop(*instance);  // setup, then the held launches
    // The closed launch is dropped, but the one that only shut its writing side is taken: it can
    // still read its ack.
    EXPECT_EQ(links(*instance), (std::vector<std::string>{"kovel://invite/done-sending", "kovel://invite/waits"}));
    for (int i : {1, 2}) {
        EXPECT_EQ(answer_now(peers[i]), kAck) << links_sent[i];
        ::close(peers[i]);
    }
}

// This process's open descriptors: the instance runs inside it, so each
// launch it took in off the backlog is one more.
std::size_t open_descriptors() {
    // Used only as differences, so any descriptor the listing itself uses cancels out.
    return static_cast<std::size_t>(std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator()));
}

// How a later launch's connection ends, once its frame is sent.
enum class Then { GivesUp, ShutsItsWritingSide };

TEST_F(SingleInstance, ALaunchThatGaveUpIsClosedUnansweredWhereverItsFrameIsFound) {
    auto instance = start();
    ASSERT_TRUE(instance) << instance.error().message;
    const struct {
        const char* what;
        // When true, a pump after connect takes the connection in before its frame arrives;
        // otherwise connection and frame wait in the backlog together.
        bool taken_in_first;  // before it sends, or with its frame already there
        Then then;
    } cases[] = {
        {"gave up in the backlog", false, Then::GivesUp},
        {"gave up once taken in", true, Then::GivesUp},
        {"done sending, in the backlog", false, Then::ShutsItsWritingSide},
        {"done sending, once taken in", true, Then::ShutsItsWritingSide},
    };
    for (const auto& c : cases) {
        // Cleared per case, so each check sees only that case's launch.
        instance->launches->clear();
        int fd = connect_raw();
        ASSERT_GE(fd, 0) << c.what;
        if (c.taken_in_first) instance->backend->pump();
        ASSERT_TRUE(send_whole(fd, launch_frame(std::string("kovel://invite/") + c.what))) << c.what;
        // The launch closes once its whole frame is sent: the frame alone must not get it taken.
        if (c.then == Then::GivesUp) {
            // Its wait ran out: it runs on its own now, with its link.
            ::close(fd);
            instance->backend->pump();
            EXPECT_TRUE(instance->launches->empty()) << c.what;
            continue;
        }
        ::shutdown(fd, SHUT_WR);
        EXPECT_EQ(await_answer(*instance->backend, fd), kAck) << c.what;
        EXPECT_EQ(instance->launches->size(), 1u) << c.what;
        ::close(fd);
    }
    stop(*instance);
}

TEST_F(SingleInstance, ALaunchThatGaveUpInTheBacklogDuringSetupIsNotTakenAfterIt) {
    auto instance = start([](AppHandle&) -> trellis::Result<void> { return {}; });
    ASSERT_TRUE(instance) << instance.error().message;
    const std::size_t before = open_descriptors();
    // Setup is slow: eight launches are held, and two more wait in the backlog.
    std::vector<std::string> sent = invites(10);
    const std::vector<int> peers = hand_over_each(*instance->backend, sent);
    // Ten client ends plus eight ends the instance took in: the last two are still in the backlog.
    ASSERT_EQ(open_descriptors(), before + peers.size() + 8);
    // The first of those in the backlog gives up and runs on its own.
    ::close(peers[8]);

    stop(*instance);  // setup, the held launches, then those in the backlog
    // The launch that gave up is left out of what is expected; the rest keep their order.
    sent.erase(sent.begin() + 8);
    EXPECT_EQ(links(*instance), sent);
    // The other backlog launch is still taken and acked.
    EXPECT_EQ(answer_now(peers[9]), kAck);
    // peers[8] was already closed above.
    for (int i = 0; i < 10; ++i)
        if (i != 8) ::close(peers[static_cast<std::size_t>(i)]);
}

TEST_F(SingleInstance, OutOfDescriptorsTheListenerRestsAndTakesTheLaunchOnceItCan) {
    auto instance = start();
    ASSERT_TRUE(instance) << instance.error().message;
    int fd = connect_raw();
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(send_whole(fd, good_frame()));
    // Not one descriptor is left to take it in with.
    rlimit limits{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limits), 0);
    // dup returns the lowest free number; a soft limit of that number leaves no new descriptor: if
    // it is 7, only 0 to 6 may be open.
    const int lowest_free = ::dup(fd);
    ASSERT_GE(lowest_free, 0);
    ::close(lowest_free);
    rlimit lowered = limits;
    lowered.rlim_cur = static_cast<rlim_t>(lowest_free);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);

    // Runs are counted over one second of pumping every 10 ms, about 100 turns.
    const std::size_t runs = instance->backend->watch_runs();
    for (const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(1);
         std::chrono::steady_clock::now() < until;) {
        instance->backend->pump();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    const std::size_t runs_while_out = instance->backend->watch_runs() - runs;
    // Read before the limit is restored, while the launch cannot yet have been taken.
    const int answer_while_out = answer_now(fd);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &limits), 0);
    // Looked at again after a pause each time, not at every turn of the loop.
    EXPECT_LE(runs_while_out, 10u);
    EXPECT_EQ(answer_while_out, -1);

    // With the limit back, the same connection is taken and acked.
    EXPECT_EQ(await_answer(*instance->backend, fd), kAck);
    EXPECT_EQ(instance->launches->size(), 1u);
    ::close(fd);
    stop(*instance);
}

TEST_F(SingleInstance, LaunchesPastTheHeldBoundWaitInTheBacklogAndNoneIsLetGo) {
    auto instance = start([](AppHandle&) -> trellis::Result<void> { return {}; });
    ASSERT_TRUE(instance) << instance.error().message;
    const std::size_t before = open_descriptors();
    // Twelve, four past the eight the instance holds while setup has not run.
    const std::vector<std::string> sent = invites(12);
    const std::vector<int> peers = hand_over_each(*instance->backend, sent);
    // None is answered or closed before setup.
    for (int fd : peers) EXPECT_EQ(answer_now(fd), -1) << "let go before setup";
    // Eight held; the other four are still in the backlog.
    EXPECT_EQ(open_descriptors(), before + peers.size() + 8);

    stop(*instance);  // setup, the held launches, then those in the backlog
    // Held and backlog launches alike are taken in the order they were sent.
    EXPECT_EQ(links(*instance), sent);
    for (std::size_t i = 0; i < peers.size(); ++i) {
        EXPECT_EQ(answer_now(peers[i]), kAck) << sent[i];
        ::close(peers[i]);
    }
}

TEST_F(SingleInstance, ALaunchThatConnectedFirstAndSendsLastKeepsItsPlace) {
    auto instance = start();
    ASSERT_TRUE(instance) << instance.error().message;
    // Each launch held by the scheduler between its connect and its send,
    // the first longest: more of them than the instance reads at once.
    std::vector<int> peers;
    // Ten connections, each taken in by a pump before any sends.
    for (int i = 0; i < 10; ++i) {
        int fd = connect_raw();
        ASSERT_GE(fd, 0);
        instance->backend->pump();
        peers.push_back(fd);
    }
    std::vector<std::string> sent;
    // Sent in the order 1 to 9 then 0, each awaited before the next, so launch 0 comes last.
    for (int i : {1, 2, 3, 4, 5, 6, 7, 8, 9, 0}) {
        sent.push_back("kovel://invite/" + std::to_string(i));
        ASSERT_TRUE(send_whole(peers[i], launch_frame(sent.back()))) << i;
        EXPECT_EQ(await_answer(*instance->backend, peers[i]), kAck) << i;
    }
    // Launches are taken in the order their frames arrived, whatever order they connected in.
    EXPECT_EQ(links(*instance), sent);
    for (int fd : peers) ::close(fd);
    stop(*instance);
}

TEST_F(SingleInstance, TheLaunchsTokensHoldWhileItIsHandledOnly) {
    auto instance = start();
    ASSERT_TRUE(instance) << instance.error().message;
    // A launch with both tokens, then one with none.
    const std::vector<trellis::LaunchTokens> sent = {{"wayland-42", "launcher-42_TIME1234"}, {}};
    for (const auto& tokens : sent) {
        int fd = connect_raw();
        ASSERT_GE(fd, 0);
        ASSERT_TRUE(send_whole(fd, frame(trellis::encode_second_launch({{"/usr/bin/kovel"}, "/w"}, tokens))));
        EXPECT_EQ(await_answer(*instance->backend, fd), kAck);
        ::close(fd);
        // Once its launch has been handled, the backend holds no tokens, and the next launch does
        // not see the last one's.
        EXPECT_EQ(instance->backend->launch_tokens(), trellis::LaunchTokens{});
    }
    // The callback saw each launch's own tokens.
    EXPECT_EQ(*instance->tokens, sent);
    stop(*instance);
}

TEST_F(SingleInstance, DropsBadFramesAndKeepsServing) {
    auto instance = start();
    ASSERT_TRUE(instance) << instance.error().message;
    const std::string message = trellis::encode_second_launch({{"/usr/bin/kovel", "kovel://invite/abc"}, "/home"});
    const struct {
        const char* what;
        std::string bytes;
    } cases[] = {
        {"not a launch", frame("garbage")},
        {"version 0", frame("TRSL" + u32(0) + message.substr(8))},
        {"empty frame", frame("")},
        {"cut off", frame(message).substr(0, 12)},
        {"cut off in the size", std::string("\0\0", 2)},
        {"size over the limit", u32(0xffffffffu) + message},
    };
    for (const auto& [what, bytes] : cases) {
        int fd = connect_raw();
        ASSERT_GE(fd, 0) << what;
        ASSERT_TRUE(send_whole(fd, bytes)) << what;
        ::shutdown(fd, SHUT_WR);
        // Each bad frame is closed without an ack.
        EXPECT_EQ(await_answer(*instance->backend, fd), 0) << what;
        ::close(fd);
    }
    EXPECT_TRUE(instance->launches->empty());

    // A good frame on a fresh connection is still taken afterwards.
    int fd = connect_raw();
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(send_whole(fd, frame(message)));
    EXPECT_EQ(await_answer(*instance->backend, fd), kAck);
    ::close(fd);
    ASSERT_EQ(instance->launches->size(), 1u);
    EXPECT_EQ(instance->launches->at(0).arguments, (std::vector<std::string>{"/usr/bin/kovel", "kovel://invite/abc"}));
    stop(*instance);
}

TEST_F(SingleInstance, StuckPeersHoldOthersBackOnlyUntilTheirReadDeadline) {
    auto instance = start();
    ASSERT_TRUE(instance) << instance.error().message;
    // As many peers as are read at once connect, send part of a frame and hang.
    const auto first_connected = std::chrono::steady_clock::now();
    std::vector<int> stuck;
    // Eight peers, as many as are read at once, each with half a size prefix.
    for (int i = 0; i < 8; ++i) {
        int fd = connect_raw();
        ASSERT_GE(fd, 0);
        // Two zero bytes: half of the four-byte size.
        ASSERT_EQ(::write(fd, "\0\0", 2), 2);
        instance->backend->pump();
        stuck.push_back(fd);
    }
    int fd = connect_raw();
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(send_whole(fd, good_frame()));
    // Taken once the first stuck one ran out of time (ten seconds), and not
    // before: none of them is let go early to make room, nor kept long after.
    EXPECT_EQ(await_answer(*instance->backend, fd, std::chrono::seconds(30)), kAck);
    const auto held_back = std::chrono::steady_clock::now() - first_connected;
    // The window of 10 to 12 seconds shows the first stuck peer was dropped at its deadline,
    // neither early to make room nor long after.
    EXPECT_GE(held_back, std::chrono::seconds(10));
    EXPECT_LE(held_back, std::chrono::seconds(12));
    // Each goes at its own deadline, without an ack.
    for (int peer : stuck) EXPECT_EQ(await_answer(*instance->backend, peer), 0);
    ::close(fd);
    EXPECT_EQ(instance->launches->size(), 1u);
    for (int peer : stuck) ::close(peer);
    stop(*instance);
}

TEST_F(SingleInstance, AFrameThatCameWhileTheInstanceWasBusyPastItsReadDeadlineIsTaken) {
    auto instance = start();
    ASSERT_TRUE(instance) << instance.error().message;
    int fd = connect_raw();
    ASSERT_GE(fd, 0);
    // The pump takes the connection in, which starts its read deadline.
    instance->backend->pump();
    // The launch sends at once, but the instance's loop is blocked elsewhere
    // until the connection's read deadline has passed.
    ASSERT_TRUE(send_whole(fd, good_frame()));
    // Ten and a half seconds without pumping: past the deadline, though the frame was there all
    // along.
    std::this_thread::sleep_for(std::chrono::milliseconds(10500));
    // The frame that arrived before the deadline is still taken.
    EXPECT_EQ(await_answer(*instance->backend, fd), kAck);
    ::close(fd);
    EXPECT_EQ(instance->launches->size(), 1u);
    stop(*instance);
}

TEST_F(SingleInstance, ALaunchTakenInBeforeABurstIsNotLeftUntilTheWholeBurstIsTaken) {
    auto instance = start();
    ASSERT_TRUE(instance) << instance.error().message;
    int first = connect_raw();
    ASSERT_GE(first, 0);
    // The first launch is taken in before the burst.
    instance->backend->pump();
    // A burst fills the backlog, and then the first launch sends.
    std::vector<int> burst;
    // Sixteen whole frames fill the backlog before the first launch sends its own.
    for (int i = 0; i < 16; ++i) {
        int fd = connect_raw();
        ASSERT_GE(fd, 0);
        ASSERT_TRUE(send_whole(fd, launch_frame("kovel://invite/burst-" + std::to_string(i))));
        burst.push_back(fd);
    }
    ASSERT_TRUE(send_whole(first, launch_frame("kovel://invite/first")));
    EXPECT_EQ(await_answer(*instance->backend, first), kAck);
    for (int fd : burst) EXPECT_EQ(await_answer(*instance->backend, fd), kAck);
    // Its wait is a few launches long, not the burst's.
    const auto taken = links(*instance);
    ASSERT_EQ(taken.size(), 17u);
    // Its index among the 17 taken launches.
    const auto place = std::find(taken.begin(), taken.end(), "kovel://invite/first") - taken.begin();
    // At most eight launches go ahead of it, not the whole burst of sixteen.
    EXPECT_LE(place, 8);
    ::close(first);
    for (int fd : burst) ::close(fd);
    stop(*instance);
}

TEST_F(SingleInstance, RefusesAPeerOfAnotherUser) {
    // Switching to another user needs root.
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
    auto instance = start();
    ASSERT_TRUE(instance) << instance.error().message;
    const std::string bytes = good_frame();
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Another user as far as the socket can tell, still able to reach it.
        if (::setegid(65534) != 0 || ::seteuid(65534) != 0) ::_exit(10);
        ::setfsuid(0);
        int fd = connect_raw();
        if (fd < 0) ::_exit(11);
        // Refused: the send fails, or the socket closes (or resets) without an ack.
        if (!send_whole(fd, bytes)) ::_exit(0);
        char byte = 0;
        ::_exit(::read(fd, &byte, 1) == 1 ? 13 : 0);
    }
    const int status = await_child(*instance->backend, child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // The refused peer's launch was never handed to the callback.
    EXPECT_TRUE(instance->launches->empty());
    stop(*instance);
}

TEST_F(SingleInstance, AnotherUserCannotReachTheSocket) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
    auto instance = start();
    ASSERT_TRUE(instance) << instance.error().message;
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // A full switch to user 65534, with no way back inside this child.
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(10);
        int fd = connect_raw();
        ::_exit(fd < 0 && errno == EACCES ? 0 : 11);
    }
    const int status = await_child(*instance->backend, child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    stop(*instance);
}

TEST_F(SingleInstance, RefusesAFolderOthersCanReach) {
    fs::create_directories(runtime());
    ::chmod(runtime().c_str(), 0755);
    auto instance = start();
    ASSERT_FALSE(instance);
    // The refusal names the folder as not private.
    EXPECT_NE(instance.error().message.find("not private"), std::string::npos) << instance.error().message;
    if (::geteuid() == 0) {
        ::chmod(runtime().c_str(), 0700);
        ASSERT_EQ(::chown(runtime().c_str(), 65534, 65534), 0);
        EXPECT_FALSE(start());
    }
}

TEST_F(SingleInstance, LockHeldButNobodyAnswersRunsOnItsOwn) {
    fs::create_directories(runtime());
    ::chmod(runtime().c_str(), 0700);
    const fs::path lock_path = runtime() / (std::string(kIdentifier) + ".lock");
    // A separate open gives its own file description, so this lock conflicts with start's even
    // inside one process.
    int holder = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(holder, 0);
    ASSERT_EQ(::flock(holder, LOCK_EX | LOCK_NB), 0);

    // No socket at all, then one whose owner takes the launch but never acks.
    auto alone = start();
    ASSERT_TRUE(alone) << alone.error().message;
    // It creates no socket of its own while another holds the lock.
    EXPECT_FALSE(fs::exists(socket_path()));
    stop(*alone);

    int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    socket_path().string().copy(address.sun_path, sizeof address.sun_path - 1);
    ASSERT_EQ(::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 4), 0);
    // Accepts one connection, reads what came and closes without an ack.
    std::thread mute([listener] {
        int peer = ::accept(listener, nullptr, nullptr);
        char chunk[4096];
        (void)::read(peer, chunk, sizeof chunk);
        ::close(peer);
    });
    auto unanswered = start();
    // Joined before the check, since the thread finishes only once start has connected and been
    // read.
    mute.join();
    // An unanswered hand-over still lets start run on its own.
    ASSERT_TRUE(unanswered) << unanswered.error().message;
    stop(*unanswered);
    // The holder's lock and socket are untouched.
    EXPECT_TRUE(fs::exists(socket_path()));
    int probe = ::open(lock_path.c_str(), O_RDWR | O_CLOEXEC);
    // The lock is still held through holder, so probe cannot take it.
    EXPECT_NE(::flock(probe, LOCK_EX | LOCK_NB), 0);
    ::close(probe);
    ::close(listener);
    ::close(holder);
}

TEST_F(SingleInstance, NextLaunchServesOnceTheRunningOneStopped) {
    auto first = start();
    ASSERT_TRUE(first) << first.error().message;
    stop(*first);
    // Stopping removes the socket file.
    EXPECT_FALSE(fs::exists(socket_path()));

    // A socket left behind by an instance that died.
    int stale = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    socket_path().string().copy(address.sun_path, sizeof address.sun_path - 1);
    ASSERT_EQ(::bind(stale, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    ::close(stale);

    // The stale file does not stop the next start from serving.
    auto next = start();
    ASSERT_TRUE(next) << next.error().message;
    int fd = connect_raw();
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(send_whole(fd, good_frame()));
    EXPECT_EQ(await_answer(*next->backend, fd), kAck);
    ::close(fd);
    // The next instance takes the launch itself.
    EXPECT_EQ(next->launches->size(), 1u);
    stop(*next);
}

}  // namespace
