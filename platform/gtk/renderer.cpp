#include "renderer.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>
#include <string>
#include <system_error>

#include "trellis/timeline.hpp"

namespace trellis::gtk {

RenderNode probe_render_nodes(const std::filesystem::path& folder) {
    std::error_code error;
    std::filesystem::directory_iterator entries(folder, error);
    if (error) return RenderNode::None;
    RenderNode found = RenderNode::None;
    for (const auto& entry : entries) {
        if (!entry.path().filename().string().starts_with("renderD")) continue;
        // The engine opens the node read-write; a node it cannot open is no GPU for it.
        const int fd = ::open(entry.path().c_str(), O_RDWR | O_CLOEXEC | O_NOCTTY);
        if (fd >= 0) {
            ::close(fd);
            return RenderNode::Usable;
        }
        found = RenderNode::Unopenable;
    }
    return found;
}

std::optional<EnvironmentSetting> renderer_setting(const std::function<bool(const char*)>& is_set, RenderNode node) {
    for (const char* name : kRendererVariables)
        if (is_set(name)) return std::nullopt;
    if (node == RenderNode::Usable) return std::nullopt;
    return EnvironmentSetting{"WEBKIT_DISABLE_DMABUF_RENDERER", "1"};
}

void choose_renderer() {
    static std::once_flag chosen;
    std::call_once(chosen, [] {
        const auto setting = renderer_setting([](const char* name) { return std::getenv(name) != nullptr; },
                                              probe_render_nodes());
        if (setting) ::setenv(setting->name, setting->value, 1);
#ifdef TRELLIS_TIMELINE
        bool users = false;
        for (const char* name : kRendererVariables) users = users || std::getenv(name);
        timeline_mark(setting ? "renderer: DMA-BUF off" : users ? "renderer: user's choice" : "renderer: engine default");
#endif
    });
}

}  // namespace trellis::gtk
