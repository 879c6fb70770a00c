#pragma once
// A platform service hosted by the application: initialised in registration
// order when the application is built.
#include <string>
#include <vector>

#include "trellis/result.hpp"

namespace trellis {

class AppHandle;
class Window;
struct CommandCall;

class Service {
public:
    virtual ~Service() = default;
    virtual std::string name() const = 0;
    virtual Result<void> init(AppHandle& app) = 0;
    // Scripts the service runs in every document, after the platform's own.
    virtual std::vector<std::string> page_scripts() const { return {}; }
    // Calls addressed "plugin:NAME|command"; false when not handled.
    virtual bool handle_command(CommandCall& call);
    virtual void on_window_created(Window&) {}
    virtual void on_window_closing(Window&) {}
    // Right after the setup routine has run, on the main thread.
    virtual void on_setup_done(AppHandle&) {}
    virtual void on_exit(AppHandle&) {}
};

}  // namespace trellis
