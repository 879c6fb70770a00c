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
    return std::filesystem::path(g_get_user_runtime_dir()) / identifier_;
}

}  // namespace trellis::gtk
