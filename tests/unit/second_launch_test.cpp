/*
 * Checks what a second launch and deep-link events ask of the window "main". on_second_instance
 * reads the forwarded arguments; read_deep_link_batch parses a JSON array of links;
 * on_deep_link_urls handles a batch event. Results are compared as recorded requests such as
 * "navigate main <site>/invite/abc" followed by the focus steps.
 */
#include <gtest/gtest.h>

#include "app_fixture.hpp"
#include "desktop/pending_sign_in.hpp"
#include "desktop/second_launch.hpp"

namespace kovel::testing {
namespace {

// The three requests that bring main forward, in this order.
const std::vector<std::string> kFocus = {"unminimize main", "show main", "focus main"};

// Takes a by value and appends b, so calls nest without touching their inputs.
std::vector<std::string> concat(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST(SecondLaunch, ArgumentsTable) {
    const std::string invite = "navigate main " + site() + "/invite/abc";
    const std::vector<std::pair<std::vector<std::string>, std::vector<std::string>>> cases = {
        {{"/usr/bin/kovel", "kovel://invite/abc"}, concat(concat({invite}, kFocus), kFocus)},
        {{"/usr/bin/kovel"}, kFocus},
        {{}, kFocus},
        {{"/usr/bin/kovel", "kovel://invite/abc", "more"}, kFocus},
        {{"/usr/bin/kovel", "not a url"}, kFocus},
        {{"/usr/bin/kovel", "https://example.com/invite/abc"}, kFocus},
        {{"/usr/bin/kovel", std::string("kovel://invite/a\0b", 18)}, concat(concat({"navigate main " + site() + "/invite/a00b"}, kFocus), kFocus)},
        {{"/usr/bin/kovel", std::string(100000, 'x')}, kFocus},
    };
    for (const auto& [arguments, expected] : cases) {
        auto test = make_test_app();
        on_second_instance(test.app, trellis::SecondLaunch{arguments, "/tmp"});
        // The message shows at most 40 characters of the argument, since one case is very long.
        EXPECT_EQ(test.log->requests, expected) << (arguments.size() > 1 ? arguments[1].substr(0, 40) : "");
    }
}

// The link carries a state of 48 "b" against a stored 48 "a", so no navigation happens, the window
// still comes forward, and the stored state is used up either way.
TEST(SecondLaunch, AuthRefusedStillBringsTheWindowForward) {
    auto test = make_test_app();
    store_pending_state(pending_sign_in_slot(test.app), std::string(48, 'a'));
    on_second_instance(test.app, {{"/usr/bin/kovel", "kovel://auth?token=T&state=" + std::string(48, 'b')}, "/"});
    EXPECT_EQ(test.log->requests, kFocus);
    EXPECT_FALSE(take_pending_state(pending_sign_in_slot(test.app)).has_value());
}

// With make_test_app(false) the test name says no window exists, and not even the focus steps are
// requested.
TEST(SecondLaunch, NoWindowNothingForward) {
    auto test = make_test_app(false);
    on_second_instance(test.app, {{"/usr/bin/kovel", "kovel://invite/abc"}, "/"});
    EXPECT_TRUE(test.log->requests.empty());
}

TEST(DeepLinkBatch, StrictReader) {
    const std::vector<std::pair<std::string, std::optional<size_t>>> cases = {
        {R"(["kovel://invite/a"])", 1},
        {" \t\r\n[ \n\"kovel://invite/a\" ,\t\"kovel://invite/b\"\r\n] \n", 2},
        {"[]", 0},
        {"", std::nullopt},
        {"[5]", std::nullopt},
        {R"("kovel://invite/a")", std::nullopt},
        {R"(["kovel://invite/a",])", std::nullopt},
        {R"(["kovel://invite/a"] x)", std::nullopt},
        {R"(["kovel://invite/a"][])", std::nullopt},
        {R"(["kovel://invite/a", "not a url"])", std::nullopt},
        {R"(["kovel:\/\/invite\/\u0061"])", 1},
        {R"({"a":1})", std::nullopt},
        {"[\"kovel://invite/a\"]\v", std::nullopt},
        {std::string(100000, '['), std::nullopt},
        {"[\"\xff\"]", std::nullopt},
        {"\xEF\xBB\xBF[\"kovel://invite/a\"]", std::nullopt},
        {" \xEF\xBB\xBF[]", std::nullopt},
        {std::string("[\"kovel://invite/a\"]\0", 21), std::nullopt},
        {std::string("[\"kovel://invite/a\"]\0garbage", 28), std::nullopt},
        {std::string("[\"kovel://invite/a\"] \0[5]", 25), std::nullopt},
        {std::string("\0[\"kovel://invite/a\"]", 21), std::nullopt},
        {std::string("[\"kovel://invite/a\"\0]", 21), std::nullopt},
        {"[\"kovel://invite/a\"]\f", std::nullopt},
        {"\xC2\xA0[\"kovel://invite/a\"]", std::nullopt},
    };
    for (const auto& [payload, count] : cases) {
        auto urls = read_deep_link_batch(payload);
        // Presence is compared for every case; the count only when both sides have one.
        EXPECT_EQ(urls.has_value(), count.has_value()) << payload.substr(0, 60);
        if (urls && count) {
            EXPECT_EQ(urls->size(), *count);
        }
    }
}

// Links are handled in array order, each navigation followed by the focus steps, and a batch with
// one bad element, here 7, produces no requests at all.
TEST(DeepLinkBatch, ListenerHandlesInOrderOrNotAtAll) {
    auto test = make_test_app();
    on_deep_link_urls(test.app, {"deep-link://new-url", R"(["kovel://invite/a", "kovel://invite/b"])"});
    EXPECT_EQ(test.log->requests, concat(concat({"navigate main " + site() + "/invite/a"}, kFocus),
                                         concat({"navigate main " + site() + "/invite/b"}, kFocus)));
    // Clears the recorded requests so the second batch is judged on its own.
    test.clear();
    on_deep_link_urls(test.app, {"deep-link://new-url", R"(["kovel://invite/a", 7])"});
    EXPECT_TRUE(test.log->requests.empty());
}

}  // namespace
}  // namespace kovel::testing
