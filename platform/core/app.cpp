/*
 * Implements AppHandle, a shared pointer to the running AppCore, together with the Builder that
 * assembles that core and the Application that runs it. Builder collects services, a command
 * dispatcher, a setup hook and a backend, and build fills an AppCore with them, creates a random
 * bridge key, attaches the backend, then initialises services before the backend.
 * Application::run_return runs the backend loop, runs the setup hook once on its first callback,
 * and notifies services when setup is done and again after the loop returns. AppHandle then gives
 * windows, events, grants and services access to that core.
 */
#include <cstdio>
#include <cstdlib>

#include "app_core.hpp"
#include "trellis/random.hpp"
#include "trellis/timeline.hpp"

namespace trellis {

const AppContext& AppHandle::context() const { return core_->context; }
PermissionAuthority& AppHandle::authority() const { return *core_->context.authority; }
EventBus& AppHandle::events() const { return core_->events; }
Backend& AppHandle::backend() const { return *core_->backend; }
const ManagedState& AppHandle::managed() const { return core_->state; }
const std::string& AppHandle::bridge_key() const { return core_->bridge_key; }

// Returns raw pointers owned by the core; they stay valid only while the core keeps its services.
std::vector<Service*> AppHandle::services() const {
    std::vector<Service*> list;
    for (const auto& service : core_->services) list.push_back(service.get());
    return list;
}

Service* AppHandle::service_by_name(const std::string& name) const {
    for (const auto& service : core_->services)
        if (service->name() == name) return service.get();
    return nullptr;
}

// Never returns control normally: it goes straight to fatal with the type's name in the text.
void AppHandle::fail_missing_state(const char* type_name) {
    fatal(std::string("state not managed for field `") + type_name +
          "`; the platform requires it to be registered before use");
}

std::shared_ptr<Window> AppHandle::window_by_label(const std::string& label) const {
    return core_->backend->window_by_label(label);
}

Result<std::shared_ptr<Window>> AppHandle::build_window(MainWindowSettings settings) const {
    // Labels must be non-empty and unique among existing windows; both checks run before any
    // script is assembled.
    if (settings.label.empty()) return fail("a window needs a label");
    if (window_by_label(settings.label)) return fail("a window with the label `" + settings.label + "` already exists");
    WindowSpec spec;
    // The platform's bridge first, then the services' scripts, then the window's own.
    spec.scripts.push_back(PageScript{bridge_script(core_->bridge_key, settings.label, settings.label), true});
    for (const auto& service : core_->services)
        for (auto& text : service->page_scripts())
            if (!text.empty()) spec.scripts.push_back(PageScript{std::move(text), true});
    for (const auto& script : settings.page_scripts)
        if (!script.text.empty()) spec.scripts.push_back(script);
    if (const auto* page = std::get_if<AppPage>(&settings.page)) {
        std::string path = page->path;
        // An app page path gets a leading slash when missing: "index.html" becomes "/index.html",
        // and an empty path becomes "/".
        if (path.empty() || path[0] != '/') path.insert(path.begin(), '/');
        spec.start_address = local_page_address(path);
    } else {
        spec.start_address = std::get<ParsedUrl>(settings.page).href();
    }
    // Settings are moved only after their label, scripts and page have been read above.
    spec.settings = std::move(settings);
    AppHandle self = *this;
    auto window = core_->backend->create_window(self, std::move(spec));
    if (!window) return window;
    // Services are notified only for a window the backend actually created; a creation error
    // returns before this.
    for (const auto& service : core_->services) service->on_window_created(**window);
    (void)(*window)->request_show();
    return window;
}

void AppHandle::add_site_grant(const SiteGrant& grant) const {
    // Unlike PermissionAuthority::add_site_grant, a rejected grant here ends the program through
    // fatal.
    if (auto added = core_->context.authority->add_site_grant(grant); !added)
        fatal("failed to add capability `" + grant.identifier + "`: " + added.error().message);
}

Result<EventId> AppHandle::listen_event(const std::string& name, EventListener listener) const {
    return core_->events.listen(name, std::move(listener));
}

Result<void> AppHandle::emit_event(const std::string& name, const std::string& payload) const {
    return core_->events.emit(name, payload);
}

bool AppHandle::setup_done() const { return core_->setup_done; }

void AppHandle::exit(int code) const { core_->backend->quit(code); }

bool Service::handle_command(CommandCall&) { return false; }

std::string setup_failure_text(const Error& error) {
    return "Failed to setup app: error encountered during setup hook: " + error.message;
}

// ---- builder -----------------------------------------------------------------

Builder::Builder() { timeline_mark("builder created"); }
Builder::~Builder() = default;
Builder::Builder(Builder&&) noexcept = default;
Builder& Builder::operator=(Builder&&) noexcept = default;

// A service whose name is already registered replaces the old one in place, so its position in the
// order is kept.
Builder& Builder::service(std::unique_ptr<Service> service) {
    for (auto& existing : services_) {
        if (existing->name() == service->name()) {
            existing = std::move(service);
            return *this;
        }
    }
    services_.push_back(std::move(service));
    return *this;
}

Builder& Builder::invoke_handler(Dispatcher dispatcher) {
    dispatcher_ = std::move(dispatcher);
    return *this;
}

Builder& Builder::setup(SetupFn setup) {
    setup_ = std::move(setup);
    return *this;
}

Builder& Builder::backend(std::unique_ptr<Backend> backend) {
    backend_ = std::move(backend);
    return *this;
}

Result<Application> Builder::build(AppContext context) {
    timeline_mark("context built");
    auto core = std::make_shared<AppCore>();
    core->context = std::move(context);
    // A context without an authority gets an empty one, which holds no grants.
    if (!core->context.authority) core->context.authority = std::make_shared<PermissionAuthority>();
    core->services = std::move(services_);
    core->state = std::move(state_);
    // The default dispatcher handles nothing, so every non-plugin command then answers "not
    // found".
    core->dispatcher = dispatcher_ ? std::move(dispatcher_) : Dispatcher([](CommandCall) { return false; });
    core->setup = std::move(setup_);
    // With no setup hook, setup counts as done from the start.
    core->setup_done = !core->setup;
    core->backend = backend_ ? std::move(backend_) : make_default_backend();
    // If random bytes cannot be had, build fails before the backend is attached or any service
    // starts.
    auto key = secure_random_bytes(16);
    if (!key) return std::unexpected(key.error());
    static const char* hex = "0123456789abcdef";
    // Each byte becomes two lowercase hex digits, high nibble first, so 0xA7 gives "a7" and the 16
    // bytes give a 32-character key.
    for (auto byte : *key) {
        core->bridge_key.push_back(hex[byte >> 4]);
        core->bridge_key.push_back(hex[byte & 15]);
    }
    AppHandle handle(core);
    core->backend->attach(handle);
    // Services first: a second launch hands over and ends in the first one.
    for (const auto& service : core->services)
        if (auto ready = service->init(handle); !ready) return std::unexpected(ready.error());
    timeline_mark("services started");
    // The backend starts only after every service has initialised without error.
    if (auto ready = core->backend->init(handle); !ready) return std::unexpected(ready.error());
    timeline_mark("display open");
    return Application(handle);
}

// ---- application -----------------------------------------------------------

int Application::run_return() {
    AppHandle app = handle_;
    bool ready = false;
    // The ready flag makes the setup run at most once, however often the backend calls this
    // callback.
    int code = app.backend().run([app, &ready]() mutable {
        if (ready) return;
        ready = true;
        timeline_mark("setup started");
        if (app.core()->setup)
            if (auto done = app.core()->setup(app); !done) fatal(setup_failure_text(done.error()));
        app.core()->setup_done = true;
        for (auto* service : app.services()) service->on_setup_done(app);
    });
    // Runs after the backend loop has returned, before its exit code is passed on.
    for (auto* service : app.services()) service->on_exit(app);
    return code;
}

void Application::run() {
    int code = run_return();
    std::fflush(stdout);
    std::exit(code);
}

}  // namespace trellis
