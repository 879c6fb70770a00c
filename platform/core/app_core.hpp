#pragma once
// The running application's shared record behind every AppHandle copy.
#include <memory>
#include <string>
#include <vector>

#include "trellis/app.hpp"

namespace trellis {

struct AppCore {
    AppContext context;
    std::vector<std::unique_ptr<Service>> services;
    ManagedState state;
    Dispatcher dispatcher;
    SetupFn setup;
    bool setup_done = false;  // main thread only
    std::unique_ptr<Backend> backend;
    EventBus events;
    std::string bridge_key;
};

// The platform's own first page script: the command bridge for one web view.
std::string bridge_script(const std::string& key, const std::string& window_label,
                          const std::string& webview_label);

}  // namespace trellis
