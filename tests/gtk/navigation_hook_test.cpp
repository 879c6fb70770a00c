// The navigation hook is asked for every kind of top-frame navigation, before
// it goes anywhere, and never for a frame inside the page.
#include <gtest/gtest.h>

#include "backend_harness.hpp"

namespace trellis_gtk_test {
namespace {

// Serves every page the cases start on, chosen by the path with the query stripped. The `to` value
// goes into scripts as a JSON-quoted string literal and into attributes through escaped(). Each
// self-navigating page waits 200 ms before acting, so its own load finishes before the navigation
// it starts.
Response page(const Request& request) {
    const std::string path = request.target.substr(0, request.target.find('?'));
    const std::string to = query_value(request.target, "to");
    const std::string to_js = json(to).dump();
    const std::string to_html = escaped(to);
    // A 302 with no body sends the engine straight on to `to`. A redirect reaches the hook as its
    // own top-frame navigation.
    if (path == "/redirect") {
        Response response;
        response.status = 302;
        response.headers = {{"Location", to}};
        return response;
    }
    if (path == "/link") return html("<a id=a href=\"" + to_html + "\">go</a><script>setTimeout(() => a.click(), 200)</script>");
    if (path == "/assign") return html("<script>setTimeout(() => { location.href = " + to_js + "; }, 200)</script>");
    if (path == "/replace") return html("<script>setTimeout(() => location.replace(" + to_js + "), 200)</script>");
    if (path == "/form")
        return html("<form id=f method=post action=\"" + to_html +
                    "\"><input name=x value=1></form><script>setTimeout(() => f.submit(), 200)</script>");
    // A zero-second refresh navigates as soon as the page is parsed, with no script involved.
    if (path == "/meta") return html("<meta http-equiv=refresh content=\"0;url=" + to_html + "\">");
    // This page reads `src`, not `to`. The frame has no border or margin and a fixed size, so it
    // covers the top-left corner of the page where click(20, 20) lands.
    if (path == "/iframe")
        return html("<style>body{margin:0}iframe{border:0;display:block;width:600px;height:200px}</style>"
                    "<iframe src=\"" + escaped(query_value(request.target, "src")) +
                    "\"></iframe>");
    // The frame loads `to`, and only after it has loaded does the top frame head for the same
    // address. The hook is asked once, for the top-level visit only.
    if (path == "/iframe-then-top")
        return html("<iframe id=f src=\"" + to_html + "\"></iframe>"
                    "<script>f.onload = () => setTimeout(() => { location.href = " + to_js + "; }, 100)</script>");
    // With `auto` present the link clicks itself. Without it, the link waits for a real click. The
    // 48px font makes the link large enough to sit under (20, 20).
    if (path == "/frame-link-top") {
        const bool automatic = !query_value(request.target, "auto").empty();
        return html("<style>body{margin:0}a{font-size:48px}</style><a id=a target=_top href=\"" + to_html +
                    "\">top</a>" + (automatic ? "<script>setTimeout(() => a.click(), 200)</script>" : ""));
    }
    // On the first visit the page moves on to /history?second. That page goes back after 300 ms,
    // and the way back asks the hook about plain /history a second time.
    if (path == "/history") {
        if (request.target.find("second") != std::string::npos)
            return html("<script>setTimeout(() => history.back(), 300)</script>");
        return html("<script>setTimeout(() => { if (history.length < 2) location.href = '/history?second'; }, 200)</script>");
    }
    // Any other path, including every /blocked/ target, is a page that shows its path and
    // navigates nowhere.
    return html("<p>" + path + "</p>");
}

// The start address and the expected hook calls are functions, evaluated at the start of each
// case, so they are built from the services a and b captured by reference.
struct Case {
    const char* name;
    std::function<std::string()> start;
    std::function<std::vector<std::string>()> seen;
    // Requests that must never reach a service: {0 or 1 (a, b), path}.
    std::vector<std::pair<int, std::string>> never;
    // Set when the frame's link cannot click itself, so the test clicks the page instead.
    bool click = false;
};

// Top-level: plain http only, nothing of the second site, nothing under /blocked/, and no
// second visit of /history (so the way back is refused).
bool policy(const trellis::ParsedUrl& target, const std::vector<std::string>& seen) {
    if (target.scheme() != "http") return false;
    if (target.host() && *target.host() == "127.0.0.2") return false;
    if (target.path().starts_with("/blocked/")) return false;
    // A plain /history is allowed only while its href is not yet in `seen`. The first test asks
    // the policy before recording the target, so the first visit passes and the way back (already
    // seen once) is refused.
    if (target.path() == "/history" && !target.query()) return std::ranges::count(seen, target.href()) == 0;
    return true;
}

// Each case starts the main window on a page that sets off one kind of navigation. The hook
// records every target it is asked about and refuses most of them, so the test checks both what
// was asked and that nothing refused went out.
TEST(NavigationHook, SeesEveryKindOfTopFrameNavigationAndNoFrameOnes) {
    Service a("127.0.0.1", page), b("127.0.0.2", page);
    const std::vector<Case> cases = {
        {"link click", [&]() { return a.url("/link?to=" + encoded(a.url("/blocked/link"))); },
         [&]() { return std::vector<std::string>{a.url("/link?to=" + encoded(a.url("/blocked/link"))), a.url("/blocked/link")}; },
         {{0, "/blocked/link"}}},
        {"location set", [&]() { return a.url("/assign?to=" + encoded(b.url("/elsewhere"))); },
         [&]() { return std::vector<std::string>{a.url("/assign?to=" + encoded(b.url("/elsewhere"))), b.url("/elsewhere")}; },
         {{1, "/elsewhere"}}},
        {"location replace", [&]() { return a.url("/replace?to=" + encoded(b.url("/elsewhere"))); },
         [&]() { return std::vector<std::string>{a.url("/replace?to=" + encoded(b.url("/elsewhere"))), b.url("/elsewhere")}; },
         {{1, "/elsewhere"}}},
        {"form post", [&]() { return a.url("/form?to=" + encoded(a.url("/blocked/form"))); },
         [&]() { return std::vector<std::string>{a.url("/form?to=" + encoded(a.url("/blocked/form"))), a.url("/blocked/form")}; },
         {{0, "/blocked/form"}}},
        {"meta refresh", [&]() { return a.url("/meta?to=" + encoded(a.url("/blocked/meta"))); },
         [&]() { return std::vector<std::string>{a.url("/meta?to=" + encoded(a.url("/blocked/meta"))), a.url("/blocked/meta")}; },
         {{0, "/blocked/meta"}}},
        {"redirect",
         [&]() { return a.url("/link?to=" + encoded(a.url("/redirect?to=" + encoded(a.url("/blocked/redirected"))))); },
         [&]() {
             const std::string redirect = a.url("/redirect?to=" + encoded(a.url("/blocked/redirected")));
             return std::vector<std::string>{a.url("/link?to=" + encoded(redirect)), redirect, a.url("/blocked/redirected")};
         },
         {{0, "/blocked/redirected"}}},
        {"link with target _top in a frame of the same site",
         [&]() { return a.url("/iframe?src=" + encoded(a.url("/frame-link-top?auto=1&to=" + encoded(a.url("/blocked/top"))))); },
         [&]() {
             return std::vector<std::string>{
                 a.url("/iframe?src=" + encoded(a.url("/frame-link-top?auto=1&to=" + encoded(a.url("/blocked/top"))))),
                 a.url("/blocked/top")};
         },
         {{0, "/blocked/top"}}},
        {"link with target _top in a frame of another site, clicked",
         [&]() { return a.url("/iframe?src=" + encoded(b.url("/frame-link-top?to=" + encoded(a.url("/blocked/late"))))); },
         [&]() {
             return std::vector<std::string>{
                 a.url("/iframe?src=" + encoded(b.url("/frame-link-top?to=" + encoded(a.url("/blocked/late"))))),
                 a.url("/blocked/late")};
         },
         {}, true},
        {"history traversal", [&]() { return a.url("/history"); },
         [&]() { return std::vector<std::string>{a.url("/history"), a.url("/history?second"), a.url("/history")}; },
         {}},
        {"mail link", [&]() { return a.url("/link?to=" + encoded("mailto:someone@example.invalid")); },
         [&]() {
             return std::vector<std::string>{a.url("/link?to=" + encoded("mailto:someone@example.invalid")),
                                             "mailto:someone@example.invalid"};
         },
         {}},
    };

    // Each case runs in a fresh app, so no history or earlier decision carries over.
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        const std::string start = test.start();
        const std::vector<std::string> expected = test.seen();
        std::vector<std::string> seen;
        std::string shown;
        run_app({}, [&](trellis::AppHandle& app) {
            auto settings = main_window(url(start));
            // The policy is asked before the push, so `seen` holds only the earlier targets when
            // the decision is made.
            settings.on_navigation = [&](const trellis::ParsedUrl& target) {
                bool allowed = policy(target, seen);
                seen.push_back(target.href());
                return allowed;
            };
            ASSERT_TRUE(app.build_window(std::move(settings)));
            // Waits until service b has served the framed page, gives it 500 ms to be laid out,
            // then clicks where the link sits.
            if (test.click) {
                ASSERT_TRUE(spin_until([&] { return b.saw("/frame-link-top"); }));
                spin_for(500);
                click(20, 20);
            }
            // The result is not asserted. A case that sees too few navigations still reaches the
            // comparison below, which shows what was seen.
            spin_until([&] { return seen.size() >= expected.size(); });
            spin_for(500);  // time for anything that should not happen
            shown = page_address();
        });
        EXPECT_EQ(seen, expected);
        // `which` picks the service: 0 is a, 1 is b.
        for (const auto& [which, path] : test.never) EXPECT_FALSE((which ? b : a).saw(path)) << path;
        // Every refused navigation leaves the page where it was.
        EXPECT_EQ(shown, test.name == std::string("history traversal") ? a.url("/history?second") : start);
    }
}

// Frame loads go to the other site unasked, while the top frame's attempt to follow them is
// refused by the policy's host rule.
TEST(NavigationHook, FramesOfAnotherSiteLoadUntouchedWhileTheTopLevelVisitIsStopped) {
    Service a("127.0.0.1", page), b("127.0.0.2", page);
    const std::string start = a.url("/iframe-then-top?to=" + encoded(b.url("/framed")));
    const std::string nested = a.url("/iframe?src=" + encoded(b.url("/redirect?to=" + encoded(b.url("/framed-after-redirect")))));
    std::vector<std::string> seen;
    run_app({}, [&](trellis::AppHandle& app) {
        auto settings = main_window(url(start));
        settings.on_navigation = [&](const trellis::ParsedUrl& target) {
            seen.push_back(target.href());
            return policy(target, seen);
        };
        ASSERT_TRUE(app.build_window(std::move(settings)));
        // The two expected calls are the start page and the refused top-level visit to b's
        // /framed.
        ASSERT_TRUE(spin_until([&] { return seen.size() >= 2; }));
        spin_for(500);
        // The refused visit leaves the top frame on the start page.
        EXPECT_EQ(page_address(), start);

        // A frame's own redirect to another site is not policed either.
        ASSERT_TRUE(trellis::navigate_window(*app.window_by_label("main"), url(nested)));
        // The extra 300 ms gives any late hook call for the frame's redirect time to show up in
        // `seen`.
        ASSERT_TRUE(spin_until([&] { return b.saw("/framed-after-redirect"); }));
        spin_for(300);
    });
    // The frame loaded the address once; the top-level visit never went out.
    EXPECT_EQ(b.count("/framed"), 1);
    // `nested` appears once, for the host's own navigation; the frame's redirect within b never
    // reaches the hook.
    EXPECT_EQ(seen, (std::vector<std::string>{start, b.url("/framed"), nested}));
}

// Navigations the host starts through navigate_window go through the same hook. A refused one
// never reaches its service, and it does not block the next one.
TEST(NavigationHook, HostNavigationsAreDecidedLikeAnyOther) {
    Service a("127.0.0.1", page), b("127.0.0.2", page);
    std::vector<std::string> seen;
    run_app({}, [&](trellis::AppHandle& app) {
        auto settings = main_window(url(a.url("/first")));
        settings.on_navigation = [&](const trellis::ParsedUrl& target) {
            seen.push_back(target.href());
            return policy(target, seen);
        };
        ASSERT_TRUE(app.build_window(std::move(settings)));
        ASSERT_TRUE(spin_until([&] { return page_address() == a.url("/first"); }));
        auto window = app.window_by_label("main");
        ASSERT_TRUE(trellis::navigate_window(*window, url(b.url("/refused"))));
        // Waiting for the refusal to be recorded before the second request keeps the two decisions
        // in a fixed order in `seen`.
        ASSERT_TRUE(spin_until([&] { return seen.size() == 2; }));
        ASSERT_TRUE(trellis::navigate_window(*window, url(a.url("/second"))));
        ASSERT_TRUE(spin_until([&] { return page_address() == a.url("/second"); }));
    });
    EXPECT_EQ(seen, (std::vector<std::string>{a.url("/first"), b.url("/refused"), a.url("/second")}));
    // The refusal came before any request was made, so b never received /refused.
    EXPECT_FALSE(b.saw("/refused"));
}

}  // namespace
}  // namespace trellis_gtk_test
