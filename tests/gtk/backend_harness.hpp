/*
 * Runs the real GTK backend inside the test process. The throw-away home is made during static
 * initialisation, before GLib reads the XDG variables. Service instances answer on loopback
 * through libsoup on the same main context. run_app builds a trellis application whose setup
 * callback runs the test body and then asks to exit. Because the body runs inside the event loop,
 * every wait here (spin_until, js, spin_for) pumps the default main context itself, so servers,
 * timers and the web view keep making progress while the body blocks.
 */
#pragma once
// Drives the real GTK backend inside the test process: a throw-away home, a
// loopback HTTP service on two hosts (two sites), a small trellis
// application whose setup runs the test body inside the event loop, and the
// means to look into a page and to click like a user.
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "trellis/app.hpp"
#include "trellis/services.hpp"

namespace trellis_gtk_test {

using nlohmann::json;

// Every folder the backend uses lies under one temporary root.
struct ThrowAwayHome {
    // The temporary directory made by mkdtemp; the four XDG folders sit beneath it.
    std::filesystem::path root;
    ThrowAwayHome() {
        // mkdtemp replaces the six X characters in place, which is why the buffer is a mutable
        // std::string.
        std::string pattern = (std::filesystem::temp_directory_path() / "trellis-gtk-test-XXXXXX").string();
        root = ::mkdtemp(pattern.data());
        for (const char* name : {"config", "data", "cache", "runtime"})
            std::filesystem::create_directories(root / name);
        // The runtime folder is restricted to its owner, as the XDG base-directory rules require
        // of it.
        std::filesystem::permissions(root / "runtime", std::filesystem::perms::owner_all);
        ::setenv("HOME", root.c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
        ::setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
        ::setenv("XDG_CACHE_HOME", (root / "cache").c_str(), 1);
        ::setenv("XDG_RUNTIME_DIR", (root / "runtime").c_str(), 1);
    }
};
// A function-local static, so the folders and variables are set up once, on the first call.
inline ThrowAwayHome& home() {
    static ThrowAwayHome instance;
    return instance;
}
// Before main: GLib reads these once, at its first use.
inline const bool home_ready = (home(), true);

template <class Done>
bool spin_until(Done done, int timeout_ms = 15000) {
    // Monotonic time is in microseconds: the default 15000 ms gives a deadline 15,000,000 ticks
    // ahead.
    const gint64 deadline = g_get_monotonic_time() + gint64{timeout_ms} * 1000;
    while (!done()) {
        if (g_get_monotonic_time() > deadline) return false;
        // One non-blocking turn of the default context; when nothing was ready it sleeps 1 ms
        // instead of spinning hot.
        if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(1000);
    }
    return true;
}

inline void spin_for(int ms) {
    // The condition never holds, so this always runs the loop for the full ms and then returns.
    spin_until([] { return false; }, ms);
}

// ---- the loopback service ---------------------------------------------------

struct Request {
    std::string method;
    std::string target;  // path and query
    std::string body;
};

struct Response {
    // The defaults give a 200 HTML answer, so pages set only what differs.
    int status = 200;
    std::string type = "text/html; charset=utf-8";
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
    int delay_ms = 0;  // the answer is held back this long
    bool held = false;  // the answer waits until the service ends
};

using Pages = std::function<Response(const Request&)>;

// A libsoup server on one literal IP address, with a port the system picks; every request is
// recorded and then answered by the Pages function.
class Service {
public:
    Service(const char* host, Pages pages) : pages_(std::move(pages)) {
        server_ = soup_server_new(nullptr, nullptr);
        soup_server_add_handler(server_, nullptr, serve, this, nullptr);
        GInetAddress* address = g_inet_address_new_from_string(host);
        GSocketAddress* socket = g_inet_socket_address_new(address, 0);
        GError* error = nullptr;
        // A failed listen is only printed, and origin() then stays empty.
        if (!soup_server_listen(server_, socket, static_cast<SoupServerListenOptions>(0), &error)) {
            g_printerr("cannot listen on %s: %s\n", host, error->message);
            g_clear_error(&error);
        }
        g_object_unref(socket);
        g_object_unref(address);
        GSList* uris = soup_server_get_uris(server_);
        if (uris) {
            GUri* uri = static_cast<GUri*>(uris->data);
            origin_ = std::string("http://") + host + ":" + std::to_string(g_uri_get_port(uri));
        }
        g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
    }
    ~Service() {
        // Held answers are released before the server disconnects, and their references dropped.
        release_held();
        soup_server_disconnect(server_);
        g_object_unref(server_);
    }
    Service(const Service&) = delete;
    Service& operator=(const Service&) = delete;

    const std::string& origin() const { return origin_; }
    std::string url(const std::string& target) const { return origin_ + target; }
    // A copy taken under the lock, so callers can iterate while the server keeps recording.
    std::vector<Request> requests() const {
        std::lock_guard lock(mutex_);
        return requests_;
    }
    // How many requests there were for this path (query ignored).
    int count(const std::string& path) const {
        int n = 0;
        // Everything from the first ? on is cut, so /a?x=1 and /a both count for /a.
        for (const auto& request : requests())
            if (request.target.substr(0, request.target.find('?')) == path) ++n;
        return n;
    }
    bool saw(const std::string& path) const { return count(path) > 0; }

private:
    // Sends the answers held back (to clients that may have gone).
    void release_held() {
        for (SoupServerMessage* message : held_) {
            // Unpausing sends the answer already set in serve; the unref balances the reference
            // taken when it was held.
            soup_server_message_unpause(message);
            g_object_unref(message);
        }
        held_.clear();
    }

    static void serve(SoupServer*, SoupServerMessage* message, const char*, GHashTable*, gpointer data) {
        auto* self = static_cast<Service*>(data);
        Request request;
        request.method = soup_server_message_get_method(message);
        GUri* uri = soup_server_message_get_uri(message);
        request.target = g_uri_get_path(uri);
        if (const char* query = g_uri_get_query(uri)) request.target += std::string("?") + query;
        SoupMessageBody* body = soup_server_message_get_request_body(message);
        if (body) {
            GBytes* bytes = soup_message_body_flatten(body);
            gsize size = 0;
            const auto* data_bytes = static_cast<const char*>(g_bytes_get_data(bytes, &size));
            request.body.assign(data_bytes ? data_bytes : "", size);
            g_bytes_unref(bytes);
        }
        {
            std::lock_guard lock(self->mutex_);
            // Recorded before the page function runs, so a request counts even when its answer is
            // held back.
            self->requests_.push_back(request);
        }
        Response response = self->pages_(request);
        SoupMessageHeaders* headers = soup_server_message_get_response_headers(message);
        // no-store on every answer keeps the web view from reusing cached pages between steps.
        soup_message_headers_append(headers, "Cache-Control", "no-store");
        // Extra headers are appended, not put in place of ones with the same name.
        for (const auto& [name, value] : response.headers) soup_message_headers_append(headers, name.c_str(), value.c_str());
        soup_server_message_set_status(message, static_cast<guint>(response.status), nullptr);
        soup_server_message_set_response(message, response.type.c_str(), SOUP_MEMORY_COPY, response.body.data(),
                                         response.body.size());
        // held wins over delay_ms; a held answer waits for release_held in the destructor.
        if (response.held) {
            soup_server_message_pause(message);
            self->held_.push_back(SOUP_SERVER_MESSAGE(g_object_ref(message)));
        } else if (response.delay_ms > 0) {
            soup_server_message_pause(message);
            // The timer owns its own reference to the message and drops it after unpausing.
            g_timeout_add(static_cast<guint>(response.delay_ms), [](gpointer held) -> gboolean {
                soup_server_message_unpause(static_cast<SoupServerMessage*>(held));
                g_object_unref(held);
                return G_SOURCE_REMOVE;
            }, g_object_ref(message));
        }
    }

    Pages pages_;
    SoupServer* server_ = nullptr;
    std::string origin_;
    // mutable so that the const requests() can lock it.
    mutable std::mutex mutex_;
    std::vector<Request> requests_;
    std::vector<SoupServerMessage*> held_;  // main thread only
};

// The query value `name` of a target, decoded.
inline std::string query_value(const std::string& target, const std::string& name) {
    // No query, an unparsable one or an absent name all give an empty string.
    auto mark = target.find('?');
    if (mark == std::string::npos) return {};
    // WWW-form decoding undoes %xx escapes and turns + into a space, e.g. a=x+y%21 gives x y!.
    GHashTable* table = g_uri_parse_params(target.c_str() + mark + 1, -1, "&", G_URI_PARAMS_WWW_FORM, nullptr);
    if (!table) return {};
    auto* value = static_cast<const char*>(g_hash_table_lookup(table, name.c_str()));
    std::string result = value ? value : "";
    g_hash_table_unref(table);
    return result;
}

inline std::string encoded(const std::string& text) {
    // No reserved characters are let through, so a b/c becomes a%20b%2Fc.
    gchar* escaped = g_uri_escape_string(text.c_str(), nullptr, FALSE);
    std::string result = escaped;
    g_free(escaped);
    return result;
}

// Text safe inside an HTML attribute.
inline std::string escaped(const std::string& text) {
    // g_markup_escape_text turns <, >, &, ' and " into entities, e.g. a<b becomes a&lt;b.
    gchar* markup = g_markup_escape_text(text.c_str(), -1);
    std::string result = markup;
    g_free(markup);
    return result;
}

inline Response html(const std::string& body) {
    // Status 200 and text/html come from Response's defaults.
    Response response;
    response.body = "<!doctype html><html><head><meta charset=utf-8></head><body>" + body + "</body></html>";
    return response;
}

// ---- the application ----------------------------------------------------------

class PlainAssets final : public trellis::AssetProvider {
public:
    // Each text is copied into bytes under the same key, and the map keeps the keys sorted.
    explicit PlainAssets(std::map<std::string, std::string> pages) {
        for (auto& [key, text] : pages) pages_[key] = trellis::Bytes(text.begin(), text.end());
    }
    void prepare_assets() override {}
    std::optional<trellis::Bytes> load_asset(const std::string& key) const override {
        auto found = pages_.find(key);
        if (found == pages_.end()) return std::nullopt;
        return found->second;
    }
    // The pointers refer into pages_, so they stay valid while this provider lives and is
    // unchanged.
    std::vector<std::pair<const std::string*, const trellis::Bytes*>> list_assets() const override {
        std::vector<std::pair<const std::string*, const trellis::Bytes*>> list;
        for (const auto& [key, bytes] : pages_) list.emplace_back(&key, &bytes);
        return list;
    }
    std::vector<const std::string*> asset_csp_hashes(const std::string&) const override { return {}; }

private:
    std::map<std::string, trellis::Bytes> pages_;
};

struct AppOptions {
    std::string identifier = "org.trellis.gtktest";
    std::map<std::string, std::string> assets;
    std::vector<std::string> commands = {"ping"};  // the host's own, in its manifest
    trellis::Dispatcher dispatcher;
    std::vector<std::unique_ptr<trellis::Service>> services;
    std::optional<trellis::RgbaImage> icon;
};

// Builds the application on the real backend and runs `body` as its setup
// routine, inside the event loop; the loop ends when `body` returns.
inline int run_app(AppOptions options, std::function<void(trellis::AppHandle&)> body) {
    trellis::AppContext context;
    context.config.identifier = options.identifier;
    context.config.product_name = "Trellis test";
    context.assets = std::make_unique<PlainAssets>(std::move(options.assets));
    context.default_window_icon = std::move(options.icon);
    trellis::ManifestTable table;
    table[trellis::kAppManifestKey] = trellis::make_manifest(options.commands, std::nullopt);
    // The authority knows only the host's manifest, built from options.commands, and starts with
    // no resolved permissions.
    context.authority = std::make_shared<trellis::PermissionAuthority>(std::move(table), trellis::ResolvedPermissions{});

    trellis::Builder builder;
    // The services are moved out of options, which run_app owns.
    for (auto& service : options.services) builder.service(std::move(service));
    if (options.dispatcher) builder.invoke_handler(std::move(options.dispatcher));
    builder.setup([body = std::move(body)](trellis::AppHandle& app) -> trellis::Result<void> {
        body(app);
        app.exit(0);
        return {};
    });
    auto app = builder.build(std::move(context));
    if (!app) {
        ADD_FAILURE() << "build failed: " << app.error().message;
        return -1;
    }
    // The exit code of the run, 0 after a normal body; a failed build gives -1 and a test failure.
    return app->run_return();
}

inline trellis::SiteGrant grant_for(const std::vector<std::string>& origins, std::vector<std::string> permissions) {
    trellis::SiteGrant grant;
    grant.identifier = "test-site";
    grant.local = true;
    std::vector<std::string> patterns;
    for (const auto& origin : origins) patterns.push_back(origin + "/*");
    grant.remote_urls = patterns;
    grant.permissions = std::move(permissions);
    grant.windows = {"main"};
    return grant;
}

inline trellis::MainWindowSettings main_window(trellis::WindowPage page) {
    trellis::MainWindowSettings settings;
    settings.label = "main";
    // The title matters: web_view() and toplevel() find windows by title, and both default to
    // main.
    settings.title = "main";
    settings.page = std::move(page);
    settings.width = 1000;
    settings.height = 700;
    return settings;
}

inline trellis::ParsedUrl url(const std::string& text) {
    auto parsed = trellis::parse_url(text);
    if (!parsed) ADD_FAILURE() << "not a URL: " << text;
    // A bad text records a failure and yields about:blank so the test can go on.
    return parsed.value_or(*trellis::parse_url("about:blank"));
}

// ---- looking into the window ------------------------------------------------

// The web view of the toplevel window titled `title`.
inline WebKitWebView* web_view(const std::string& title = "main") {
    WebKitWebView* found = nullptr;
    GList* windows = gtk_window_list_toplevels();
    // Every toplevel is checked; when several match, the last one in the list wins.
    for (GList* item = windows; item; item = item->next) {
        GtkWindow* window = GTK_WINDOW(item->data);
        const char* window_title = gtk_window_get_title(window);
        // Only a window whose direct child is a web view counts.
        GtkWidget* child = GTK_IS_BIN(window) ? gtk_bin_get_child(GTK_BIN(window)) : nullptr;
        if (window_title && title == window_title && child && WEBKIT_IS_WEB_VIEW(child))
            found = WEBKIT_WEB_VIEW(child);
    }
    g_list_free(windows);
    return found;
}

inline GtkWindow* toplevel(const std::string& title = "main") {
    WebKitWebView* view = web_view(title);
    // nullptr when no window has that title.
    return view ? GTK_WINDOW(gtk_widget_get_toplevel(GTK_WIDGET(view))) : nullptr;
}

struct JsResult {
    // done is set when the callback ran or on an early failure, and ok only when a value came
    // back. value stays null for undefined or for text that is not JSON.
    bool done = false;
    bool ok = false;
    json value;
    std::string error;
};

// Runs `body` as an async function in the page's main world and waits for it.
inline JsResult js(const std::string& body, int timeout_ms = 10000) {
    // Shared because the callback can fire after js() has returned on a timeout; the heap copy
    // keep is the callback's own reference, and the callback frees it.
    auto result = std::make_shared<JsResult>();
    WebKitWebView* view = web_view();
    // Without a main web view nothing runs, and the error says so.
    if (!view) return {true, false, nullptr, "no web view"};
    auto* keep = new std::shared_ptr<JsResult>(result);
    webkit_web_view_call_async_javascript_function(
        view, body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* async, gpointer data) {
            std::unique_ptr<std::shared_ptr<JsResult>> holder(static_cast<std::shared_ptr<JsResult>*>(data));
            JsResult& out = **holder;
            GError* error = nullptr;
            JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), async, &error);
            out.done = true;
            if (!value) {
                out.error = error ? error->message : "failed";
                g_clear_error(&error);
                return;
            }
            out.ok = true;
            if (!jsc_value_is_undefined(value)) {
                gchar* text = jsc_value_to_json(value, 0);
                // Parsing without exceptions: bad JSON leaves a discarded value instead of
                // throwing.
                if (text) out.value = json::parse(text, nullptr, false);
                g_free(text);
            }
            g_object_unref(value);
        },
        keep);
    // A timeout answers at once; the pending callback still finds its result alive.
    if (!spin_until([&] { return result->done; }, timeout_ms)) return {true, false, nullptr, "timed out"};
    return *result;
}

inline std::string page_address() {
    auto result = js("return location.href;");
    // An empty string when the script fails or answers anything other than a string.
    return result.ok && result.value.is_string() ? result.value.get<std::string>() : std::string();
}

// A press and release of the first button at (x, y) of the web view, as the
// window system delivers it: the page sees a user's click.
inline void click(int x, int y) {
    WebKitWebView* view = web_view();
    if (!view) return;
    GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(view));
    GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(gdk_display_get_default()));
    // A press, then a release at the same point; the release carries the button-1 state, as a real
    // click's release does.
    for (GdkEventType type : {GDK_BUTTON_PRESS, GDK_BUTTON_RELEASE}) {
        GdkEvent* event = gdk_event_new(type);
        // The event takes its own reference to the view's window, dropped again by gdk_event_free.
        event->button.window = GDK_WINDOW(g_object_ref(surface));
        event->button.x = x;
        event->button.y = y;
        event->button.button = 1;
        event->button.time = GDK_CURRENT_TIME;
        if (type == GDK_BUTTON_RELEASE) event->button.state = GDK_BUTTON1_MASK;
        gdk_event_set_device(event, pointer);
        // Dispatched through GTK's normal event path rather than posted to the display queue.
        gtk_main_do_event(event);
        gdk_event_free(event);
    }
}

}  // namespace trellis_gtk_test
