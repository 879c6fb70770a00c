// Deep links from outside: the launch rule and the handler, on the real
// application wiring with a recording backend.
#include <cstdint>
#include <string>

#include "app_fixture.hpp"
#include "desktop/deep_links.hpp"
#include "desktop/pending_sign_in.hpp"
#include "trellis/services.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static auto test = kovel::testing::make_test_app();
    std::string text(reinterpret_cast<const char*>(data), size);
    auto link = trellis::DeepLinkService::deep_link_from_arguments({"kovel", text}, {"kovel"});
    if (!link) return 0;
    kovel::store_pending_state(kovel::pending_sign_in_slot(test.app), "state");
    test.clear();
    kovel::handle_deep_link(test.app, *link);
    // Only the two targets on the service origin are ever navigated to.
    const std::string site = kovel::testing::site();
    for (const auto& request : test.log->requests) {
        if (request.rfind("navigate main ", 0) != 0) continue;
        std::string target = request.substr(14);
        if (target.rfind(site + "/invite/", 0) != 0 && target.rfind(site + "/desktop-auth?token=", 0) != 0)
            __builtin_trap();
    }
    return 0;
}
