#include "trellis/command.hpp"

#include <charconv>

#include "app_core.hpp"

namespace trellis {

bool AnswerChannel::settle(bool ok, const nlohmann::json& value) {
    if (answered_.exchange(true)) return false;
    if (ok)
        responder_->resolve(value);
    else
        responder_->reject(value);
    return true;
}

AppHandle command_shell_handle(const CommandCall& call) {
    return AppHandle(std::static_pointer_cast<AppCore>(call.app));
}

std::shared_ptr<WebView> command_webview(const CommandCall& call) { return call.webview; }

std::shared_ptr<Window> webview_owner_window(const WebView& webview) { return webview.window(); }

namespace {

std::string found_kind(const nlohmann::json& value) {
    using Type = nlohmann::json::value_t;
    switch (value.type()) {
        case Type::null: return "null";
        case Type::boolean: return std::string("boolean `") + (value.get<bool>() ? "true" : "false") + "`";
        case Type::number_integer: return "integer `" + std::to_string(value.get<std::int64_t>()) + "`";
        case Type::number_unsigned: return "integer `" + std::to_string(value.get<std::uint64_t>()) + "`";
        case Type::number_float: {
            // The shortest decimal text that reads back to the same value.
            char buffer[512];
            auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value.get<double>(), std::chars_format::fixed);
            std::string text = ec == std::errc() ? std::string(buffer, end) : value.dump();
            return "floating point `" + text + "`";
        }
        case Type::array: return "sequence";
        case Type::object: return "map";
        case Type::binary: return "byte array";
        case Type::string: return "string";
        case Type::discarded: break;
    }
    return "unknown";
}

}  // namespace

Result<std::string> command_text_argument(const std::string& command, const std::string& key,
                                          const CommandCall& call) {
    std::string prefix = "invalid args `" + key + "` for command `" + command + "`: ";
    if (std::holds_alternative<std::vector<std::uint8_t>>(call.body))
        return fail(prefix + "command " + command + " expected a value for key " + key +
                    " but the IPC call used a bytes payload");
    const auto& args = std::get<nlohmann::json>(call.body);
    if (!args.is_object() || !args.contains(key))
        return fail(prefix + "command " + command + " missing required key " + key);
    const auto& member = args.at(key);
    if (!member.is_string()) return fail(prefix + "invalid type: " + found_kind(member) + ", expected a string");
    return member.get<std::string>();
}

void settle_command(CommandCall& call, bool ok, const nlohmann::json& value) {
    if (call.answer) call.answer->settle(ok, value);
}

void resolve_with_text(CommandCall& call, const std::string& text) { settle_command(call, true, text); }

void resolve_with_null(CommandCall& call) { settle_command(call, true, nullptr); }

void discard_command(CommandCall&& call) {
    CommandCall released = std::move(call);
    (void)released;
}

std::string not_found_text(const std::string& command) { return "Command " + command + " not found"; }

}  // namespace trellis
