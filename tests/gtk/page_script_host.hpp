/*
 * Loads real pages into a WebKit view whose profile starts empty on each construction, then drives
 * them from C++. PageServer listens on two local ports, which are two origins, and serves kPage
 * for every path. Before each document's own scripts, PageHost injects its scripts at document
 * start in order: the host bridge (optional), the service's page scripts, the notification page
 * script, then a URL global. The bridge posts to a reply-capable message handler; on_message
 * records each call and answers from the answers table. load, reload and js block by running the
 * default main context, so GTK must be initialised first.
 */
#pragma once
// A bare WebKit web view with the window's page scripts, a stand-in host
// bridge that records each call and answers it from a table, and a small
// local HTTP service for pages of two origins.
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <nlohmann/json.hpp>

#include "notifications/page_script.hpp"
#include "trellis/services.hpp"

namespace kovel_gtk_test {

using nlohmann::json;

// Runs the default main context until `done` or the deadline.
template <class Done>
bool spin_until(Done done, int timeout_ms = 10000) {
    // The monotonic clock counts microseconds, so milliseconds are scaled by 1000.
    gint64 deadline = g_get_monotonic_time() + gint64{timeout_ms} * 1000;
    while (!done()) {
        if (g_get_monotonic_time() > deadline) return false;
        // The iteration does not block; when no source was ready it sleeps 0.5 ms instead of
        // spinning hot.
        if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(500);
    }
    return true;
}

// The page's own first script notes what it found when it ran.
inline constexpr const char* kPage = R"(<!doctype html>
<html><head><script>
window.__first = {
  name: window.Notification && window.Notification.name,
  desktop: window.__KOVEL_DESKTOP__,
  permission: (function () { try { return Notification.permission; } catch (e) { return 'error ' + e.name; } })()
};
window.__rejections = [];
window.addEventListener('unhandledrejection', function (e) { window.__rejections.push(String(e.reason)); });
window.addEventListener('error', function (e) { window.__rejections.push('error ' + e.message); });
</script></head><body>page</body></html>
)";

// Serves the page under every path, on two ports: two origins.
class PageServer {
public:
    // Port 0 lets the system pick a free loopback IPv4 port for each server. Two different ports
    // give two distinct origins.
    PageServer() {
        for (int i = 0; i < 2; ++i) {
            SoupServer* server = soup_server_new(nullptr, nullptr);
            soup_server_add_handler(server, nullptr, serve, nullptr, nullptr);
            GError* error = nullptr;
            // A failed listen is only printed. With no URI no origin is pushed, and origin() for
            // that index then throws std::out_of_range from at().
            if (!soup_server_listen_local(server, 0, SOUP_SERVER_LISTEN_IPV4_ONLY, &error)) {
                g_printerr("cannot listen: %s\n", error->message);
                g_clear_error(&error);
            }
            GSList* uris = soup_server_get_uris(server);
            if (uris) {
                gchar* text = g_uri_to_string(static_cast<GUri*>(uris->data));
                std::string origin = text;
                g_free(text);
                // The trailing slash is dropped so callers can append paths such as "/app"
                // directly.
                if (!origin.empty() && origin.back() == '/') origin.pop_back();
                origins_.push_back(origin);
            }
            // This frees the list together with each GUri it holds.
            g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
            servers_.push_back(server);
        }
    }
    ~PageServer() {
        for (auto* server : servers_) g_object_unref(server);
    }
    const std::string& origin(std::size_t which) const { return origins_.at(which); }

private:
    // Every path gets the same page with status 200. SOUP_MEMORY_STATIC needs no copy because
    // kPage is a string literal.
    static void serve(SoupServer*, SoupServerMessage* message, const char*, GHashTable*, gpointer) {
        soup_server_message_set_status(message, 200, nullptr);
        soup_server_message_set_response(message, "text/html", SOUP_MEMORY_STATIC, kPage, std::strlen(kPage));
    }
    std::vector<SoupServer*> servers_;
    std::vector<std::string> origins_;
};

struct JsResult {
    bool ok = false;
    json value;         // null also for undefined
    std::string error;  // the exception, when !ok
};

// When ok is true, value is sent back as the reply value; otherwise it is sent as the error that
// the bridge throws.
struct HostAnswer {
    bool ok;
    json value;
};

// Stands in for the platform's host bridge: same invoke contract (a missing
// arguments value goes out as an empty object; the promise resolves with the
// answer or rejects with the error), plus a note of what the caller passed.
inline constexpr const char* kBridgeStandIn = R"JS(
(function () {
  var channel = window.webkit.messageHandlers.kovelTestHost;
  window.__invoked = [];
  function invoke(cmd, args) {
    window.__invoked.push({ cmd: cmd, argc: arguments.length, args: args === undefined ? '<undefined>' : args });
    return channel.postMessage({ cmd: String(cmd), args: args === undefined ? {} : args }).then(function (a) {
      if (a.ok) return a.value;
      throw a.error;
    });
  }
  Object.defineProperty(window, '__TRELLIS__', { value: { invoke: invoke }, configurable: true });
})();
)JS";

class PageHost {
public:
    // Default answers: permission requests are granted and notify succeeds with null. Tests change
    // or erase entries to simulate failures.
    explicit PageHost(bool with_bridge = true) {
        answers["notification_permission"] = {true, "granted"};
        answers["notify"] = {true, nullptr};

        // Each host gets a new ephemeral context, so storage starts empty and is never written to
        // disk.
        context_ = webkit_web_context_new_ephemeral();  // a fresh profile
        content_ = webkit_user_content_manager_new();
        // Registering the handler with reply makes the page's postMessage return a promise, which
        // settles with the value on_message hands to the reply.
        webkit_user_content_manager_register_script_message_handler_with_reply(content_, "kovelTestHost", nullptr);
        g_signal_connect(content_, "script-message-with-reply-received::kovelTestHost", G_CALLBACK(on_message), this);
        // Without this script window.__TRELLIS__ is never defined, which the no-bridge test relies
        // on.
        if (with_bridge) add_script(kBridgeStandIn);
        // The window's order: the platform's scripts, the services', then its own.
        for (const auto& text : trellis::NotificationService().page_scripts()) add_script(text);
        add_script(std::string(kovel::notification_page_script));
        add_script("window.__KOVEL_URL__ = \"http://127.0.0.1\";");

        view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_, "user-content-manager",
                                             content_, nullptr));
        g_signal_connect(view_, "load-changed", G_CALLBACK(on_load_changed), this);
        // An offscreen window realises the view so pages load and run without appearing on screen.
        window_ = gtk_offscreen_window_new();
        gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
        gtk_widget_show_all(window_);
    }
    ~PageHost() {
        gtk_widget_destroy(window_);
        g_object_unref(content_);
        g_object_unref(context_);
    }
    PageHost(const PageHost&) = delete;
    PageHost& operator=(const PageHost&) = delete;

    // loaded_ is cleared before the load starts so an earlier finish is not mistaken for this one.
    // The result is false on timeout.
    bool load(const std::string& url) {
        loaded_ = false;
        webkit_web_view_load_uri(view_, url.c_str());
        return spin_until([&] { return loaded_; });
    }
    // A null base URI leaves the document without a usable origin, which the storage-error test
    // needs.
    bool load_html_without_origin(const std::string& html) {
        loaded_ = false;
        webkit_web_view_load_html(view_, html.c_str(), nullptr);
        return spin_until([&] { return loaded_; });
    }
    bool reload() {
        loaded_ = false;
        webkit_web_view_reload(view_);
        return spin_until([&] { return loaded_; });
    }

    // Runs the body of an async function in the page; its result as JSON.
    JsResult js(const std::string& body) {
        struct Pending {
            bool done = false;
            JsResult result;
        } pending;
        webkit_web_view_call_async_javascript_function(
            view_, body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
            [](GObject* source, GAsyncResult* result, gpointer data) {
                auto* out = static_cast<Pending*>(data);
                GError* error = nullptr;
                JSCValue* value =
                    webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
                if (value) {
                    out->result.ok = true;
                    if (gchar* text = jsc_value_to_json(value, 0)) {
                        // Passing false disables exceptions, so text that is not JSON yields a
                        // discarded value instead of throwing.
                        out->result.value = json::parse(text, nullptr, false);
                        g_free(text);
                    }
                    g_object_unref(value);
                } else {
                    out->result.error = error ? error->message : "no result";
                    g_clear_error(&error);
                }
                out->done = true;
            },
            &pending);
        // On timeout the error is set, but the finish callback can still overwrite the result
        // afterwards.
        if (!spin_until([&] { return pending.done; })) {
            pending.result.error = "timed out";
            // The callback still refers to `pending`; wait it out.
            spin_until([&] { return pending.done; }, 60000);
        }
        return pending.result;
    }

    // Commands not in the table are refused as the bridge refuses them.
    std::map<std::string, HostAnswer> answers;
    // Every call that reached the host: command and arguments.
    std::vector<std::pair<std::string, json>> calls;

private:
    // Scripts go into the top frame only, at document start, with no URL allow or block lists.
    void add_script(const std::string& text) {
        WebKitUserScript* script =
            webkit_user_script_new(text.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                   WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
        webkit_user_content_manager_add_script(content_, script);
        webkit_user_script_unref(script);
    }

    static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self) {
        if (event == WEBKIT_LOAD_FINISHED) static_cast<PageHost*>(self)->loaded_ = true;
    }

    // A message without cmd is recorded under the empty name with null arguments. Any command
    // missing from answers gets an ok:false reply with the ACL text, which the bridge throws
    // inside the page.
    static gboolean on_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                               gpointer data) {
        auto* self = static_cast<PageHost*>(data);
        gchar* text = jsc_value_to_json(message, 0);
        json call = json::parse(text ? text : "null", nullptr, false);
        g_free(text);
        std::string cmd = call.is_object() && call.contains("cmd") ? call["cmd"].get<std::string>() : "";
        self->calls.emplace_back(cmd, call.is_object() && call.contains("args") ? call["args"] : json());
        auto found = self->answers.find(cmd);
        json answer = found != self->answers.end()
                          ? (found->second.ok ? json{{"ok", true}, {"value", found->second.value}}
                                              : json{{"ok", false}, {"error", found->second.value}})
                          : json{{"ok", false}, {"error", "Command " + cmd + " not allowed by ACL"}};
        // The reply value is built in the message's own JavaScript context and returned to the
        // page's pending postMessage promise.
        JSCValue* value = jsc_value_new_from_json(jsc_value_get_context(message), answer.dump().c_str());
        webkit_script_message_reply_return_value(reply, value);
        g_object_unref(value);
        return TRUE;
    }

    WebKitWebContext* context_ = nullptr;
    WebKitUserContentManager* content_ = nullptr;
    GtkWidget* window_ = nullptr;
    WebKitWebView* view_ = nullptr;
    bool loaded_ = false;
};

}  // namespace kovel_gtk_test
