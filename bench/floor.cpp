// The floor: one GTK window with one WebKitGTK web view showing the
// connecting page from a scheme of its own, told the service origin the same
// way the program does. Nothing else: no bridge, no services, no policies.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <fstream>
#include <iterator>
#include <string>

namespace {

std::string page_text;

void serve(WebKitURISchemeRequest* request, gpointer) {
    GBytes* body = g_bytes_new_static(page_text.data(), page_text.size());
    GInputStream* stream = g_memory_input_stream_new_from_bytes(body);
    webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(page_text.size()), "text/html");
    g_object_unref(stream);
    g_bytes_unref(body);
}

}  // namespace

int main(int argc, char** argv) {
    std::ifstream file(KOVEL_FLOOR_PAGE, std::ios::binary);
    page_text.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    gtk_init(&argc, &argv);

    WebKitWebContext* context = webkit_web_context_get_default();
    webkit_web_context_register_uri_scheme(context, "floor", serve, nullptr, nullptr);
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    const std::string origin_script = std::string("window.__KOVEL_URL__ = \"") + KOVEL_FLOOR_ORIGIN + "\";";
    WebKitUserScript* script = webkit_user_script_new(origin_script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);

    GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager",
                                              content, nullptr));
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 1280, 820);
    gtk_container_add(GTK_CONTAINER(window), view);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "floor://localhost/index.html");
    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}
