// The notification service: the sender rule, the request it prepares, and
// its workers, which show each notification after the caller has gone on.
#include <condition_variable>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "notification_fixture.hpp"
#include "notifications/host_commands.hpp"

namespace {

using kovel_test::build_app;
using nlohmann::json;
using trellis::testing::RecordingBackend;

// A folder counts only when its last two components are exactly "build" and "Debug" or "Release",
// preceded by "/" and with nothing after; case, separator and extra components all matter.
TEST(SenderRule, OnlyTheMultiConfigBuildFoldersGoOutWithoutIdentifier) {
    const std::vector<std::pair<std::string, bool>> cases = {
        {"/home/dev/kovel/build/Debug", true},
        {"/home/dev/kovel/build/Release", true},
        {"/build/Debug", true},
        {"/home/dev/kovel/build", false},            // our single-config presets
        {"/home/dev/kovel/build-asan", false},
        {"/home/dev/kovel/build/RelWithDebInfo", false},
        {"/home/dev/kovel/build/MinSizeRel", false},
        {"/home/dev/kovel/build/debug", false},      // case counts
        {"/home/dev/kovel/Build/Release", false},
        {"/home/dev/kovel/build/RELEASE", false},
        {"/home/dev/kovel/build/Debug/bin", false},  // a folder below
        {"/home/dev/kovel/build/Debug/", false},
        {"/home/dev/kovel/mybuild/Debug", false},    // the separator belongs to the rule
        {"build/Debug", false},
        {"C:\\dev\\kovel\\build\\Debug", false},     // only "/" separates
        {"/home/dev/kovel/target/debug", false},
        {"/usr/bin", false},
        {"", false},
    };
    // The streamed folder names the failing case in the test output.
    for (const auto& [folder, without] : cases)
        EXPECT_EQ(trellis::sender_without_identifier(folder), without) << folder;
}

// exe is the executable path the backend reports; app_id is the identifier expected on the
// recorded notification, empty when it is sent without one.
struct ShowCase {
    const char* exe;
    std::string app_id;
};

// The rule is applied to the executable's folder: ".../build/Debug/kovel" gives ".../build/Debug",
// which matches, so app_id is empty; ".../build/kovel" gives ".../build", which does not, so the
// identifier is used.
TEST(NotificationService, SendsUnderTheIdentifierUnlessRunFromABuildFolder) {
    const std::vector<ShowCase> cases = {
        {"/opt/kovel/kovel", "app.kovel.desktop"},
        {"/home/dev/kovel/build/kovel", "app.kovel.desktop"},
        {"/home/dev/kovel/build/Debug/kovel", ""},
        {"/home/dev/kovel/build/Release/kovel", ""},
    };
    for (const auto& c : cases) {
        auto recording = std::make_unique<RecordingBackend>();
        // The raw pointer is taken before ownership moves into the app, so the test can still set
        // exe_ and read the log through it.
        auto* backend = recording.get();
        backend->exe_ = c.exe;
        auto app = build_app(std::move(recording));
        auto& service = trellis::notification_service(app);
        auto notification = service.new_notification();
        notification.title = "T";
        notification.body = "B";
        ASSERT_TRUE(service.show_notification(std::move(notification))) << c.exe;
        // drain waits for the workers, so the single recorded notification is read only after it
        // has been shown.
        service.drain();
        ASSERT_EQ(backend->log()->notifications.size(), 1u) << c.exe;
        EXPECT_EQ(backend->log()->notifications[0].app_id, c.app_id) << c.exe;
    }
}

// Nothing is set on the notification, so the title falls back to the product name from
// notification_context and the body stays empty.
TEST(NotificationService, UntitledNotificationTakesTheProductName) {
    auto recording = std::make_unique<RecordingBackend>();
    auto* backend = recording.get();
    auto app = build_app(std::move(recording));
    auto& service = trellis::notification_service(app);
    ASSERT_TRUE(service.show_notification(service.new_notification()));
    service.drain();
    ASSERT_EQ(backend->log()->notifications.size(), 1u);
    EXPECT_EQ(backend->log()->notifications[0].title, "Kovel");
    EXPECT_EQ(backend->log()->notifications[0].body, "");
}

TEST(NotificationService, WithoutExecutablePathNothingStarts) {
    auto recording = std::make_unique<RecordingBackend>();
    auto* backend = recording.get();
    // An empty executable path makes show_notification return false; drain is still called, so an
    // empty log means no worker ran.
    backend->exe_.reset();
    auto app = build_app(std::move(recording));
    auto& service = trellis::notification_service(app);
    EXPECT_FALSE(service.show_notification(service.new_notification()));
    service.drain();
    EXPECT_TRUE(backend->log()->notifications.empty());
}

// A recording backend whose notification server takes nothing until let go.
class GatedBackend final : public trellis::Backend {
public:
    // Every backend method except send_notification is forwarded unchanged to inner_.
    explicit GatedBackend(std::unique_ptr<RecordingBackend> inner) : inner_(std::move(inner)) {}
    // open_ is never reset, so after this every blocked and later sender passes straight through.
    void open() {
        std::lock_guard lock(mutex_);
        open_ = true;
        gate_.notify_all();
    }
    // Counts senders currently blocked at the gate; the test polls it from its own thread, hence
    // the lock.
    std::size_t waiting() {
        std::lock_guard lock(mutex_);
        return waiting_;
    }
    // Returns a copy under the lock, because workers may still be appending.
    std::vector<std::thread::id> sender_threads() {
        std::lock_guard lock(mutex_);
        return threads_;
    }

    // Records the calling thread and waits until open() is called, then forwards outside the inner
    // scope so the gate mutex is not held while the inner backend records.
    trellis::Result<void> send_notification(const trellis::SystemNotification& notification) override {
        {
            std::unique_lock lock(mutex_);
            threads_.push_back(std::this_thread::get_id());
            ++waiting_;
            gate_.wait(lock, [&] { return open_; });
            --waiting_;
        }
        return inner_->send_notification(notification);
    }
    trellis::Result<void> init(trellis::AppHandle& app) override { return inner_->init(app); }
    int run(std::function<void()> on_ready) override { return inner_->run(std::move(on_ready)); }
    void quit(int code) override { inner_->quit(code); }
    void post(std::function<void()> task) override { inner_->post(std::move(task)); }
    bool on_main_thread() const override { return inner_->on_main_thread(); }
    unsigned watch_fd(int fd, std::function<bool()> ready) override { return inner_->watch_fd(fd, std::move(ready)); }
    unsigned watch_timeout(std::chrono::milliseconds delay, std::function<bool()> due) override {
        return inner_->watch_timeout(delay, std::move(due));
    }
    void unwatch(unsigned id) override { inner_->unwatch(id); }
    trellis::Result<std::shared_ptr<trellis::Window>> create_window(trellis::AppHandle& app,
                                                                     trellis::WindowSpec spec) override {
        return inner_->create_window(app, std::move(spec));
    }
    std::shared_ptr<trellis::Window> window_by_label(const std::string& label) const override {
        return inner_->window_by_label(label);
    }
    trellis::Result<void> open_external(const std::string& address) override { return inner_->open_external(address); }
    std::filesystem::path config_dir() const override { return inner_->config_dir(); }
    std::filesystem::path data_dir() const override { return inner_->data_dir(); }
    std::filesystem::path cache_dir() const override { return inner_->cache_dir(); }
    std::filesystem::path runtime_dir() const override { return inner_->runtime_dir(); }
    std::optional<std::filesystem::path> executable_path() const override { return inner_->executable_path(); }

    // Reads the inner backend's record, since inner_ is private.
    const trellis::testing::Recorded& log() const { return *inner_->log(); }

private:
    std::unique_ptr<RecordingBackend> inner_;
    // Guards open_, waiting_ and threads_, and is the mutex gate_ waits on.
    std::mutex mutex_;
    std::condition_variable gate_;
    bool open_ = false;
    std::size_t waiting_ = 0;
    std::vector<std::thread::id> threads_;
};

// Fifty notify calls go through the host-command handler with the gate closed; each must be
// answered with null at once, although nothing has been shown yet.
TEST(NotificationService, NotifyAnswersBeforeTheDisplayAndDrainWaitsForAll) {
    auto gated = std::make_unique<GatedBackend>(std::make_unique<RecordingBackend>());
    auto* backend = gated.get();
    auto app = build_app(std::move(gated));
    constexpr int kCalls = 50;
    for (int i = 0; i < kCalls; ++i) {
        // Titles run "T0" to "T49", one per call.
        auto made = kovel_test::make_call(app, "notify", json{{"title", "T" + std::to_string(i)}, {"body", "B"}});
        ASSERT_TRUE(kovel::app_invoke_handler(std::move(made.call)));
        // Answered while the server has taken nothing yet.
        ASSERT_EQ(made.responder->answers.size(), 1u);
        EXPECT_EQ(made.responder->answers[0].value, json(nullptr));
    }
    // Several displays are under way at once, none finished.
    for (int spin = 0; spin < 2000 && backend->waiting() < 2; ++spin)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_GE(backend->waiting(), 2u);
    // The gate is still closed, so nothing can have reached the inner backend's log.
    EXPECT_TRUE(backend->log().notifications.empty());

    backend->open();
    // drain must wait for all fifty, so the count is exact right after it returns.
    trellis::notification_service(app).drain();
    EXPECT_EQ(backend->log().notifications.size(), static_cast<std::size_t>(kCalls));
    // Every send ran on a worker, never on the test thread that made the calls.
    for (auto id : backend->sender_threads()) EXPECT_NE(id, std::this_thread::get_id());
}

}  // namespace
