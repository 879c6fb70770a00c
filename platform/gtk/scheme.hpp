#pragma once
#include <string_view>

#include "trellis/app.hpp"

typedef struct _WebKitWebContext WebKitWebContext;

namespace trellis::gtk {

// Serves trellis://trellis.invalid/<path> from the application's built-in
// pages; every other address of the scheme is not found.
void register_local_scheme(WebKitWebContext* context, const AppHandle& app);

// The content type of a built-in page, by its extension.
const char* content_type_for(std::string_view path);

}  // namespace trellis::gtk
