// The command bridge's transport: the page posts to the "trellis" handler
// and the host answers through the message's reply.
#include <webkit2/webkit2.h>

#include <nlohmann/json.hpp>

#include "app_webview.hpp"

namespace trellis::gtk {
namespace {

constexpr const char* kBridgeChannel = "trellis";
// How long one main-loop pass may spend on queued page calls.
constexpr gint64 kBridgeSliceUs = 2000;

// Answers one page call. A call that is never answered (a wrong key, a
// malformed message) gets the engine's automatic reply, undefined, when the
// last reference goes; the page's bridge turns that into a rejection.
class ScriptReply final : public Responder {
public:
    ScriptReply(std::shared_ptr<MainLoop> loop, WebKitScriptMessageReply* reply, JSCContext* context)
        : loop_(std::move(loop)),
          reply_(webkit_script_message_reply_ref(reply), webkit_script_message_reply_unref),
          context_(JSC_CONTEXT(g_object_ref(context)), g_object_unref) {}

    ~ScriptReply() override {
        // Both belong to the main thread and are given back there.
        if (!loop_->on_main_thread()) loop_->post([reply = std::move(reply_), context = std::move(context_)] {});
    }

    void resolve(const nlohmann::json& value) override { answer({{"ok", true}, {"value", value}}); }
    void reject(const nlohmann::json& value) override { answer({{"ok", false}, {"error", value}}); }

private:
    void answer(const nlohmann::json& answer) {
        std::string text = answer.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
        (void)loop_->run_on_main([reply = reply_, context = context_, text = std::move(text)] {
            // A string is far cheaper for the engine to carry than an object;
            // the page's bridge parses it.
            auto value = adopt(jsc_value_new_string(context.get(), text.c_str()));
            if (value) webkit_script_message_reply_return_value(reply.get(), value.get());
        });
    }

    std::shared_ptr<MainLoop> loop_;
    std::shared_ptr<WebKitScriptMessageReply> reply_;
    std::shared_ptr<JSCContext> context_;
};

}  // namespace

void AppWebView::connect_bridge() {
    // In the main world, where the platform's page script lives.
    webkit_user_content_manager_register_script_message_handler_with_reply(content_.get(), kBridgeChannel, nullptr);
    const std::string signal = std::string("script-message-with-reply-received::") + kBridgeChannel;
    g_signal_connect(content_.get(), signal.c_str(),
                     G_CALLBACK(+[](WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                                    gpointer self) -> gboolean {
                         return static_cast<AppWebView*>(self)->bridge_message(message, reply);
                     }),
                     this);
}

bool AppWebView::bridge_message(JSCValue* message, WebKitScriptMessageReply* reply) {
    if (self_.expired() || app_.expired()) return false;
    // The bridge script posts its call as JSON text; anything else a page
    // posts is read as a value.
    GText json(jsc_value_is_string(message) ? jsc_value_to_string(message) : jsc_value_to_json(message, 0));
    if (!json) return false;
    // The engine hands over many calls in one pass; they are answered a
    // slice at a time so the window keeps drawing and taking input.
    bridge_calls_.push_back({json.get(), std::make_shared<ScriptReply>(loop_, reply, jsc_value_get_context(message))});
    if (bridge_source_ == 0)
        bridge_source_ = g_idle_add(
            [](gpointer self) -> gboolean {
                return static_cast<AppWebView*>(self)->run_bridge_calls(false) ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
            },
            this);
    return true;
}

bool AppWebView::run_bridge_calls(bool all) {
    auto self = self_.lock();
    auto core = app_.lock();
    const gint64 until = g_get_monotonic_time() + kBridgeSliceUs;
    while (!bridge_calls_.empty() && (all || g_get_monotonic_time() < until)) {
        PendingCall call = std::move(bridge_calls_.front());
        bridge_calls_.pop_front();
        // The caller is judged by the document this web view shows; the core
        // asks document_url(), never the message.
        if (self && core)
            AppHandle(core).handle_bridge_message(self, std::move(call.message), std::move(call.responder));
    }
    if (!bridge_calls_.empty()) return true;
    // Cleared here only when the source itself will go.
    if (!all) bridge_source_ = 0;
    return false;
}

void AppWebView::disconnect_bridge() {
    if (bridge_source_ != 0) g_source_remove(bridge_source_);
    bridge_source_ = 0;
    // Unanswered calls get the engine's automatic reply.
    bridge_calls_.clear();
}

}  // namespace trellis::gtk
