/*
 * Runs handle_deep_link over a table of auth and invite links and checks, from the test app's
 * request log, which navigate and focus requests it made and whether the stored pending sign-in
 * state is still there afterwards. Each row gets a fresh app, stores the shared state string if
 * asked, handles one link, then compares the whole log and reads the slot. Further tests cover
 * reusing an accepted link, an app made with make_test_app(false), and how query_value picks and
 * decodes one query pair.
 */
#include <gtest/gtest.h>

#include "app_fixture.hpp"
#include "desktop/deep_links.hpp"
#include "desktop/pending_sign_in.hpp"

namespace kovel::testing {
namespace {

// The shared state, 48 lowercase hex characters; the edge cases build an uppercased copy and a
// copy differing in one position from it, and both are rejected.
constexpr const char* S = "0123456789abcdef0123456789abcdef0123456789abcdef";

// One row: the link, whether the state is stored first, the expected navigate target, whether the
// three focus requests are expected, and whether the state should remain.
struct LinkCase {
    std::string link;
    bool pending_before;
    std::string navigated;  // path+query on the origin, empty: none
    bool focused;
    bool pending_after;
};

// The window requests logged, in this order, when the handler brings the main window forward; the
// test appends them after any navigate request.
std::vector<std::string> focus_requests() { return {"unminimize main", "show main", "focus main"}; }

TEST(DeepLinks, EdgeCases) {
    const std::string s(S);
    std::string upper_s = s;
    for (auto& c : upper_s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    std::string changed = s;
    // S[10] is 'a', so it becomes 'b'; the ternary still yields a different character whatever S
    // holds.
    changed[10] = changed[10] == 'a' ? 'b' : 'a';
    // A matching state navigates to /desktop-auth with only the token and clears the stored state;
    // a wrong-case or changed state, or a missing token or state, logs nothing yet still clears
    // it; a wrong-case host or a link without // only focuses and keeps it. Invite paths keep only
    // letters, digits, '-' and '_' across segments, so %41b gives 41b and raw bytes C3 BC give
    // C3BC; an empty result only focuses. The https row with host auth acts like the kovel one.
    const std::vector<LinkCase> cases = {
        {"kovel://auth?token=T&state=" + s, true, "/desktop-auth?token=T", true, false},
        {"kovel://auth?state=" + s + "&token=T", true, "/desktop-auth?token=T", true, false},
        {"kovel://auth?token=T&state=" + s, false, "", false, false},
        {"kovel://auth?token=a+b&state=" + s, true, "/desktop-auth?token=a+b", true, false},
        {"kovel://auth?token=a%2Bb&state=" + s, true, "/desktop-auth?token=a%2Bb", true, false},
        {"kovel://auth?token=&state=" + s, true, "/desktop-auth?token=", true, false},
        {"kovel://auth?token=T&state=" + upper_s, true, "", false, false},
        {"kovel://auth?token=T&state=" + changed, true, "", false, false},
        {"kovel://auth?token=T", true, "", false, false},
        {"kovel://auth?state=" + s, true, "", false, false},
        {"kovel://AUTH?token=T&state=" + s, true, "", true, true},
        {"kovel:auth?token=T&state=" + s, true, "", true, true},
        {"kovel://invite/abc-DEF_123/", true, "/invite/abc-DEF_123", true, true},
        {"kovel://invite//ab/cd//", false, "/invite/abcd", true, false},
        {"kovel://invite/%41b", false, "/invite/41b", true, false},
        {"kovel://invite/a.b~c", false, "/invite/abc", true, false},
        {"kovel://invite/\xC3\xBC", false, "/invite/C3BC", true, false},
        {"kovel://invite", false, "", true, false},
        {"kovel://invite/", false, "", true, false},
        {"kovel://invite/%%%", false, "", true, false},
        {"kovel://invite/x?token=T&state=" + s, true, "/invite/x", true, true},
        {"kovel://other/path", true, "", true, true},
        {"https://auth/?token=T&state=" + s, true, "/desktop-auth?token=T", true, false},
    };
    for (const auto& c : cases) {
        auto test = make_test_app();
        if (c.pending_before) store_pending_state(pending_sign_in_slot(test.app), s);
        handle_deep_link(test.app, url(c.link));
        std::vector<std::string> expected;
        // site() supplies the origin, so a row's navigated value is just path and query.
        if (!c.navigated.empty()) expected.push_back("navigate main " + site() + c.navigated);
        if (c.focused)
            for (auto& r : focus_requests()) expected.push_back(r);
        EXPECT_EQ(test.log->requests, expected) << c.link;
        // take_pending_state is read only for has_value, which tells whether the handler left the
        // state in the slot.
        EXPECT_EQ(take_pending_state(pending_sign_in_slot(test.app)).has_value(), c.pending_after) << c.link;
    }
}

// The first call logs navigate plus three focus requests, 4 in all; test.clear() empties the log,
// and the second call logs nothing because an accepted link leaves no stored state, the same as
// the row with no state stored.
TEST(DeepLinks, AcceptedStateWorksOnce) {
    auto test = make_test_app();
    store_pending_state(pending_sign_in_slot(test.app), S);
    auto link = url(std::string("kovel://auth?token=T&state=") + S);
    handle_deep_link(test.app, link);
    EXPECT_EQ(test.log->requests.size(), 4u);
    test.clear();
    handle_deep_link(test.app, link);
    EXPECT_TRUE(test.log->requests.empty());
}

// With an app built by make_test_app(false), neither the auth nor the invite link logs any
// request, and the stored state is left in place rather than cleared.
TEST(DeepLinks, NothingBeforeTheWindowExists) {
    auto test = make_test_app(false);
    store_pending_state(pending_sign_in_slot(test.app), S);
    handle_deep_link(test.app, url(std::string("kovel://auth?token=T&state=") + S));
    handle_deep_link(test.app, url("kovel://invite/abc"));
    EXPECT_TRUE(test.log->requests.empty());
    EXPECT_TRUE(take_pending_state(pending_sign_in_slot(test.app)).has_value());
}

// The first pair whose percent-decoded key matches exactly wins, case included; a key without '='
// gives an empty value, no match or no query gives nullopt, a malformed escape like %ZZ stays as
// written, and valid escapes decode to raw bytes.
TEST(QueryValue, FirstDecodedPair) {
    const std::vector<std::tuple<std::string, std::string, std::optional<std::string>>> cases = {
        {"kovel://auth?token=a&token=b", "token", "a"},
        {"kovel://auth?tok%65n=x", "token", "x"},
        {"kovel://auth?token", "token", ""},
        {"kovel://auth?Token=x", "token", std::nullopt},
        {"kovel://auth", "token", std::nullopt},
        {"kovel://auth?token=%ZZ", "token", "%ZZ"},
        {"kovel://auth?token=%E2%82%AC", "token", "\xE2\x82\xAC"},
    };
    for (const auto& [link, key, expected] : cases) EXPECT_EQ(query_value(url(link), key), expected) << link;
}

}  // namespace
}  // namespace kovel::testing
