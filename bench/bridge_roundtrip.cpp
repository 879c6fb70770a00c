// The command bridge's round trip against the engine's own: in one web view,
// a page awaits `notification_permission` through window.__TRELLIS__ and a
// bare script message with reply ("bare", answered at once by the host),
// one call after the other, in alternating batches.
//
// Usage: bridge_roundtrip [CALLS [BATCH]] [--json]
// CALLS per kind (default 2000), timed in batches of BATCH calls (default 100);
// the figure per kind is the median over the batches of the time per call.
// Runs the real GTK backend and the program's dispatcher; alone:
//   dbus-run-session -- xvfb-run -a BUILD/bench/bridge_roundtrip
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "page_server.hpp"
#include "context/app_context.hpp"
#include "context/builtin_assets.hpp"
#include "notifications/host_commands.hpp"
#include "trellis/app.hpp"
#include "trellis/services.hpp"

namespace {

// Shared by main, the setup callback and the GTK signal handler. calls and batch come from the
// command line. result is filled once by bare_message when the page posts its final message. app
// is the handle that lets the handler and the watchdog timeout end the run.
struct Run {
    int calls = 2000;
    int batch = 100;
    bool json = false;
    nlohmann::json result;  // what the page sent back
    trellis::AppHandle app;
};
Run run;

// The page reads calls and batch from its query string and polls every 10 ms until both the bare
// handler and window.__TRELLIS__ exist. It checks that both kinds answer "granted" and warms each
// up with one untimed batch. It then times batches in alternating order so neither kind always
// goes first: b=0 runs bridge first, b=1 bare first. With calls 2000 and batch 100, b runs 0..19,
// giving 20 batches per kind. The result goes back through the bare handler with done: true.
std::string page_html() {
    return "<!doctype html><script>\n"
           "const query = new URLSearchParams(location.search);\n"
           "const calls = Number(query.get('calls')), batch = Number(query.get('batch'));\n"
           "const handlers = () => window.webkit && window.webkit.messageHandlers;\n"
           "const bare = () => handlers().bare.postMessage({ cmd: 'notification_permission' });\n"
           "const bridge = () => window.__TRELLIS__.invoke('notification_permission');\n"
           "async function timed(call, n) {\n"
           "  const begun = performance.now();\n"
           "  for (let i = 0; i < n; i++) await call();\n"
           "  return (performance.now() - begun) / n;\n"
           "}\n"
           "async function main() {\n"
           "  while (!(handlers() && handlers().bare && window.__TRELLIS__))\n"
           "    await new Promise((done) => setTimeout(done, 10));\n"
           "  const answers = [await bare(), await bridge()];\n"
           "  if (answers[0] !== 'granted' || answers[1] !== 'granted') throw 'answers: ' + JSON.stringify(answers);\n"
           "  await timed(bare, batch); await timed(bridge, batch);\n"
           "  const times = { bare: [], bridge: [] };\n"
           "  for (let b = 0; b * batch < calls; b++) {\n"
           "    const order = b % 2 ? ['bare', 'bridge'] : ['bridge', 'bare'];\n"
           "    for (const kind of order) times[kind].push(await timed(kind === 'bare' ? bare : bridge, batch));\n"
           "  }\n"
           "  return times;\n"
           "}\n"
           "setTimeout(() => main().then((times) => handlers().bare.postMessage({ done: true, times: times }),\n"
           "  (error) => handlers().bare.postMessage({ done: true, error: String(error) })), 500);\n"
           "</script>round trip";
}

// The engine's own round trip: answered at once, in the signal handler.
gboolean bare_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply, gpointer) {
    // Only the page's final message carries done set to true; every other message is one timed
    // call.
    JSCValue* done = jsc_value_object_get_property(message, "done");
    bool finished = jsc_value_is_boolean(done) && jsc_value_to_boolean(done);
    g_object_unref(done);
    // On the final message the whole object, holding times or an error, becomes run.result.
    // Parsing with exceptions off yields a discarded value on bad JSON, which main then treats as
    // a missing result.
    if (finished) {
        char* text = jsc_value_to_json(message, 0);
        run.result = nlohmann::json::parse(text ? text : "null", nullptr, false);
        g_free(text);
        run.app.exit(0);
    }
    // Every message, the final one included, is answered with "granted", which is what the page's
    // first check expects. Returning TRUE tells WebKit the reply has been handled.
    JSCValue* answer = jsc_value_new_string(jsc_value_get_context(message), "granted");
    webkit_script_message_reply_return_value(reply, answer);
    g_object_unref(answer);
    return TRUE;
}

// Depth-first search for the first web view in a widget tree. The list from
// gtk_container_get_children is freed here, but the widgets in it are not unreferenced.
WebKitWebView* find_web_view(GtkWidget* widget) {
    if (WEBKIT_IS_WEB_VIEW(widget)) return WEBKIT_WEB_VIEW(widget);
    if (!GTK_IS_CONTAINER(widget)) return nullptr;
    WebKitWebView* found = nullptr;
    GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
    for (GList* child = children; child && !found; child = child->next)
        found = find_web_view(GTK_WIDGET(child->data));
    g_list_free(children);
    return found;
}

// Registers the "bare" reply handler on the content manager of the first web view found among the
// toplevel windows. It only succeeds after build_window has created the view. The page copes with
// the handler arriving later by polling for it.
bool add_bare_handler() {
    GList* windows = gtk_window_list_toplevels();
    WebKitWebView* view = nullptr;
    for (GList* window = windows; window && !view; window = window->next)
        view = find_web_view(GTK_WIDGET(window->data));
    g_list_free(windows);
    if (!view) return false;
    WebKitUserContentManager* content = webkit_web_view_get_user_content_manager(view);
    // Registration returns false, for instance when a handler named "bare" already exists, and
    // setup then fails with the message below.
    if (!webkit_user_content_manager_register_script_message_handler_with_reply(content, "bare", nullptr))
        return false;
    g_signal_connect(content, "script-message-with-reply-received::bare", G_CALLBACK(bare_message), nullptr);
    return true;
}

// Takes the vector by value, so sorting leaves the caller's data untouched. An even count averages
// the two middle values: {3,1,4,2} sorts to {1,2,3,4} and gives (2+3)/2 = 2.5. An empty vector
// gives 0.
double median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    std::size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<int> numbers;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--json") == 0)
            run.json = true;
        else
            numbers.push_back(std::atoi(argv[i]));
    }
    // More than two numbers, or any number that is zero or negative, is rejected. atoi turns
    // non-numeric text into 0, so such arguments fail here too.
    if (numbers.size() > 2 || std::any_of(numbers.begin(), numbers.end(), [](int n) { return n <= 0; })) {
        std::fprintf(stderr, "usage: %s [CALLS [BATCH]] [--json]\n", argv[0]);
        return 2;
    }
    if (!numbers.empty()) run.calls = numbers[0];
    if (numbers.size() > 1) run.batch = numbers[1];

    // Static, because serve_page requires the page text to outlive the server.
    static const std::string html = page_html();
    const bench::PageServer server = bench::serve_page(html);
    if (server.origin.empty()) return 1;
    const std::string origin = server.origin;

    auto context = kovel::build_context(kovel::builtin_assets());
    if (!context) return 1;
    trellis::Builder builder;
    builder.service(std::make_unique<trellis::NotificationService>());
    builder.invoke_handler(kovel::app_invoke_handler);
    // Runs once the app is up. It grants the served origin only allow-notification-permission, for
    // the main window, and then opens that window on the page with calls and batch in the query.
    builder.setup([origin](trellis::AppHandle& app) -> trellis::Result<void> {
        run.app = app;
        trellis::SiteGrant grant;
        grant.identifier = "bench-site";
        grant.remote_urls = std::vector<std::string>{origin + "/*"};
        grant.permissions = {"allow-notification-permission"};
        grant.windows = {"main"};
        app.add_site_grant(grant);
        trellis::MainWindowSettings settings;
        settings.label = "main";
        settings.page = trellis::parse_url(origin + "/roundtrip?calls=" + std::to_string(run.calls) +
                                           "&batch=" + std::to_string(run.batch))
                            .value();
        settings.on_navigation = [](const trellis::ParsedUrl&) { return true; };
        auto window = app.build_window(std::move(settings));
        if (!window) return std::unexpected(window.error());
        if (!add_bare_handler()) return trellis::fail("no web view to add the bare handler to");
        // A 120-second watchdog exits with code 1 if the page never reports back; main then prints
        // the page's error if one arrived, or "timed out".
        g_timeout_add_seconds(120, [](gpointer) -> gboolean {
            run.app.exit(1);
            return G_SOURCE_REMOVE;
        }, nullptr);
        return {};
    });
    auto app = builder.build(std::move(*context));
    if (!app) {
        std::fprintf(stderr, "%s\n", app.error().message.c_str());
        return 1;
    }
    int code = app->run_return();
    // Drops the stored handle once the loop has returned, so it does not outlive the app.
    run.app = trellis::AppHandle();

    // times is only read from an object result. A non-zero exit code, a missing times field or a
    // page error all end in the failure message below.
    const auto& times = run.result.is_object() ? run.result.value("times", nlohmann::json()) : nlohmann::json();
    if (code != 0 || !times.is_object()) {
        std::string error = run.result.is_object() ? run.result.value("error", "no result") : "timed out";
        std::fprintf(stderr, "bridge_roundtrip: %s\n", error.c_str());
        return 1;
    }
    double bare = median(times["bare"].get<std::vector<double>>());
    double bridge = median(times["bridge"].get<std::vector<double>>());
    // Reports the calls actually timed rather than CALLS. With CALLS 250 and BATCH 100, the page
    // runs 3 batches per kind, so 300 is printed.
    int calls = static_cast<int>(times["bare"].size()) * run.batch;
    if (run.json) {
        std::printf("%s\n", nlohmann::json({{"calls", calls}, {"batch", run.batch}, {"bare_ms", bare},
                                            {"bridge_ms", bridge}, {"ratio", bridge / bare}})
                                .dump()
                                .c_str());
    } else {
        std::printf("calls per kind:               %d, timed in batches of %d\n", calls, run.batch);
        std::printf("bare script message (reply):  %.4f ms per call (median over batches)\n", bare);
        std::printf("bridge notification_permission: %.4f ms per call\n", bridge);
        std::printf("bridge / bare:                %.2f\n", bridge / bare);
    }
    return 0;
}
