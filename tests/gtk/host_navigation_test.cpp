// Navigations the host asks for back to back are all carried out, in order:
// a later one never cancels an earlier one before the service has it.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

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

// A loopback port that takes connections and never answers.
struct SilentPort {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int port = 0;
    SilentPort() {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 && ::listen(fd, 8) == 0 &&
            ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) == 0)
            port = ntohs(address.sin_port);
    }
    ~SilentPort() { ::close(fd); }
};

TEST(HostNavigation, BackToBackRequestsAllReachTheServiceInOrder) {
    Service a("127.0.0.1", page);
    std::vector<std::string> seen;
    std::string shown;
    run_app(AppOptions{}, [&](trellis::AppHandle& app) {
        ASSERT_TRUE(app.build_window(main_window(url(a.url("/start")))));
        ASSERT_TRUE(spin_until([&] { return page_address() == a.url("/start"); }));
        auto window = app.window_by_label("main");
        for (const char* target : {"/invite/first", "/invite/second", "/invite/third"})
            ASSERT_TRUE(trellis::navigate_window(*window, url(a.url(target))));
        ASSERT_TRUE(spin_until([&] { return page_address() == a.url("/invite/third"); }));
        seen = targets(a);
        shown = page_address();
    });
    EXPECT_EQ(seen, (std::vector<std::string>{"/start", "/invite/first", "/invite/second", "/invite/third"}));
    EXPECT_EQ(shown, a.url("/invite/third"));
}

TEST(HostNavigation, ALoadThatNeverEndsHoldsTheNextBackOnlyForAWhile) {
    Service a("127.0.0.1", page);
    SilentPort silent;
    ASSERT_NE(silent.port, 0);
    std::string shown;
    run_app(AppOptions{}, [&](trellis::AppHandle& app) {
        ASSERT_TRUE(app.build_window(main_window(url(a.url("/start")))));
        ASSERT_TRUE(spin_until([&] { return page_address() == a.url("/start"); }));
        auto window = app.window_by_label("main");
        ASSERT_TRUE(trellis::navigate_window(*window, url("http://127.0.0.1:" + std::to_string(silent.port) + "/")));
        ASSERT_TRUE(trellis::navigate_window(*window, url(a.url("/after"))));
        ASSERT_TRUE(spin_until([&] { return page_address() == a.url("/after"); }));
        shown = page_address();
    });
    EXPECT_EQ(shown, a.url("/after"));
    EXPECT_EQ(a.count("/after"), 1);
}

}  // namespace
}  // namespace trellis_gtk_test
