/*
 * Serves the application's built-in pages under the local scheme. register_local_scheme gives the
 * engine serve together with a heap-held weak reference to the app core, which the engine's
 * destroy callback frees. serve looks the page up through read_local_page and answers with
 * respond, or with not_found when the core is gone or no page matches. read_local_page also works
 * on its own, turning an asset into a reference-counted GBytes with a content type chosen from the
 * path's extension.
 */
#include "scheme.hpp"

#include <webkit2/webkit2.h>

#include <memory>
#include <string>

#include "gobject.hpp"

namespace trellis::gtk {
namespace {

using CoreRef = std::weak_ptr<AppCore>;

// The memory stream takes its own reference to body, so callers keep and release theirs. The size
// of body sets both the stream length and the Content-Length header.
void respond(WebKitURISchemeRequest* request, int status, const char* reason, const char* type, GBytes* body) {
    auto stream = adopt(g_memory_input_stream_new_from_bytes(body));
    auto response = adopt(webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(g_bytes_get_size(body))));
    webkit_uri_scheme_response_set_status(response.get(), static_cast<guint>(status), reason);
    webkit_uri_scheme_response_set_content_type(response.get(), type);
    // The same type again as a header, for the pages' own fetch().
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_replace(headers, "Content-Type", type);
    soup_message_headers_replace(headers, "Content-Length", std::to_string(g_bytes_get_size(body)).c_str());
    webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes the headers
    webkit_uri_scheme_request_finish_with_response(request, response.get());
}

void not_found(WebKitURISchemeRequest* request) {
    static const char text[] = "Not Found";
    // A static buffer needs no copy. Subtracting one drops the terminating NUL, so the body is the
    // 9 bytes of text.
    GBytes* body = g_bytes_new_static(text, sizeof text - 1);
    respond(request, 404, "Not Found", "text/plain", body);
    g_bytes_unref(body);
}

void serve(WebKitURISchemeRequest* request, gpointer data) {
    // data is the CoreRef allocated in register_local_scheme. A core that has already gone yields
    // a 404 instead of a dangling access.
    auto core = static_cast<CoreRef*>(data)->lock();
    if (!core) return not_found(request);
    auto page = read_local_page(AppHandle(core), text_or_empty(webkit_uri_scheme_request_get_uri(request)));
    if (!page) return not_found(request);
    respond(request, 200, "OK", page->type, page->body.get());
}

}  // namespace

std::optional<LocalPage> read_local_page(const AppHandle& app, const std::string& address) {
    auto url = parse_url(address);
    // Only the platform's own host: no other name may carry built-in pages.
    if (!url || !is_local_page_address(*url) || !app.context().assets) return std::nullopt;
    // The key is the URL's path as it stands, for example "/index.html".
    const std::string key(url->path());
    auto page = app.context().assets->load_asset(key);
    if (!page) return std::nullopt;
    // The asset moves to the heap so the GBytes can point at its data without copying. The free
    // function deletes it when the last GBytes reference drops.
    auto* bytes = new Bytes(std::move(*page));
    GBytes* body = g_bytes_new_with_free_func(bytes->data(), bytes->size(),
                                              [](gpointer owned) { delete static_cast<Bytes*>(owned); }, bytes);
    // The shared_ptr takes the single reference from g_bytes_new_with_free_func and releases it
    // with g_bytes_unref.
    return LocalPage{std::shared_ptr<GBytes>(body, g_bytes_unref), content_type_for(key)};
}

const char* content_type_for(std::string_view path) {
    static constexpr std::pair<std::string_view, const char*> types[] = {
        {".html", "text/html"},      {".htm", "text/html"},     {".js", "text/javascript"},
        {".mjs", "text/javascript"}, {".css", "text/css"},      {".json", "application/json"},
        {".svg", "image/svg+xml"},   {".png", "image/png"},     {".ico", "image/x-icon"},
        {".txt", "text/plain"},      {".wasm", "application/wasm"},
    };
    // The first matching suffix wins. For example, "/app.min.js" gives text/javascript, and
    // "/readme" falls through to application/octet-stream.
    for (const auto& [extension, type] : types)
        if (path.ends_with(extension)) return type;
    return "application/octet-stream";
}

void register_local_scheme(WebKitWebContext* context, const AppHandle& app) {
    // The CoreRef lives as long as the scheme registration, and the destroy notify deletes it.
    webkit_web_context_register_uri_scheme(context, kLocalScheme, serve, new CoreRef(app.core()),
                                           [](gpointer data) { delete static_cast<CoreRef*>(data); });
    // A secure context like https: the built-in pages reach the service with
    // the same rights as its own pages.
    webkit_security_manager_register_uri_scheme_as_secure(webkit_web_context_get_security_manager(context),
                                                          kLocalScheme);
}

}  // namespace trellis::gtk
