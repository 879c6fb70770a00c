#pragma once
// The application builder, the running application and its cloneable handle.
#include <memory>
#include <string>
#include <typeinfo>
#include <vector>

#include "trellis/acl.hpp"
#include "trellis/backend.hpp"
#include "trellis/command.hpp"
#include "trellis/context.hpp"
#include "trellis/events.hpp"
#include "trellis/result.hpp"
#include "trellis/service.hpp"
#include "trellis/state.hpp"
#include "trellis/window.hpp"

namespace trellis {

struct AppCore;

class AppHandle {
public:
    AppHandle() = default;
    explicit AppHandle(std::shared_ptr<AppCore> core) : core_(std::move(core)) {}

    template <class T>
    std::shared_ptr<T> try_state() const {
        return managed().template try_get<T>();
    }
    // Ends the program with the missing-state message when absent.
    template <class T>
    std::shared_ptr<T> state() const {
        auto value = try_state<T>();
        if (!value) fail_missing_state(typeid(T).name());
        return value;
    }
    template <class S>
    S* try_service() const {
        for (auto* service : services())
            if (auto* found = dynamic_cast<S*>(service)) return found;
        return nullptr;
    }

    const AppContext& context() const;
    const AppConfig& config() const { return context().config; }
    PermissionAuthority& authority() const;
    EventBus& events() const;
    Backend& backend() const;
    std::vector<Service*> services() const;
    Service* service_by_name(const std::string& name) const;
    const std::string& bridge_key() const;

    std::shared_ptr<Window> window_by_label(const std::string& label) const;
    Result<std::shared_ptr<Window>> build_window(MainWindowSettings settings) const;
    // Ends the program when the grant does not resolve.
    void add_site_grant(const SiteGrant& grant) const;
    Result<EventId> listen_event(const std::string& name, EventListener listener) const;
    Result<void> emit_event(const std::string& name, const std::string& payload) const;
    // False from the build until the setup routine has run; true when there is none.
    bool setup_done() const;
    // Ends the event loop; run() then returns or exits with `code`.
    void exit(int code) const;

    // Handles one message from a web view's bridge (backends call this).
    void handle_bridge_message(const std::shared_ptr<WebView>& webview, std::string message,
                               std::shared_ptr<Responder> responder) const;

    bool valid() const { return static_cast<bool>(core_); }
    const std::shared_ptr<AppCore>& core() const { return core_; }

private:
    const ManagedState& managed() const;
    [[noreturn]] static void fail_missing_state(const char* type_name);
    std::shared_ptr<AppCore> core_;
};

using SetupFn = std::function<Result<void>(AppHandle& app)>;

class Application {
public:
    explicit Application(AppHandle handle) : handle_(std::move(handle)) {}
    AppHandle handle() const { return handle_; }
    // Runs the event loop and ends the process with its exit code.
    [[noreturn]] void run();
    // Runs the event loop and returns its exit code (tests).
    int run_return();

private:
    AppHandle handle_;
};

class Builder {
public:
    Builder();
    ~Builder();
    Builder(Builder&&) noexcept;
    Builder& operator=(Builder&&) noexcept;

    // A later service under the same name replaces the earlier one in place.
    Builder& service(std::unique_ptr<Service> service);
    template <class T>
    Builder& manage(std::shared_ptr<T> value) {
        state_.manage<T>(std::move(value));
        return *this;
    }
    Builder& invoke_handler(Dispatcher dispatcher);
    Builder& setup(SetupFn setup);
    Builder& backend(std::unique_ptr<Backend> backend);

    // Initialises the services in registration order; the first failure is
    // the build's error.
    Result<Application> build(AppContext context);

private:
    std::vector<std::unique_ptr<Service>> services_;
    ManagedState state_;
    Dispatcher dispatcher_;
    SetupFn setup_;
    std::unique_ptr<Backend> backend_;
};

// The platform's message for a failed setup routine.
std::string setup_failure_text(const Error& error);

}  // namespace trellis
