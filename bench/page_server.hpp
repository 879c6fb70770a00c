#pragma once
// A local HTTP server that answers every request with one page: the
// benchmarks' service.
#include <libsoup/soup.h>

#include <memory>
#include <string>

namespace bench {

struct PageServer {
    std::unique_ptr<SoupServer, void (*)(gpointer)> server{nullptr, g_object_unref};
    std::string origin;  // http://127.0.0.1:PORT
};

// `html` must outlive the server; empty origin when it cannot listen.
inline PageServer serve_page(const std::string& html) {
    PageServer result;
    result.server.reset(soup_server_new(nullptr, nullptr));
    soup_server_add_handler(
        result.server.get(), nullptr,
        [](SoupServer*, SoupServerMessage* message, const char*, GHashTable*, gpointer page) {
            const auto* text = static_cast<const std::string*>(page);
            soup_server_message_set_status(message, 200, nullptr);
            soup_server_message_set_response(message, "text/html", SOUP_MEMORY_STATIC, text->data(), text->size());
        },
        const_cast<std::string*>(&html), nullptr);
    if (!soup_server_listen_local(result.server.get(), 0, SOUP_SERVER_LISTEN_IPV4_ONLY, nullptr)) return result;
    GSList* uris = soup_server_get_uris(result.server.get());
    result.origin = "http://127.0.0.1:" + std::to_string(g_uri_get_port(static_cast<GUri*>(uris->data)));
    g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
    return result;
}

}  // namespace bench
