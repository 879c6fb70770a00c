// The host-command dispatcher: which names it serves, what each command
// answers, and what reaches the notification service and the window.
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "notification_fixture.hpp"
#include "notifications/host_commands.hpp"
#include "notifications/page_script.hpp"

namespace {

using kovel::app_invoke_handler;
using kovel_test::build_app;
using kovel_test::make_call;
using nlohmann::json;
using trellis::testing::RecordingBackend;
using trellis::testing::RecordingWebView;
using trellis::testing::RecordingWindow;

// A fresh app per test, built on a RecordingBackend whose raw pointer is kept so tests can read
// its log and change it after build_app has taken the unique_ptr.
class HostCommands : public ::testing::Test {
protected:
    HostCommands() {
        auto recording = std::make_unique<RecordingBackend>();
        // The pointer has to be taken before std::move, because recording is empty afterwards.
        backend = recording.get();
        app = build_app(std::move(recording));
        // The default caller for run(); tests that need a different calling webview use make_call
        // directly.
        webview = kovel_test::main_webview(app);
    }
    // Runs `name` with `body`; the answers it got.
    std::vector<kovel_test::Answer> run(const std::string& name, trellis::InvokeBody body, bool expect_handled = true) {
        auto made = make_call(app, name, std::move(body), webview);
        // app_invoke_handler reports whether it took the command; names it does not serve must
        // give false.
        EXPECT_EQ(app_invoke_handler(std::move(made.call)), expect_handled) << name;
        // drain() runs before the answers are returned so that work queued by the notification
        // service shows in the log the test reads next.
        service().drain();
        return made.responder->answers;
    }
    trellis::NotificationService& service() { return trellis::notification_service(app); }
    const trellis::testing::Recorded& log() const { return *backend->log(); }
    // Only log entries starting "attention ", e.g. "attention main 1" after one notify from the
    // main window.
    std::vector<std::string> attention_requests() const {
        std::vector<std::string> found;
        for (const auto& request : log().requests)
            if (request.starts_with("attention ")) found.push_back(request);
        return found;
    }

    RecordingBackend* backend = nullptr;
    trellis::AppHandle app;
    std::shared_ptr<trellis::WebView> webview;
};

// Names that differ by case, surrounding spaces, a missing or extra letter, a plural or a plugin
// prefix are all left unhandled: no answer, no notification, no attention request. The empty name
// is refused too.
TEST_F(HostCommands, ServesOnlyTheTwoExactNames) {
    const std::vector<std::string> others = {"Notify",       "NOTIFY",  " notify", "notify ", "notif",
                                             "notification-permission", "Notification_permission",
                                             "notification_permission ", "notification_permissions",
                                             "notifications", "", "plugin:notification|notify"};
    for (const auto& name : others) EXPECT_TRUE(run(name, json::object(), false).empty()) << name;
    EXPECT_TRUE(log().notifications.empty());
    EXPECT_TRUE(attention_requests().empty());
}

// Every body kind, object, array, string, null and raw bytes, gets exactly one successful
// "granted" answer, and two rounds show repeated calls answer the same; nothing is shown and no
// attention is asked.
TEST_F(HostCommands, PermissionIsGrantedWhateverTheArguments) {
    const std::vector<trellis::InvokeBody> bodies = {json::object(), json::array({1}), json("x"), json(nullptr),
                                                     std::vector<std::uint8_t>{1, 2, 3}};
    for (int round = 0; round < 2; ++round) {
        for (const auto& body : bodies) {
            auto answers = run("notification_permission", body);
            ASSERT_EQ(answers.size(), 1u);
            EXPECT_TRUE(answers[0].ok);
            EXPECT_EQ(answers[0].value, json("granted"));
        }
    }
    EXPECT_TRUE(log().notifications.empty());
    EXPECT_TRUE(attention_requests().empty());
}

// A second webview in the main window leaves the permission answer unchanged, whereas notify
// refuses such a window (see NotifyFromAWindowWithAnotherWebViewIsRefused).
TEST_F(HostCommands, PermissionDoesNotLookAtTheWindow) {
    auto window = std::static_pointer_cast<RecordingWindow>(app.window_by_label("main"));
    window->views_.push_back(std::make_shared<RecordingWebView>("second", backend->log()));
    auto answers = run("notification_permission", json::object());
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].value, json("granted"));
}

TEST_F(HostCommands, NotifyPassesTitleAndBodyUnchangedAndAsksForAttention) {
    // Whitespace, markup-like text, non-ASCII and a 10000-character body must all reach the log
    // byte for byte.
    const std::vector<std::pair<std::string, std::string>> texts = {
        {"", ""},
        {"  Title with spaces \n", "\tline one\nline two  "},
        {"<b>&amp;</b>", "\"quoted\" & 'single' <i>"},
        {"Ünïcödé ✓", std::string(10000, 'x')},
    };
    for (const auto& [title, body] : texts) {
        // The extra keys tag and icon are ignored, and a successful notify answers null.
        auto answers = run("notify", json{{"title", title}, {"body", body}, {"tag", "ignored"}, {"icon", 1}});
        ASSERT_EQ(answers.size(), 1u);
        EXPECT_TRUE(answers[0].ok);
        EXPECT_EQ(answers[0].value, json(nullptr));
    }
    ASSERT_EQ(log().notifications.size(), texts.size());
    for (std::size_t i = 0; i < texts.size(); ++i) {
        // Displays may finish in any order; each one arrives exactly once.
        int seen = 0;
        for (const auto& shown : log().notifications)
            if (shown.title == texts[i].first && shown.body == texts[i].second) {
                ++seen;
                EXPECT_EQ(shown.app_id, "app.kovel.desktop");
            }
        EXPECT_EQ(seen, 1) << i;
    }
    // One "attention main 1" per notify, four in all.
    EXPECT_EQ(attention_requests(), std::vector<std::string>(texts.size(), "attention main 1"));
}

// One failing notify call: a label for messages, the body sent, and the exact error text expected.
struct ArgumentCase {
    const char* what;
    trellis::InvokeBody body;
    std::string error;
};

// E.g. title_error("x") gives "invalid args `title` for command `notify`: x"; body_error differs
// only in the argument name.
std::string title_error(const std::string& cause) {
    return "invalid args `title` for command `notify`: " + cause;
}
std::string body_error(const std::string& cause) { return "invalid args `body` for command `notify`: " + cause; }
const std::string kTitleMissing = title_error("command notify missing required key title");

// The title is checked before the body: any body that is not an object with a string title fails
// on title, even when the body is wrong as well ("both wrong" reports the title's integer 1). Raw
// bytes get their own cause, and body errors appear only once the title is a string.
TEST_F(HostCommands, NotifyArgumentErrors) {
    const std::vector<ArgumentCase> cases = {
        {"no arguments", json::object(), kTitleMissing},
        {"array", json::array({"t", "b"}), kTitleMissing},
        {"text", json("title"), kTitleMissing},
        {"number", json(5), kTitleMissing},
        {"null", json(nullptr), kTitleMissing},
        {"other case", json{{"Title", "t"}, {"body", "b"}}, kTitleMissing},
        {"raw bytes", std::vector<std::uint8_t>{'{', '}'},
         title_error("command notify expected a value for key title but the IPC call used a bytes payload")},
        {"both missing", json{{"x", 1}}, kTitleMissing},
        {"both wrong", json{{"title", 1}, {"body", 2}}, title_error("invalid type: integer `1`, expected a string")},
        {"title null", json{{"title", nullptr}, {"body", "b"}}, title_error("invalid type: null, expected a string")},
        {"title true", json{{"title", true}, {"body", "b"}},
         title_error("invalid type: boolean `true`, expected a string")},
        {"title false", json{{"title", false}, {"body", "b"}},
         title_error("invalid type: boolean `false`, expected a string")},
        {"title negative", json::parse(R"({"title": -42, "body": "b"})"),
         title_error("invalid type: integer `-42`, expected a string")},
        {"title huge integer", json::parse(R"({"title": 18446744073709551615, "body": "b"})"),
         title_error("invalid type: integer `18446744073709551615`, expected a string")},
        {"title array", json{{"title", json::array()}, {"body", "b"}},
         title_error("invalid type: sequence, expected a string")},
        {"title object", json{{"title", json::object()}, {"body", "b"}},
         title_error("invalid type: map, expected a string")},
        {"body missing", json{{"title", "t"}}, body_error("command notify missing required key body")},
        {"body integer", json{{"title", "t"}, {"body", 5}}, body_error("invalid type: integer `5`, expected a string")},
        {"body sequence", json{{"title", "t"}, {"body", json::array({"b"})}},
         body_error("invalid type: sequence, expected a string")},
        {"body map", json{{"title", "t"}, {"body", json{{"text", "b"}}}},
         body_error("invalid type: map, expected a string")},
    };
    for (const auto& c : cases) {
        auto answers = run("notify", c.body);
        ASSERT_EQ(answers.size(), 1u) << c.what;
        EXPECT_FALSE(answers[0].ok) << c.what;
        EXPECT_EQ(answers[0].value, json(c.error)) << c.what;
    }
    EXPECT_TRUE(log().notifications.empty());
    EXPECT_TRUE(attention_requests().empty());
}

// Floats as the page's JSON carries them: the fewest digits that read back
// to the same value, never an exponent.
TEST_F(HostCommands, NotifyFloatArgumentInShortestForm) {
    // "5.0" shows as 5 and "-0.0" as -0; 1e21 and 1e300 are written out digit by digit. 2^64 does
    // not fit any integer type, parses as a double, and prints as its shortest round-trip digits
    // 18446744073709552 followed by zeros.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"1.5", "1.5"},
        {"-0.25", "-0.25"},
        {"5.0", "5"},
        {"-0.0", "-0"},
        {"0.1", "0.1"},
        {"0.30000000000000004", "0.30000000000000004"},
        {"123456.789", "123456.789"},
        {"1e-7", "0.0000001"},
        {"1.5e-7", "0.00000015"},
        {"1e21", "1000000000000000000000"},
        {"1e300", "1" + std::string(300, '0')},
        {"18446744073709551616", "18446744073709552000"},  // past every integer type
    };
    for (const auto& [number, shown] : cases) {
        auto answers = run("notify", json::parse(R"({"title": )" + number + R"(, "body": "b"})"));
        ASSERT_EQ(answers.size(), 1u) << number;
        EXPECT_EQ(answers[0].value, json(title_error("invalid type: floating point `" + shown + "`, expected a string")))
            << number;
    }
}

TEST_F(HostCommands, NotifyFromAWindowWithAnotherWebViewIsRefused) {
    auto window = std::static_pointer_cast<RecordingWindow>(app.window_by_label("main"));
    window->views_.push_back(std::make_shared<RecordingWebView>("second", backend->log()));
    // The window is judged before the arguments are read.
    for (const auto& body : {json{{"title", "t"}, {"body", "b"}}, json::array()}) {
        auto answers = run("notify", body);
        ASSERT_EQ(answers.size(), 1u);
        EXPECT_FALSE(answers[0].ok);
        EXPECT_EQ(answers[0].value, json("the calling webview is not a webview window"));
    }
    EXPECT_TRUE(log().notifications.empty());
    EXPECT_TRUE(attention_requests().empty());
}

// The caller is a webview labelled "stray" attached to a separate RecordingWindow labelled main,
// not the app's own window; the call is handled, yet refused with the same window error and no
// attention request.
TEST_F(HostCommands, NotifyFromAWebViewUnderAnotherLabelIsRefused) {
    auto window = std::make_shared<RecordingWindow>("main", backend->log());
    auto stray = std::make_shared<RecordingWebView>("stray", backend->log());
    stray->window_ = window;
    window->views_.push_back(stray);
    auto made = make_call(app, "notify", json{{"title", "t"}, {"body", "b"}}, stray);
    EXPECT_TRUE(app_invoke_handler(std::move(made.call)));
    ASSERT_EQ(made.responder->answers.size(), 1u);
    EXPECT_EQ(made.responder->answers[0].value, json("the calling webview is not a webview window"));
    EXPECT_TRUE(attention_requests().empty());
}

TEST_F(HostCommands, NotifyWhoseDisplayCannotStartStillAnswersAndAsksForAttention) {
    // With the backend's exe_ reset, no notification display is logged, yet notify still answers
    // null and still asks for attention once.
    backend->exe_.reset();
    auto answers = run("notify", json{{"title", "t"}, {"body", "b"}});
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_TRUE(answers[0].ok);
    EXPECT_EQ(answers[0].value, json(nullptr));
    EXPECT_TRUE(log().notifications.empty());
    EXPECT_EQ(attention_requests(), std::vector<std::string>{"attention main 1"});
}

TEST(HostCommandsWithoutService, BothCommandsEndTheProgramUnanswered) {
    // The threadsafe style runs each death test in a freshly started copy of the test binary
    // instead of a plain fork.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (const char* name : {"notify", "notification_permission"}) {
        // Each command, with NotificationService left unmanaged by build_app(..., false), must end
        // the process with code 101 and that message; the exit codes 3 and 4 inside the block are
        // reached only if the handler returned, and either fails the expectation.
        EXPECT_EXIT(
            {
                auto app = build_app(std::make_unique<RecordingBackend>(), false);
                auto made = make_call(app, name, json{{"title", "t"}, {"body", "b"}});
                app_invoke_handler(std::move(made.call));
                // Reached only if the program went on.
                std::exit(made.responder->answers.empty() ? 3 : 4);
            },
            ::testing::ExitedWithCode(101), "state not managed for field `NotificationService`")
            << name;
    }
}

// The page script must be longer than two bytes, begin and end with a line feed, and hold only
// ASCII bytes with no carriage return.
TEST(NotificationPageScript, IsPlainAsciiWithLineFeedsAndFramedByThem) {
    const std::string_view script = kovel::notification_page_script;
    ASSERT_GT(script.size(), 2u);
    EXPECT_EQ(script.front(), '\n');
    EXPECT_EQ(script.back(), '\n');
    for (char c : script) {
        EXPECT_TRUE(static_cast<unsigned char>(c) < 0x80) << "non-ASCII byte";
        EXPECT_NE(c, '\r');
    }
}

}  // namespace
