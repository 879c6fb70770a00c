/*
 * Checks how the fixture's service origin becomes site text, the exact script that publishes that
 * origin to pages, the main window's settings and its injected scripts, which callers the command
 * authority lets through, and that a window that cannot be created ends the program with code 101
 * from setup. Each test builds its own app with make_test_app, so no state passes between tests.
 */
#include <gtest/gtest.h>

#include "app_fixture.hpp"
#include "notifications/page_script.hpp"

namespace kovel::testing {
namespace {

TEST(ServiceOrigin, SiteTextAndSeparateValues) {
    auto a = app_url();
    auto b = app_url();
    // Two calls give equal values, yet changing b's query below leaves a as it was, so each call
    // hands out its own value.
    EXPECT_EQ(a, b);
    EXPECT_EQ(a.href().back(), '/');
    // The address keeps its trailing slash, while site_text drops it.
    EXPECT_NE(site_text(a).back(), '/');
    b.set_query("x=1");
    EXPECT_NE(a, b);
    // Any number of trailing slashes goes: all three spellings give the bare origin.
    for (const char* text : {"https://kovel.example", "https://kovel.example/", "https://kovel.example///"})
        EXPECT_EQ(site_text(url(text)), "https://kovel.example") << text;
    // Only trailing slashes are removed, so a path stays: ".../base/" gives ".../base".
    EXPECT_EQ(site_text(url("https://kovel.example/base/")), "https://kovel.example/base");
}

TEST(Setup, OriginScriptIsExact) {
    // Compared whole, so any change to spacing, quoting or the semicolon breaks this test.
    EXPECT_EQ(origin_script("https://kovel.example"), "window.__KOVEL_URL__ = \"https://kovel.example\";");
    // Quote and backslash are each escaped with a backslash: the input a"b\c lands in the literal
    // as a\"b\\c.
    EXPECT_EQ(origin_script("a\"b\\c"), "window.__KOVEL_URL__ = \"a\\\"b\\\\c\";");
}

TEST(Setup, WindowMainWithItsScriptsAndSettings) {
    // With its default argument make_test_app grants the notification commands, unlike
    // make_test_app(false) below.
    auto test = make_test_app();
    auto* window = test.main_window();
    ASSERT_NE(window, nullptr);
    const auto& spec = window->spec;
    EXPECT_EQ(spec.settings.title, "Kovel");
    EXPECT_EQ(spec.settings.width, 1280);
    EXPECT_EQ(spec.settings.height, 820);
    EXPECT_EQ(spec.settings.min_width, 940);
    EXPECT_EQ(spec.settings.min_height, 600);
    EXPECT_EQ(spec.start_address, "trellis://trellis.invalid/index.html");
    // Exactly two page scripts, the notification script first and then the origin script built
    // from site().
    ASSERT_EQ(spec.settings.page_scripts.size(), 2u);
    EXPECT_EQ(spec.settings.page_scripts[0].text, notification_page_script);
    EXPECT_EQ(spec.settings.page_scripts[1].text, origin_script(site()));
    // Every injected script runs in the main frame only and has text.
    for (const auto& script : spec.scripts) {
        EXPECT_TRUE(script.main_frame_only);
        EXPECT_FALSE(script.text.empty());
    }
    // The platform's bridge, the services' scripts, then the window's two.
    ASSERT_GE(spec.scripts.size(), 3u);
    // The first script is the platform's bridge, recognised here only by the "__TRELLIS__" it
    // contains.
    EXPECT_NE(spec.scripts.front().text.find("__TRELLIS__"), std::string::npos);
    // The window's own two scripts come last, in the same order as page_scripts.
    EXPECT_EQ(spec.scripts[spec.scripts.size() - 2].text, notification_page_script);
    EXPECT_EQ(spec.scripts.back().text, origin_script(site()));
}

// A nullopt address leaves the caller's url unset, as for the local callers here; the window and
// webview labels always share one name.
trellis::Caller caller(bool local, std::optional<std::string> address, std::string window = "main") {
    trellis::Caller c;
    c.local = local;
    if (address) c.url = url(*address);
    c.window_label = window;
    c.webview_label = window;
    return c;
}

TEST(Setup, GrantCoversTheServiceAndBuiltInPagesInMainOnly) {
    auto before = make_test_app(false);
    // Without the grant even a local caller in main is refused.
    EXPECT_FALSE(before.app.authority().check("notify", caller(true, std::nullopt)));
    auto test = make_test_app();
    auto& authority = test.app.authority();
    for (const char* command : {"notify", "notification_permission"}) {
        EXPECT_TRUE(authority.check(command, caller(true, std::nullopt))) << command;
        // A remote caller passes only from an address under site().
        EXPECT_TRUE(authority.check(command, caller(false, site() + "/app"))) << command;
        EXPECT_FALSE(authority.check(command, caller(false, "https://elsewhere.example/app"))) << command;
        // The window named "other" is refused even for a local caller: the grant covers main
        // alone.
        EXPECT_FALSE(authority.check(command, caller(true, std::nullopt, "other"))) << command;
    }
    // The plugin's own prefixed command name is not covered, and the refusal carries the ACL
    // message checked below.
    auto refused = authority.check("plugin:notification|notify", caller(true, std::nullopt));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, "Command plugin:notification|notify not allowed by ACL");
}

TEST(SetupDeathTest, WindowFailureEndsTheProgramThroughSetup) {
    // The threadsafe style runs the death test in a fresh run of the test binary, not a fork of
    // this multi-threaded process.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The program's own run: setup fails at the loop's first ready event.
    EXPECT_EXIT(
        {
            auto backend = std::make_unique<trellis::testing::RecordingBackend>();
            backend->fail_create_window = true;
            auto context = build_context(builtin_assets());
            if (!context) std::_Exit(2);
            auto built = configure_builder().backend(std::move(backend)).build(std::move(*context));
            if (!built) std::_Exit(3);
            built->run();
        },
        ::testing::ExitedWithCode(101),
        "^Failed to setup app: error encountered during setup hook: the web view could not be created\n$");
}

}  // namespace
}  // namespace kovel::testing
