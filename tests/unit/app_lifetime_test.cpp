// The application is freed with its last outside handle: its services, its
// window's handlers and its event listeners hold it only weakly.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app_fixture.hpp"
#include "desktop/second_launch.hpp"
#include "trellis/services.hpp"

namespace kovel::testing {
namespace {

// A case names whether make_test_app runs setup and what the test does with the app before its
// last handle goes.
struct LifetimeCase {
    std::string name;
    bool run_setup;
    std::function<void(TestApp&)> use;
};

TEST(AppLifetime, TheLastHandleFreesTheApplication) {
    const std::vector<LifetimeCase> cases = {
        {"built only", false, [](TestApp&) {}},
        {"set up", true, [](TestApp&) {}},
        {"window handlers called", true,
         [](TestApp& test) {
             const auto& settings = test.main_window()->spec.settings;
             EXPECT_TRUE(settings.on_navigation(url(site() + "/app")));
             EXPECT_FALSE(settings.on_navigation(url("https://example.com/")));
             EXPECT_EQ(settings.on_new_window(url("https://example.com/"), {}), trellis::NewWindowAnswer::Deny);
         }},
        {"deep link through the listener", true,
         [](TestApp& test) {
             // The second launch's argument list carries a deep link; the first recorded request
             // must navigate "main" to that path under the site.
             on_second_instance(test.app, {{"/usr/bin/kovel", "kovel://invite/abc"}, "/"});
             EXPECT_EQ(test.log->requests.front(), "navigate main " + site() + "/invite/abc");
         }},
        {"notification shown", true,
         [](TestApp& test) {
             auto& service = trellis::notification_service(test.app);
             ASSERT_TRUE(service.show_notification(service.new_notification()));
             service.drain();
         }},
        {"run (setup inside) and exited", false, [](TestApp& test) { (void)trellis::Application(test.app).run_return(); }},
    };
    // Only a weak_ptr to the core outlives the block. If a window handler, listener or service
    // kept the core strongly, it would survive TestApp's destruction and expired() would be false.
    for (const auto& c : cases) {
        std::weak_ptr<trellis::AppCore> core;
        {
            TestApp test = make_test_app(c.run_setup);
            core = test.app.core();
            c.use(test);
        }
        EXPECT_TRUE(core.expired()) << c.name;
    }
}

}  // namespace
}  // namespace kovel::testing
