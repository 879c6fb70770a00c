/*
 * Checks the desktop policies: which navigations stay in the webview, go to the system opener or
 * start a sign-in; which new-window requests are opened outside; which permission kinds are
 * allowed; and how query_has_provider reads query names. Each case builds its own app with
 * make_test_app, so the opened-address log and the pending sign-in slot it checks belong to that
 * case alone. A sign-in is detected by taking the pending state back with take_pending_state and
 * finding it in the opened address.
 */
#include <gtest/gtest.h>

#include "app_fixture.hpp"
#include "desktop/pending_sign_in.hpp"
#include "desktop/policies.hpp"

namespace kovel::testing {
namespace {

// allowed is what allow_navigation returns; opened_outside means exactly one address went to the
// opener; sign_in means a pending state was stored and the opened address carries it.
struct NavCase {
    std::string address;
    bool allowed;
    bool opened_outside;
    bool sign_in;
};

std::string with_port(const trellis::ParsedUrl& origin, int port) {
    return std::string(origin.scheme()) + "://" + std::string(*origin.host()) + ":" + std::to_string(port);
}

TEST(NavigationPolicy, EdgeCases) {
    const trellis::ParsedUrl origin = app_url();
    const std::string O = site();
    const std::string host(*origin.host());
    // With no port in the origin, the scheme's default is used, e.g. 443 for https, so the
    // explicit default port must still count as the app's own origin while port + 1 must not.
    const int port = origin.port() ? *origin.port() : *trellis::scheme_default_port(origin.scheme());
    const std::string other_scheme = origin.scheme() == "https" ? "http" : "https";
    std::string upper = O;
    // Uppercasing the whole origin checks that scheme and host case are ignored, while the
    // "/Desktop-Auth" case shows path case is not.
    for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    const std::vector<NavCase> cases = {
        {"about:blank", true, false, false},
        {"data:text/html,<p>x</p>", true, false, false},
        {"trellis://trellis.invalid/index.html", true, false, false},
        {"https://trellis.invalid/anything", true, false, false},
        {O + "/app", true, false, false},
        {O + "/", true, false, false},
        {with_port(origin, port) + "/app", true, false, false},      // explicit default or own port
        {with_port(origin, port + 1) + "/app", false, true, false},  // another port
        {other_scheme + "://" + host + "/app", false, true, false},  // another scheme
        {std::string(origin.scheme()) + "://user:pw@" + host + ":" + std::to_string(port) + "/app", true, false, false},
        {upper + "/desktop-auth?provider=x", false, false, true},
        {O + "/desktop-auth?provider=google", false, false, true},
        {O + "/desktop-auth?x=1&provider=", false, false, true},
        {O + "/desktop-auth?provider", false, false, true},
        {O + "/desktop-auth?pro%76ider=x", false, false, true},
        {O + "/desktop-auth/?provider=x", true, false, false},
        {O + "/Desktop-Auth?provider=x", true, false, false},
        {O + "/desktop-auth?Provider=x", true, false, false},
        {O + "/desktop-auth?provider+=x", true, false, false},
        {O + "/desktop-auth#provider", true, false, false},
        {O + "/desktop-auth?token=t", true, false, false},
        {"https://other.example/page?q=1#top", false, true, false},
        {"http://other.example/", false, true, false},
        {"mailto:someone@example.com", false, true, false},
        {"tel:123", false, false, false},
        {"file:///C:/x", false, false, false},
        {"ftp://" + host + "/", false, false, false},
        {"javascript:alert(1)", false, false, false},
    };
    for (const auto& c : cases) {
        auto test = make_test_app();
        auto target = url(c.address);
        bool answer = allow_navigation(test.app, origin, target);
        EXPECT_EQ(answer, c.allowed) << c.address;
        // For sign-in cases the opened address is checked below, after the pending state is known.
        if (c.opened_outside) {
            ASSERT_EQ(test.log->opened.size(), 1u) << c.address;
            EXPECT_EQ(test.log->opened[0], target.href());
        } else if (!c.sign_in) {
            EXPECT_TRUE(test.log->opened.empty()) << c.address;
        }
        auto pending = take_pending_state(pending_sign_in_slot(test.app));
        EXPECT_EQ(pending.has_value(), c.sign_in) << c.address;
        if (c.sign_in) {
            ASSERT_EQ(test.log->opened.size(), 1u) << c.address;
            // The opened address must contain "state=" followed by the stored value, tying the
            // outside trip to the pending sign-in.
            EXPECT_NE(test.log->opened[0].find("state=" + *pending), std::string::npos) << c.address;
        }
    }
}

// The opener is told to fail, yet the navigation is still refused and the attempt is recorded
// once.
TEST(NavigationPolicy, FailingOpenerStillCancels) {
    auto test = make_test_app();
    test.log->fail_open = true;
    EXPECT_FALSE(allow_navigation(test.app, app_url(), url("https://other.example/")));
    EXPECT_EQ(test.log->opened.size(), 1u);
}

// Names are compared after percent-decoding, so "pro%76ider" matches; a bare name or an empty
// value also counts, empty pieces between "&" are skipped, and case, prefixes, suffixes and "+"
// all break the match.
TEST(QueryHasProvider, DecodedNamesOnly) {
    const std::vector<std::pair<std::string, bool>> cases = {
        {"", false},          {"provider", true},        {"provider=", true},   {"a=1&&provider=x", true},
        {"pro%76ider=1", true}, {"provider+=1", false},  {"Provider=1", false}, {"xprovider=1", false},
        {"providers=1", false}, {"x=provider", false},   {"&&&", false},
    };
    for (const auto& [query, expected] : cases) EXPECT_EQ(query_has_provider(query), expected) << query;
}

// Every new-window request is denied; only the app's own site, http(s) and mailto addresses are
// handed to the opener, and the main window is still there afterwards.
TEST(NewWindowPolicy, DeniesAndOpensWebAndMailAddresses) {
    const std::string O = site();
    const std::vector<std::pair<std::string, bool>> cases = {
        {O + "/app", true},
        {"https://other.example/x", true},
        {"http://other.example/x", true},
        {"mailto:a@b.example", true},
        {"about:blank", false},
        {"trellis://trellis.invalid/index.html", false},
        {"tel:1", false},
        {"data:text/plain,x", false},
    };
    for (const auto& [address, opened] : cases) {
        auto test = make_test_app();
        EXPECT_EQ(handle_new_window(test.app, url(address), {}), trellis::NewWindowAnswer::Deny) << address;
        EXPECT_EQ(test.log->opened.size(), opened ? 1u : 0u) << address;
        EXPECT_EQ(test.app.backend().window_by_label("main") != nullptr, true);
    }
}

TEST(PermissionPolicy, MicrophoneAndCameraOnly) {
    // All values 0 to 255 are cast to the kind; values below 2 are answered Allow and every other
    // value Default.
    for (int kind = 0; kind < 256; ++kind) {
        auto answer = answer_permission_request(nullptr, static_cast<trellis::PermissionRequestKind>(kind));
        EXPECT_EQ(answer, kind < 2 ? trellis::PermissionAnswer::Allow : trellis::PermissionAnswer::Default) << kind;
    }
}

}  // namespace
}  // namespace kovel::testing
