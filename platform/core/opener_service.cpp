/*
 * Keeps a weak link to the application core from init and opens external addresses through that
 * application's backend while it still lives; opener_service returns the registered instance and
 * fails fatally when none is registered.
 */
#include "trellis/services.hpp"

namespace trellis {

Result<void> OpenerService::init(AppHandle& app) {
    app_ = app.core();
    return {};
}

Result<void> OpenerService::open_external_url(const std::string& address) {
    const AppHandle app(app_.lock());
    if (!app.valid()) return fail("the opener belongs to no application");
    return app.backend().open_external(address);
}

OpenerService& opener_service(const AppHandle& app) {
    auto* opener = app.try_service<OpenerService>();
    if (!opener) fatal("state not managed for field `OpenerService`; the platform requires it to be registered before use");
    return *opener;
}

}  // namespace trellis
