// Navigations the host asks for back to back are all carried out, in order:
// a later one never cancels an earlier one before the service has it.
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <utility>

#include <gtest/gtest.h>

#include "backend_harness.hpp"

namespace trellis_gtk_test {
namespace {

Response page(const Request& request) { return html("<p>" + request.target + "</p>"); }

std::vector<std::string> targets(const Service& service) {
    std::vector<std::string> seen;
    for (const auto& request : service.requests()) seen.push_back(request.target);
    return seen;
}

// A loopback port that takes connections and never answers or, when it does
// not listen, refuses them.
struct SilentPort {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int port = 0;
    explicit SilentPort(bool listens = true) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
            (!listens || ::listen(fd, 8) == 0) &&
            ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) == 0)
            port = ntohs(address.sin_port);
    }
    ~SilentPort() { ::close(fd); }
};

// Opens the main window on `start` and waits until it shows it.
std::shared_ptr<trellis::Window> window_showing(trellis::AppHandle& app, const std::string& start) {
    EXPECT_TRUE(app.build_window(main_window(url(start))));
    EXPECT_TRUE(spin_until([&] { return page_address() == start; }));
    return app.window_by_label("main");
}

TEST(HostNavigation, BackToBackRequestsAllReachTheServiceInOrder) {
    Service a("127.0.0.1", page);
    std::vector<std::string> seen;
    std::string shown;
    run_app(AppOptions{}, [&](trellis::AppHandle& app) {
        auto window = window_showing(app, a.url("/start"));
        ASSERT_TRUE(window);
        for (const char* target : {"/invite/first", "/invite/second", "/invite/third"})
            ASSERT_TRUE(trellis::navigate_window(*window, url(a.url(target))));
        ASSERT_TRUE(spin_until([&] { return page_address() == a.url("/invite/third"); }));
        seen = targets(a);
        shown = page_address();
    });
    EXPECT_EQ(seen, (std::vector<std::string>{"/start", "/invite/first", "/invite/second", "/invite/third"}));
    EXPECT_EQ(shown, a.url("/invite/third"));
}

// Whether a connection waits to be accepted: a load reached the port.
bool reached(const SilentPort& port) {
    pollfd entry{port.fd, POLLIN, 0};
    return ::poll(&entry, 1, 0) > 0;
}

std::string address_of(const SilentPort& port) { return "http://127.0.0.1:" + std::to_string(port.port) + "/"; }

TEST(HostNavigation, ALoadThatNeverEndsHoldsTheNextBackOnlyForAWhile) {
    Service a("127.0.0.1", page);
    SilentPort silent;
    ASSERT_NE(silent.port, 0);
    bool held_back = false;
    std::string shown;
    run_app(AppOptions{}, [&](trellis::AppHandle& app) {
        auto window = window_showing(app, a.url("/start"));
        ASSERT_TRUE(window);
        ASSERT_TRUE(trellis::navigate_window(*window, url(address_of(silent))));
        ASSERT_TRUE(trellis::navigate_window(*window, url(a.url("/after"))));
        // The first load is on its way, and the next waits behind it...
        ASSERT_TRUE(spin_until([&] { return reached(silent); }));
        spin_for(1000);
        held_back = !a.saw("/after");
        // ...for a while only.
        ASSERT_TRUE(spin_until([&] { return page_address() == a.url("/after"); }));
        shown = page_address();
    });
    EXPECT_TRUE(held_back);
    EXPECT_EQ(shown, a.url("/after"));
    EXPECT_EQ(a.count("/after"), 1);
}

TEST(HostNavigation, AFullQueueKeepsTheLatestWaiting) {
    Service a("127.0.0.1", page);
    SilentPort silent;
    ASSERT_NE(silent.port, 0);
    std::vector<std::string> seen;
    run_app(AppOptions{}, [&](trellis::AppHandle& app) {
        auto window = window_showing(app, a.url("/start"));
        ASSERT_TRUE(window);
        // One load that never ends, and ten behind it.
        ASSERT_TRUE(trellis::navigate_window(*window, url(address_of(silent))));
        for (int i = 1; i <= 10; ++i)
            ASSERT_TRUE(trellis::navigate_window(*window, url(a.url("/invite/" + std::to_string(i)))));
        ASSERT_TRUE(spin_until([&] { return page_address() == a.url("/invite/10"); }, 30000));
        seen = targets(a);
    });
    // Eight wait at most; the oldest of them gave way.
    std::vector<std::string> expected = {"/start"};
    for (int i = 3; i <= 10; ++i) expected.push_back("/invite/" + std::to_string(i));
    EXPECT_EQ(seen, expected);
}

// The page itself starts a top-frame navigation, as a script would.
void page_navigates(const std::string& address) {
    const std::string script = "location.replace(" + json(address).dump() + ");";
    webkit_web_view_evaluate_javascript(web_view(), script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
}

// Answers every request at once except the first `held` ones for /invite,
// which wait until the service lets them go.
Pages holding_invites(int& held) {
    return [&held](const Request& request) {
        Response response = page(request);
        if (request.target == "/invite" && held > 0) {
            --held;
            response.held = true;
        }
        return response;
    };
}

TEST(HostNavigation, OneThatThePagesOwnNavigationCancelsGoesAgainAfterIt) {
    SilentPort closed(false);
    ASSERT_NE(closed.port, 0);
    const std::string nowhere = address_of(closed);
    struct Case {
        const char* name;
        std::string page_target;  // a path of the service, or a whole address
        std::vector<std::string> seen;
    };
    const std::vector<Case> cases = {
        {"the page's navigation commits", "/app", {"/start", "/invite", "/app", "/invite"}},
        {"the page's navigation is refused", "/refused", {"/start", "/invite", "/invite"}},
        {"the page's navigation fails", nowhere, {"/start", "/invite", "/invite"}},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        int held = 1;
        Service a("127.0.0.1", holding_invites(held));
        const std::string page_target = test.page_target.starts_with("/") ? a.url(test.page_target) : test.page_target;
        std::vector<std::string> seen;
        std::string shown;
        run_app(AppOptions{}, [&](trellis::AppHandle& app) {
            auto settings = main_window(url(a.url("/start")));
            settings.on_navigation = [](const trellis::ParsedUrl& target) { return target.path() != "/refused"; };
            ASSERT_TRUE(app.build_window(std::move(settings)));
            ASSERT_TRUE(spin_until([&] { return page_address() == a.url("/start"); }));
            auto window = app.window_by_label("main");
            ASSERT_TRUE(trellis::navigate_window(*window, url(a.url("/invite"))));
            // The host's load waits for its answer while the old page navigates.
            ASSERT_TRUE(spin_until([&] { return a.saw("/invite"); }));
            page_navigates(page_target);
            ASSERT_TRUE(spin_until([&] { return a.count("/invite") >= 2; }));
            ASSERT_TRUE(spin_until([&] { return page_address() == a.url("/invite"); }));
            seen = targets(a);
            shown = page_address();
        });
        EXPECT_EQ(seen, test.seen);
        EXPECT_EQ(shown, a.url("/invite"));
    }
}

TEST(HostNavigation, OneThatThePageOvertakesBeforeItsLoadStartsGoesAgainAfterIt) {
    // The host's navigation goes to another site, and the page navigates as
    // soon as it is allowed: while the engine readies a process for the other
    // site, before the load has started.
    Service a("127.0.0.1", page), b("127.0.0.2", page);
    bool overtaken = false;
    std::string shown;
    run_app(AppOptions{}, [&](trellis::AppHandle& app) {
        auto settings = main_window(url(a.url("/start")));
        settings.on_navigation = [&](const trellis::ParsedUrl& target) {
            if (target.href() == b.url("/invite") && !std::exchange(overtaken, true)) page_navigates(a.url("/app"));
            return true;
        };
        ASSERT_TRUE(app.build_window(std::move(settings)));
        ASSERT_TRUE(spin_until([&] { return page_address() == a.url("/start"); }));
        auto window = app.window_by_label("main");
        ASSERT_TRUE(trellis::navigate_window(*window, url(b.url("/invite"))));
        ASSERT_TRUE(spin_until([&] { return b.saw("/invite"); }));
        ASSERT_TRUE(spin_until([&] { return page_address() == b.url("/invite"); }));
        shown = page_address();
    });
    EXPECT_TRUE(overtaken);
    EXPECT_EQ(shown, b.url("/invite"));
}

TEST(HostNavigation, OneThatThePagesNeverEndingNavigationCancelsGoesAgainAfterAWhile) {
    SilentPort silent;
    ASSERT_NE(silent.port, 0);
    int held = 1;
    Service a("127.0.0.1", holding_invites(held));
    std::vector<std::string> seen;
    std::string shown;
    run_app(AppOptions{}, [&](trellis::AppHandle& app) {
        auto window = window_showing(app, a.url("/start"));
        ASSERT_TRUE(window);
        ASSERT_TRUE(trellis::navigate_window(*window, url(a.url("/invite"))));
        ASSERT_TRUE(spin_until([&] { return a.saw("/invite"); }));
        // The page's own navigation cancels the host's and then never ends.
        page_navigates(address_of(silent));
        ASSERT_TRUE(spin_until([&] { return reached(silent); }));
        ASSERT_TRUE(spin_until([&] { return page_address() == a.url("/invite"); }));
        seen = targets(a);
        shown = page_address();
    });
    EXPECT_EQ(seen, (std::vector<std::string>{"/start", "/invite", "/invite"}));
    EXPECT_EQ(shown, a.url("/invite"));
}

TEST(HostNavigation, APageThatKeepsNavigatingDoesNotHoldItInALoop) {
    int held = 100;
    Service a("127.0.0.1", holding_invites(held));
    int invites = 0;
    std::string shown;
    run_app(AppOptions{}, [&](trellis::AppHandle& app) {
        auto window = window_showing(app, a.url("/start"));
        ASSERT_TRUE(window);
        ASSERT_TRUE(trellis::navigate_window(*window, url(a.url("/invite"))));
        ASSERT_TRUE(trellis::navigate_window(*window, url(a.url("/after"))));
        // Every time the host's load is on its way, the page navigates.
        for (int step = 0; step < 10; ++step) {
            ASSERT_TRUE(spin_until([&] { return a.count("/invite") > step || a.saw("/after"); }));
            if (a.saw("/after")) break;
            page_navigates(a.url("/app?" + std::to_string(step)));
        }
        ASSERT_TRUE(spin_until([&] { return page_address() == a.url("/after"); }));
        invites = a.count("/invite");
        shown = page_address();
    });
    EXPECT_GE(invites, 2);
    EXPECT_LE(invites, 3);
    EXPECT_EQ(shown, a.url("/after"));
}

}  // namespace
}  // namespace trellis_gtk_test
