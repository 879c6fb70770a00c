// The navigation and new-window hooks, asked for the top frame only (see
// navigation_tracker.hpp for how the top frame's decisions are told apart).
#include <webkit2/webkit2.h>

#include <cstring>

#include "app_webview.hpp"
#include "trellis/timeline.hpp"

namespace trellis::gtk {
namespace {

// The world name and the handler name are the same string. The handler is registered only in that
// world.
constexpr const char* kNavigationWorld = "trellis-navigation";
constexpr const char* kNavigationChannel = "trellis-navigation";

// Runs in the top document only, in a world of its own that the page cannot
// reach. Its listener is the first: it is added before any page script runs.
constexpr const char* kNavigationScript = R"js((function () {
  'use strict';
  var handlers = window.webkit && window.webkit.messageHandlers;
  var channel = handlers && handlers['trellis-navigation'];
  var navigation = window.navigation;
  if (!channel || !navigation) return;
  var prefix = Math.random().toString(36).slice(2) + ':';
  var count = 0;
  navigation.addEventListener('navigate', function (event) {
    // Traversals are decided before this event fires; the host follows the history list for them.
    if (event.navigationType === 'traverse') return;
    var id = prefix + (++count);
    channel.postMessage({ id: id, url: event.destination.url });
    event.signal.addEventListener('abort', function () {
      channel.postMessage({ id: id, withdrawn: true });
    });
  });
})();
)js";

// Returns empty if the property is missing or is not a string. navigation_message treats an empty
// id as no message.
std::string string_property(JSCValue* object, const char* name) {
    auto value = adopt(jsc_value_object_get_property(object, name));
    if (!value || !jsc_value_is_string(value.get())) return {};
    GText text(jsc_value_to_string(value.get()));
    return text_or_empty(text.get());
}

#ifdef TRELLIS_TIMELINE
// A URI counts as local only when the local scheme is followed directly by a colon, so a scheme
// that merely starts with the same letters counts as remote.
void mark_load(WebKitWebView* view, const char* local, const char* remote) {
    const char* uri = webkit_web_view_get_uri(view);
    const bool is_local = uri && g_str_has_prefix(uri, kLocalScheme) && uri[std::strlen(kLocalScheme)] == ':';
    timeline_mark(is_local ? local : remote);
}
#endif

// Both a network cancellation and a policy interruption count as cancellations. load_failed passes
// only the network one on as cancelled, so a policy interruption never sets up a reissue.
bool is_cancellation(const GError* error) {
    return g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED) ||
           g_error_matches(error, WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE);
}

}  // namespace

void AppWebView::connect_navigation() {
    // The script is injected into the top frame only, at document start. The manager takes its own
    // reference, so the local one is given back at once.
    WebKitUserScript* script =
        webkit_user_script_new_for_world(kNavigationScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                         WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, kNavigationWorld, nullptr, nullptr);
    webkit_user_content_manager_add_script(content_.get(), script);
    webkit_user_script_unref(script);
    webkit_user_content_manager_register_script_message_handler_in_world(content_.get(), kNavigationChannel,
                                                                         kNavigationWorld);
    const std::string signal = std::string("script-message-received::") + kNavigationChannel;
    g_signal_connect(content_.get(), signal.c_str(),
                     G_CALLBACK(+[](WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer self) {
                         static_cast<AppWebView*>(self)->navigation_message(webkit_javascript_result_get_js_value(result));
                     }),
                     this);

    // Returning TRUE means this code has used or ignored the decision itself. FALSE leaves it to
    // the engine's default handling.
    g_signal_connect(view_.get(), "decide-policy",
                     G_CALLBACK(+[](WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                    gpointer self) -> gboolean {
                         auto* view = static_cast<AppWebView*>(self);
                         switch (type) {
                         case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION:
                             return view->decide_navigation(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
                         case WEBKIT_POLICY_DECISION_TYPE_RESPONSE:
                             return view->decide_response(WEBKIT_RESPONSE_POLICY_DECISION(decision));
                         default:
                             // New windows are decided in "create".
                             return FALSE;
                         }
                     }),
                     this);
    g_signal_connect(view_.get(), "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer self) {
                         static_cast<AppWebView*>(self)->load_changed(event);
                     }),
                     this);
    g_signal_connect(view_.get(), "load-failed",
                     G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent, gchar* failing_uri, GError* error,
                                    gpointer self) -> gboolean {
                         return static_cast<AppWebView*>(self)->load_failed(failing_uri, error);
                     }),
                     this);
    // Each change of the view's URI reaches the tracker, which compares it with what it has
    // claimed and decided.
    g_signal_connect(view_.get(), "notify::uri", G_CALLBACK(+[](WebKitWebView* view, GParamSpec*, gpointer self) {
                         static_cast<AppWebView*>(self)->tracker_.uri_changed(
                             text_or_empty(webkit_web_view_get_uri(view)));
                     }),
                     this);
    // The widget this returns becomes the new window's view. create_requested always returns null,
    // so no second view is ever made.
    g_signal_connect(view_.get(), "create",
                     G_CALLBACK(+[](WebKitWebView*, WebKitNavigationAction* action, gpointer self) -> GtkWidget* {
                         return static_cast<AppWebView*>(self)->create_requested(action);
                     }),
                     this);
}

// Two shapes are accepted: {id, url} as an announcement, and {id, withdrawn: true}. A withdrawn
// field that is false or not a boolean is read as an announcement.
void AppWebView::navigation_message(JSCValue* message) {
    if (!jsc_value_is_object(message)) return;
    const std::string id = string_property(message, "id");
    if (id.empty()) return;
    auto withdrawn = adopt(jsc_value_object_get_property(message, "withdrawn"));
    if (withdrawn && jsc_value_is_boolean(withdrawn.get()) && jsc_value_to_boolean(withdrawn.get())) {
        tracker_.withdrawn(id);
        return;
    }
    tracker_.announced(id, string_property(message, "url"));
}

// With no hook set, every address is allowed.
bool AppWebView::allowed(const std::string& address) {
    // An address the platform cannot parse goes ahead without the hook.
    auto url = parse_url(address);
    if (!url || !on_navigation_) return true;
    return on_navigation_(*url);
}

// A redirect is classed as Redirect whatever its navigation type. Back/forward and form
// resubmission are traversals and carry the URI of the history list's current item.
int AppWebView::decide_navigation(WebKitNavigationPolicyDecision* decision) {
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(decision);
    const std::string address = text_or_empty(webkit_uri_request_get_uri(webkit_navigation_action_get_request(action)));
    const WebKitNavigationType type = webkit_navigation_action_get_navigation_type(action);

    auto kind = TopFrameTracker::Kind::Plain;
    std::optional<std::string> history_entry;
    if (webkit_navigation_action_is_redirect(action)) {
        kind = TopFrameTracker::Kind::Redirect;
    } else if (type == WEBKIT_NAVIGATION_TYPE_BACK_FORWARD || type == WEBKIT_NAVIGATION_TYPE_FORM_RESUBMITTED) {
        kind = TopFrameTracker::Kind::Traversal;
        WebKitBackForwardList* history = webkit_web_view_get_back_forward_list(view_.get());
        if (WebKitBackForwardListItem* current = webkit_back_forward_list_get_current_item(history))
            history_entry = text_or_empty(webkit_back_forward_list_item_get_uri(current));
    }
    // Frames inside the page are not policed.
    if (!tracker_.claim(address, kind, history_entry)) return FALSE;

    // The tracker hears of the refusal before the decision is ignored. The host queue hears of it
    // after, as a refusal of that address.
    if (!allowed(address)) {
        tracker_.host_load_refused();
        webkit_policy_decision_ignore(WEBKIT_POLICY_DECISION(decision));
        host_navigation_refused(address);
        return TRUE;
    }
    // Recorded as decided before use, so decide_response and load_failed recognise the address
    // later on.
    tracker_.decided(address);
    webkit_policy_decision_use(WEBKIT_POLICY_DECISION(decision));
    // Passing the redirect flag makes host_navigation_decided ignore redirects, so a redirect is
    // not read as some other navigation taking the host's place.
    host_navigation_decided(address, kind == TopFrameTracker::Kind::Redirect);
    return TRUE;
}

// Only the main resource of the top frame is judged here. Addresses already decided in
// decide_navigation go ahead with the default handling.
int AppWebView::decide_response(WebKitResponsePolicyDecision* decision) {
    if (!webkit_response_policy_decision_is_main_frame_main_resource(decision)) return FALSE;
    const std::string address =
        text_or_empty(webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(decision)));
    if (tracker_.was_decided(address)) return FALSE;
    // The top frame is loading what no announcement told of (a frame of
    // another origin sent it here): it is decided now, before it is shown.
    if (allowed(address)) {
        tracker_.decided(address);
        return FALSE;
    }
    // Ignoring a response makes the engine report a failed load for this address. load_failed
    // matches the failure against refused_late_ and handles it as a refusal.
    refused_late_ = address;
    webkit_policy_decision_ignore(WEBKIT_POLICY_DECISION(decision));
    return TRUE;
}

// Returning TRUE from load-failed stops the engine's error page. FALSE lets the engine show it.
int AppWebView::load_failed(const char* failing_uri, GError* error) {
    const std::string address = text_or_empty(failing_uri);
    // Matches only the one address that decide_response refused, and clears it so that a later
    // failure at the same address is judged normally.
    if (refused_late_ && *refused_late_ == address) {
        refused_late_.reset();
        host_navigation_refused(address);
        return TRUE;  // our own refusal: the page stays as it is
    }
    if (is_cancellation(error)) {
        host_navigation_failed(address, g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED),
                               false);
        return FALSE;
    }
    // An address the engine cannot load (mail, other schemes) that no
    // announcement told of: the hook decides, and a refusal shows no error page.
    const bool error_page = tracker_.was_decided(address) || allowed(address);
    host_navigation_failed(address, false, error_page);
    return error_page ? FALSE : TRUE;
}

// The event arrives as an int and is cast back to WebKitLoadEvent.
void AppWebView::load_changed(int event) {
    switch (static_cast<WebKitLoadEvent>(event)) {
    case WEBKIT_LOAD_STARTED:
        tracker_.load_started();
        break;
    case WEBKIT_LOAD_COMMITTED: {
#ifdef TRELLIS_TIMELINE
        mark_load(view_.get(), "connecting page committed", "service page committed");
#endif
        // Calls the old document made are judged as its calls.
        run_bridge_calls(true);
        // The tracker learns of the commit before the host navigation queue, which may then end
        // the host's load or reissue it.
        const std::string uri = text_or_empty(webkit_web_view_get_uri(view_.get()));
        tracker_.load_committed(uri);
        host_navigation_committed(uri);
        break;
    }
    case WEBKIT_LOAD_FINISHED:
#ifdef TRELLIS_TIMELINE
        mark_load(view_.get(), "connecting page loaded", "service page loaded");
#endif
        // Only the tracker hears that the load has ended. The host navigation queue moves on at
        // commit, failure or refusal, not here.
        tracker_.load_ended();
        break;
    // Redirects are already handled in decide_navigation, as Kind::Redirect.
    case WEBKIT_LOAD_REDIRECTED:
        break;
    }
}

// Returns null in every case, so the engine never opens a second view. The hook's verdict is
// discarded.
GtkWidget* AppWebView::create_requested(WebKitNavigationAction* action) {
    const std::string address = text_or_empty(webkit_uri_request_get_uri(webkit_navigation_action_get_request(action)));
    auto url = parse_url(address);
    // No window for what cannot be parsed, nor when nobody decides.
    if (!url || !on_new_window_) return nullptr;
    // Only Deny is carried out: this backend opens no second web view, so
    // Allow and Create end the same way.
    (void)on_new_window_(std::move(*url), NewWindowFeatures{});
    return nullptr;
}

}  // namespace trellis::gtk
