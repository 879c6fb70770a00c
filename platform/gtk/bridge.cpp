// The command bridge's transport: the page posts to the "trellis" handler
// and the host answers through the message's reply.
#include <webkit2/webkit2.h>

#include <nlohmann/json.hpp>

#include "app_webview.hpp"

namespace trellis::gtk {
namespace {

constexpr const char* kBridgeChannel = "trellis";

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
            auto value = adopt(jsc_value_new_from_json(context.get(), text.c_str()));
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
    auto self = self_.lock();
    auto core = app_.lock();
    if (!self || !core) return false;
    GText json(jsc_value_to_json(message, 0));
    if (!json) return false;
    auto responder = std::make_shared<ScriptReply>(loop_, reply, jsc_value_get_context(message));
    // The caller is judged by the document this web view shows; the core
    // asks document_url(), never the message.
    AppHandle(core).handle_bridge_message(self, json.get(), std::move(responder));
    return true;
}

}  // namespace trellis::gtk
