#pragma once
// Host-command calls from pages: the call as the dispatcher receives it and
// the channel through which it is answered exactly once.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "trellis/acl.hpp"
#include "trellis/result.hpp"

namespace trellis {

class AppHandle;
class WebView;
class Window;

using InvokeBody = std::variant<nlohmann::json, std::vector<std::uint8_t>>;

// The page-side answer; the backend implements the transport.
class Responder {
public:
    virtual ~Responder() = default;
    virtual void resolve(const nlohmann::json& value) = 0;
    virtual void reject(const nlohmann::json& value) = 0;
};

// Answers a call once; later answers are ignored.
class AnswerChannel {
public:
    explicit AnswerChannel(std::shared_ptr<Responder> responder) : responder_(std::move(responder)) {}
    bool settle(bool ok, const nlohmann::json& value);
    bool answered() const { return answered_.load(); }

private:
    std::shared_ptr<Responder> responder_;
    std::atomic<bool> answered_{false};
};

struct CommandCall {
    std::string name;
    InvokeBody body;
    std::shared_ptr<WebView> webview;
    std::shared_ptr<AnswerChannel> answer;
    std::vector<ResolvedEntry> acl;
    std::shared_ptr<void> app;  // the application the call belongs to
};

// Takes the call; returns true when it handled (answered) it.
using Dispatcher = std::function<bool(CommandCall call)>;

AppHandle command_shell_handle(const CommandCall& call);
std::shared_ptr<WebView> command_webview(const CommandCall& call);
std::shared_ptr<Window> webview_owner_window(const WebView& webview);

// The text member `key` of the call's arguments, or the argument error text.
Result<std::string> command_text_argument(const std::string& command, const std::string& key,
                                          const CommandCall& call);

void settle_command(CommandCall& call, bool ok, const nlohmann::json& value);
void resolve_with_text(CommandCall& call, const std::string& text);
void resolve_with_null(CommandCall& call);
void discard_command(CommandCall&& call);

std::string not_found_text(const std::string& command);

}  // namespace trellis
