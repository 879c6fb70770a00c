#pragma once
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "trellis/app.hpp"

typedef struct _GBytes GBytes;
typedef struct _WebKitWebContext WebKitWebContext;

namespace trellis::gtk {

// Serves trellis://trellis.invalid/<path> from the application's built-in
// pages; every other address of the scheme is not found.
void register_local_scheme(WebKitWebContext* context, const AppHandle& app);

// The content type of a built-in page, by its extension.
const char* content_type_for(std::string_view path);

// A built-in page as it is served: its bytes and their content type.
struct LocalPage {
    std::shared_ptr<GBytes> body;
    const char* type;
};
// The built-in page at `address`, read from the application's assets; none
// for an address that is not on the local host or names no page.
std::optional<LocalPage> read_local_page(const AppHandle& app, const std::string& address);

}  // namespace trellis::gtk
