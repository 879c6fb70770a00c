// Per-user folders, each named after the application identifier.
#include <glib.h>

#include "backend.hpp"

namespace trellis::gtk {

std::filesystem::path GtkBackend::config_dir() const {
    return std::filesystem::path(g_get_user_config_dir()) / identifier_;
}

std::filesystem::path GtkBackend::data_dir() const {
    return std::filesystem::path(g_get_user_data_dir()) / identifier_;
}

std::filesystem::path GtkBackend::cache_dir() const {
    return std::filesystem::path(g_get_user_cache_dir()) / identifier_;
}

std::filesystem::path GtkBackend::runtime_dir() const {
    // Without XDG_RUNTIME_DIR, GLib falls back to the cache folder, which the
    // web view's cache already uses under the same name.
    const char* runtime = g_getenv("XDG_RUNTIME_DIR");
    if (!runtime || !*runtime) return cache_dir() / "instance";
    return std::filesystem::path(runtime) / identifier_;
}

}  // namespace trellis::gtk
