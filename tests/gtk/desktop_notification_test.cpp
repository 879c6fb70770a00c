// The Linux sender against a recording notification server on a private
// session bus. libnotify holds on to the first bus it met, so the sending
// happens in a fresh copy of this program started with the private bus.
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <glib.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "../../platform/gtk/notifications.hpp"

namespace {

using nlohmann::json;

const std::filesystem::path kServer =
    std::filesystem::path(__FILE__).parent_path().parent_path() / "e2e" / "fake_notification_server.py";

// What the sending copy sends (run only by the tests below); it exits 0
// when every send came out as expected.
TEST(DesktopNotificationSender, DISABLED_Send) {
    const char* mode = std::getenv("KOVEL_SENDER_CHILD");
    ASSERT_TRUE(mode);
    // As the backend does to name the windows' class; the sender's name must
    // not follow it.
    g_set_prgname("app.kovel.desktop");
    auto first = trellis::gtk::send_desktop_notification({"app.kovel.desktop", " T <b>&\"'\n", "<b>&amp;\"'x\n y"});
    auto second = trellis::gtk::send_desktop_notification({"", "no identifier", ""});
    if (std::string(mode) == "no-server") {
        EXPECT_FALSE(first);
        EXPECT_FALSE(second);
    } else {
        EXPECT_TRUE(first) << first.error().message;
        EXPECT_TRUE(second) << second.error().message;
    }
}

class PrivateBus {
public:
    PrivateBus() {
        // The tests' own bus configuration: no server starts on demand here.
        const std::string command = std::string("dbus-daemon --config-file='") + KOVEL_TEST_BUS_CONFIG +
                                    "' --fork --print-address=1 --print-pid=1 2>/dev/null";
        FILE* out = popen(command.c_str(), "r");
        if (!out) return;
        char line[512];
        if (std::fgets(line, sizeof line, out)) address_ = g_strstrip(line);
        if (std::fgets(line, sizeof line, out)) pid_ = std::atoi(line);
        pclose(out);
    }
    ~PrivateBus() {
        if (server_ > 0) kill(server_, SIGTERM);
        if (pid_ > 0) kill(pid_, SIGTERM);
    }
    const std::string& address() const { return address_; }

    // Starts the recording server; true once it owns the name.
    bool start_server(const std::string& log, const std::string& caps) {
        std::vector<std::string> args = {"/usr/bin/python3", kServer.string(), log, "--caps", caps};
        std::vector<char*> argv;
        for (auto& arg : args) argv.push_back(arg.data());
        argv.push_back(nullptr);
        gchar** env = g_environ_setenv(g_get_environ(), "DBUS_SESSION_BUS_ADDRESS", address_.c_str(), TRUE);
        int out = -1;
        GError* error = nullptr;
        bool spawned = g_spawn_async_with_pipes(nullptr, argv.data(), env, G_SPAWN_DEFAULT, nullptr, nullptr,
                                                &server_, nullptr, &out, nullptr, &error);
        g_strfreev(env);
        if (!spawned) {
            ADD_FAILURE() << error->message;
            g_clear_error(&error);
            return false;
        }
        pollfd p{out, POLLIN, 0};
        char buffer[16] = {};
        bool ready = poll(&p, 1, 10000) > 0 && read(out, buffer, sizeof buffer - 1) > 0 &&
                     std::string(buffer).starts_with("ready");
        close(out);
        return ready;
    }

    // Runs the sending copy; its exit status.
    int run_sender(const std::string& mode) {
        std::string exe = std::filesystem::read_symlink("/proc/self/exe").string();
        std::string filter = "--gtest_filter=DesktopNotificationSender.DISABLED_Send";
        std::string disabled = "--gtest_also_run_disabled_tests";
        char* argv[] = {exe.data(), filter.data(), disabled.data(), nullptr};
        gchar** env = g_environ_setenv(g_get_environ(), "DBUS_SESSION_BUS_ADDRESS", address_.c_str(), TRUE);
        env = g_environ_setenv(env, "KOVEL_SENDER_CHILD", mode.c_str(), TRUE);
        env = g_environ_unsetenv(env, "DISPLAY");
        gchar* output = nullptr;
        int status = -1;
        GError* error = nullptr;
        if (!g_spawn_sync(nullptr, argv, env, G_SPAWN_DEFAULT, nullptr, nullptr, &output, nullptr, &status, &error)) {
            ADD_FAILURE() << error->message;
            g_clear_error(&error);
        } else if (status != 0) {
            ADD_FAILURE() << output;
        }
        g_free(output);
        g_strfreev(env);
        return status;
    }

private:
    std::string address_;
    int pid_ = -1;
    GPid server_ = -1;
};

std::vector<json> read_log(const std::string& path) {
    std::vector<json> lines;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) lines.push_back(json::parse(line));
    return lines;
}

TEST(DesktopNotification, ReachesTheServerSilentShortAndAsWritten) {
    struct Case {
        const char* caps;
        std::string body_received;
    };
    // Where the server reads markup, the body is escaped so it shows as written.
    const std::vector<Case> cases = {
        {"body,body-markup", "&lt;b&gt;&amp;amp;&quot;&apos;x\n y"},
        {"body", "<b>&amp;\"'x\n y"},
    };
    for (const auto& c : cases) {
        PrivateBus bus;
        ASSERT_FALSE(bus.address().empty()) << "no private session bus";
        std::string log = std::filesystem::temp_directory_path() / ("kovel-notify-" + std::to_string(getpid()) + ".log");
        std::filesystem::remove(log);
        ASSERT_TRUE(bus.start_server(log, c.caps));
        ASSERT_EQ(bus.run_sender("server"), 0);

        auto received = read_log(log);
        std::filesystem::remove(log);
        ASSERT_EQ(received.size(), 2u) << c.caps;
        const auto& with_id = received[0];
        EXPECT_EQ(with_id["summary"], " T <b>&\"'\n") << c.caps;  // a summary is never markup
        EXPECT_EQ(with_id["body"], c.body_received) << c.caps;
        EXPECT_EQ(with_id["app_name"], "app.kovel.desktop");
        EXPECT_EQ(with_id["hints"]["desktop-entry"], "app.kovel.desktop");
        for (const auto& shown : received) {
            EXPECT_EQ(shown["hints"]["suppress-sound"], true);
            EXPECT_EQ(shown["hints"]["urgency"], 1);
            EXPECT_EQ(shown["expire_timeout"], 5000);
            EXPECT_EQ(shown["actions"], json::array());
            EXPECT_EQ(shown["app_icon"], "");
        }
        const auto& without_id = received[1];
        EXPECT_EQ(without_id["summary"], "no identifier");
        EXPECT_EQ(without_id["body"], "");
        // Without an identifier it goes out under the program's own name.
        EXPECT_EQ(without_id["app_name"], std::filesystem::read_symlink("/proc/self/exe").filename().string());
        EXPECT_FALSE(without_id["hints"].contains("desktop-entry"));
    }
}

TEST(DesktopNotification, WithoutAServerTheSendFailsAndNothingElse) {
    PrivateBus bus;
    ASSERT_FALSE(bus.address().empty()) << "no private session bus";
    EXPECT_EQ(bus.run_sender("no-server"), 0);
}

}  // namespace
