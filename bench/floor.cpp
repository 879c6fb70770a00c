// The floor: one GTK window with one WebKitGTK web view on the engine's
// defaults, showing the page it is given. Nothing else: no bridge, no
// services, no policies, no connecting page.
//
//     kovel_floor [--acceleration=never] URL
//
// --acceleration=never sets the web view's hardware acceleration policy to
// "never"; the engine's own environment variables apply as they are. With
// TRELLIS_TIMELINE_FILE set it writes the same start-up marks as the
// program's bench build (trellis/timeline.hpp), for bench/startup.py.
#include <fcntl.h>
#include <gtk/gtk.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace {

void mark(const char* what) {
    static const int fd = [] {
        const char* path = std::getenv("TRELLIS_TIMELINE_FILE");
        return path && *path ? ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600) : -1;
    }();
    if (fd < 0) return;
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    char line[160];
    const int length = std::snprintf(line, sizeof line, "%lld %s\n",
                                     static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec, what);
    if (length > 0 && static_cast<size_t>(length) < sizeof line) (void)!::write(fd, line, static_cast<size_t>(length));
}

}  // namespace

int main(int argc, char** argv) {
    mark("builder created");
    gtk_init(&argc, &argv);
    mark("display open");
    bool never = false;
    const char* address = nullptr;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--acceleration=never") == 0)
            never = true;
        else
            address = argv[i];
    }
    if (!address) {
        std::fprintf(stderr, "usage: kovel_floor [--acceleration=never] URL\n");
        return 2;
    }

    GtkWidget* view = webkit_web_view_new();
    if (never)
        webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view)),
                                                         WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 1280, 820);
    gtk_container_add(GTK_CONTAINER(window), view);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    g_signal_connect(window, "map-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer) -> gboolean {
                         mark("window shown");
                         return FALSE;
                     }),
                     nullptr);
    g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer) {
                         if (event == WEBKIT_LOAD_COMMITTED) mark("service page committed");
                         if (event == WEBKIT_LOAD_FINISHED) mark("service page loaded");
                     }),
                     nullptr);
    mark("web view loading");
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), address);
    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}
