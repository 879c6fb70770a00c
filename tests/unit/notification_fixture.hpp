/*
 * Builds a test application on a given backend, with the notification service registered unless
 * asked otherwise, and prepares command calls whose answers can be read back. build_app builds
 * under the identifier and product name from notification_context, which the tests later expect to
 * see on recorded notifications. main_webview reuses the window labelled "main" or builds one.
 * make_call aims a CommandCall at that window's first webview, or at a given one. Each resolve or
 * reject the handler sends through the call's AnswerChannel is appended, in order, to the
 * RecordingResponder's answers.
 */
#pragma once
// An application on the recording backend with the notification service, and
// host-command calls from its window "main".
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "recording_backend.hpp"
#include "trellis/app.hpp"
#include "trellis/services.hpp"

namespace kovel_test {

// One recorded reply: ok is true for a resolve and false for a reject, with the value sent.
struct Answer {
    bool ok;
    nlohmann::json value;
};

class RecordingResponder final : public trellis::Responder {
public:
    void resolve(const nlohmann::json& value) override { answers.push_back({true, value}); }
    void reject(const nlohmann::json& value) override { answers.push_back({false, value}); }
    // Filled in call order, so answers[0] is the first reply the handler gave.
    std::vector<Answer> answers;
};

// The tests compare against these two values: "app.kovel.desktop" as the sender identifier and
// "Kovel" as the fallback title.
inline trellis::AppContext notification_context() {
    trellis::AppContext context;
    context.config.identifier = "app.kovel.desktop";
    context.config.product_name = "Kovel";
    return context;
}

// `backend` defaults to a plain recording backend.
inline trellis::AppHandle build_app(std::unique_ptr<trellis::Backend> backend, bool with_service = true) {
    trellis::Builder builder;
    // With with_service false no NotificationService is registered, so the app is built with the
    // backend alone.
    if (with_service) builder.service(std::make_unique<trellis::NotificationService>());
    builder.backend(std::move(backend));
    auto app = builder.build(notification_context());
    if (!app) ADD_FAILURE() << app.error().message;
    return app.value().handle();
}

inline std::shared_ptr<trellis::WebView> main_webview(const trellis::AppHandle& app) {
    auto window = app.window_by_label("main");
    if (!window) {
        trellis::MainWindowSettings settings;
        settings.label = "main";
        auto built = app.build_window(std::move(settings));
        if (!built) ADD_FAILURE() << built.error().message;
        window = built.value();
    }
    // Takes the first webview of the window, whether the window was found or just built.
    return window->webviews().front();
}

struct Call {
    trellis::CommandCall call;
    // Held by shared pointer here and inside the AnswerChannel, so the test can still read answers
    // after call has been moved into a handler.
    std::shared_ptr<RecordingResponder> responder;
};

inline Call make_call(const trellis::AppHandle& app, std::string name, trellis::InvokeBody body,
                      std::shared_ptr<trellis::WebView> webview = nullptr) {
    Call made;
    made.responder = std::make_shared<RecordingResponder>();
    made.call.name = std::move(name);
    made.call.body = std::move(body);
    // A null webview argument means the call comes from the main window's webview.
    made.call.webview = webview ? std::move(webview) : main_webview(app);
    made.call.answer = std::make_shared<trellis::AnswerChannel>(made.responder);
    made.call.app = app.core();
    return made;
}

}  // namespace kovel_test
