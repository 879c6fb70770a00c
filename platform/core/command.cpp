/*
 * Provides the helpers command handlers use: a once-only answer channel, accessors for a call's
 * app, web view and window, string-argument extraction with typed error messages, and shortcuts
 * that resolve, reject or drop a call. Error text for a wrong argument type names the value found,
 * with floats written out in plain decimal.
 */
#include "trellis/command.hpp"

#include <charconv>

#include "app_core.hpp"

namespace trellis {

bool AnswerChannel::settle(bool ok, const nlohmann::json& value) {
    // The atomic exchange lets only the first caller answer; every later call returns false and
    // sends nothing.
    if (answered_.exchange(true)) return false;
    if (ok)
        responder_->resolve(value);
    else
        responder_->reject(value);
    return true;
}

AppHandle command_shell_handle(const CommandCall& call) {
    // call.app holds the AppCore set by handle_bridge_message, so this cast matches what was
    // stored.
    return AppHandle(std::static_pointer_cast<AppCore>(call.app));
}

std::shared_ptr<WebView> command_webview(const CommandCall& call) { return call.webview; }

std::shared_ptr<Window> webview_owner_window(const WebView& webview) { return webview.window(); }

namespace {

// The fewest significant digits that read back to the same value, written
// out in plain positional notation (no exponent): 1e21 is
// "1000000000000000000000", 1.5e-7 is "0.00000015".
std::string shortest_decimal(double number) {
    char buffer[64];
    // Scientific format with no precision gives the shortest digits that read back to the same
    // double.
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, number, std::chars_format::scientific);
    std::string text(buffer, end);
    auto e = text.find('e');
    if (ec != std::errc() || e == std::string::npos) return text;  // inf, nan
    std::string sign = text[0] == '-' ? "-" : "";
    std::string digits;
    for (char c : text.substr(sign.size(), e - sign.size()))
        if (c != '.') digits.push_back(c);
    // digits d0 d1 ... dn stand for d0.d1...dn x 10^exponent
    long exponent = std::stol(text.substr(e + 1));
    long point = exponent + 1;  // digits before the decimal point
    auto count = static_cast<long>(digits.size());
    if (point <= 0) return sign + "0." + std::string(static_cast<std::size_t>(-point), '0') + digits;
    if (point >= count) return sign + digits + std::string(static_cast<std::size_t>(point - count), '0');
    // For example 123.45 becomes "1.2345e+02": digits "12345", point 3, giving "123.45".
    return sign + digits.substr(0, static_cast<std::size_t>(point)) + "." + digits.substr(static_cast<std::size_t>(point));
}

std::string found_kind(const nlohmann::json& value) {
    using Type = nlohmann::json::value_t;
    switch (value.type()) {
        case Type::null: return "null";
        case Type::boolean: return std::string("boolean `") + (value.get<bool>() ? "true" : "false") + "`";
        case Type::number_integer: return "integer `" + std::to_string(value.get<std::int64_t>()) + "`";
        case Type::number_unsigned: return "integer `" + std::to_string(value.get<std::uint64_t>()) + "`";
        // A 2.5 found where a string was expected is reported as "floating point `2.5`".
        case Type::number_float: return "floating point `" + shortest_decimal(value.get<double>()) + "`";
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
    // A bytes body cannot hold named keys, so it fails before any lookup.
    if (std::holds_alternative<std::vector<std::uint8_t>>(call.body))
        return fail(prefix + "command " + command + " expected a value for key " + key +
                    " but the IPC call used a bytes payload");
    const auto& args = std::get<nlohmann::json>(call.body);
    // A non-object body is reported the same way as a missing key.
    if (!args.is_object() || !args.contains(key))
        return fail(prefix + "command " + command + " missing required key " + key);
    const auto& member = args.at(key);
    if (!member.is_string()) return fail(prefix + "invalid type: " + found_kind(member) + ", expected a string");
    return member.get<std::string>();
}

void settle_command(CommandCall& call, bool ok, const nlohmann::json& value) {
    // A call without an answer channel is ignored silently.
    if (call.answer) call.answer->settle(ok, value);
}

void resolve_with_text(CommandCall& call, const std::string& text) { settle_command(call, true, text); }

void resolve_with_null(CommandCall& call) { settle_command(call, true, nullptr); }

void discard_command(CommandCall&& call) {
    // Moving the call into a local that is destroyed here releases its answer channel, web view
    // and app references without settling the answer.
    CommandCall released = std::move(call);
    (void)released;
}

std::string not_found_text(const std::string& command) { return "Command " + command + " not found"; }

}  // namespace trellis
