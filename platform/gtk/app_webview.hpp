#pragma once
// The web view of a window: a WebKitWebView with the page scripts, the
// command bridge and the window's navigation, new-window and permission hooks.
#include <deque>
#include <memory>
#include <optional>
#include <string>

#include "trellis/app.hpp"
#include "trellis/backend.hpp"

#include "gobject.hpp"
#include "main_loop.hpp"
#include "navigation_tracker.hpp"

typedef struct _GtkWidget GtkWidget;
typedef struct _JSCValue JSCValue;
typedef struct _WebKitJavascriptResult WebKitJavascriptResult;
typedef struct _WebKitNavigationAction WebKitNavigationAction;
typedef struct _WebKitNavigationPolicyDecision WebKitNavigationPolicyDecision;
typedef struct _WebKitPermissionRequest WebKitPermissionRequest;
typedef struct _WebKitResponsePolicyDecision WebKitResponsePolicyDecision;
typedef struct _WebKitScriptMessageReply WebKitScriptMessageReply;
typedef struct _WebKitUserContentManager WebKitUserContentManager;
typedef struct _WebKitWebContext WebKitWebContext;
typedef struct _WebKitWebView WebKitWebView;
typedef struct _GError GError;

namespace trellis::gtk {

class AppWebView final : public WebView {
public:
    static std::shared_ptr<AppWebView> create(std::shared_ptr<MainLoop> loop, const AppHandle& app,
                                              WebKitWebContext* context, const WindowSpec& spec);
    ~AppWebView() override;

    std::string label() const override { return label_; }
    std::shared_ptr<Window> window() const override { return window_.lock(); }
    std::optional<std::string> document_url() const override { return tracker_.document_url(); }
    Result<void> navigate(const ParsedUrl& url) override;

    GtkWidget* widget() const;
    void set_window(std::weak_ptr<Window> window) { window_ = std::move(window); }
    // Starts a top-frame load from the host; it is decided like any other.
    void load(const std::string& address);

private:
    AppWebView(std::shared_ptr<MainLoop> loop, const AppHandle& app, const MainWindowSettings& settings);
    void build(WebKitWebContext* context, const WindowSpec& spec);

    // navigation.cpp
    void connect_navigation();
    bool allowed(const std::string& address);
    int decide_navigation(WebKitNavigationPolicyDecision* decision);
    int decide_response(WebKitResponsePolicyDecision* decision);
    int load_failed(const char* failing_uri, GError* error);
    void load_changed(int event);
    void navigation_message(JSCValue* message);
    GtkWidget* create_requested(WebKitNavigationAction* action);
    // bridge.cpp
    void connect_bridge();
    bool bridge_message(JSCValue* message, WebKitScriptMessageReply* reply);
    bool run_bridge_calls(bool all);
    void disconnect_bridge();
    // host_navigation.cpp
    void queue_host_navigation(std::string address);
    void start_host_navigation();
    void issue_host_navigation();
    void reissue_host_navigation();
    // The page's navigation that displaced the host's is over.
    void displacing_navigation_over(bool went_to_target);
    // A top-frame navigation to `address` was allowed; the top frame
    // committed `uri`; `address` failed (`cancelled`: another navigation
    // stopped it; `error_page`: the engine's error page follows) or was refused.
    void host_navigation_decided(const std::string& address, bool redirect);
    void host_navigation_committed(const std::string& uri);
    void host_navigation_failed(const std::string& address, bool cancelled, bool error_page);
    void host_navigation_refused(const std::string& address);
    void host_navigation_over();
    // permissions.cpp
    void connect_permissions();
    bool permission_requested(WebKitPermissionRequest* request);

    std::shared_ptr<MainLoop> loop_;
    std::weak_ptr<AppCore> app_;
    std::weak_ptr<AppWebView> self_;
    std::weak_ptr<Window> window_;
    std::string label_;
    NavigationHandler on_navigation_;
    NewWindowHandler on_new_window_;
    PermissionHandler on_permission_request_;
    GObjectPtr<WebKitUserContentManager> content_;
    GObjectPtr<WebKitWebView> view_;
    TopFrameTracker tracker_;
    std::optional<std::string> refused_late_;
    // Navigations the host asked for, carried out one after the other.
    std::deque<std::string> host_navigations_;
    struct HostNavigation {
        // Cancelled: the page's own navigation stopped it; it goes again when
        // that one has ended. Reissuing: it is about to go again.
        enum class State { Loading, Cancelled, Reissuing };
        std::string address;
        std::string target;  // normalized
        State state = State::Loading;
        bool decided = false;  // its own load was allowed
        int reissues = 0;
    };
    std::optional<HostNavigation> host_navigation_;  // started, not yet committed
    unsigned host_navigation_bound_ = 0;
    // Page calls wait here so that a flood of them cannot hold the main loop.
    struct PendingCall {
        std::string message;
        std::shared_ptr<Responder> responder;
    };
    std::deque<PendingCall> bridge_calls_;
    unsigned bridge_source_ = 0;
};

}  // namespace trellis::gtk
