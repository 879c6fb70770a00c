// The command bridge: from a page's invoke call to a service or the
// application's dispatcher, with the key and permission checks on the way.
#include <optional>

#include "app_core.hpp"
#include "trellis/json_text.hpp"

namespace trellis {
namespace {

// Accepts only the standard alphabet, with length a multiple of four and no whitespace; an empty
// string yields an empty vector.
std::optional<std::vector<std::uint8_t>> decode_base64(const std::string& text) {
    auto value = [](char c) -> int {
        if (c >= 'A' && c <= 'Z') return c - 'A';
        if (c >= 'a' && c <= 'z') return c - 'a' + 26;
        if (c >= '0' && c <= '9') return c - '0' + 52;
        if (c == '+') return 62;
        if (c == '/') return 63;
        return -1;
    };
    if (text.size() % 4 != 0) return std::nullopt;
    std::vector<std::uint8_t> out;
    out.reserve(text.size() / 4 * 3);
    for (std::size_t i = 0; i < text.size(); i += 4) {
        int v[4];
        int pad = 0;
        for (int j = 0; j < 4; ++j) {
            char c = text[i + static_cast<std::size_t>(j)];
            // A '=' is accepted only in the last group of four, at its third or fourth position.
            if (c == '=' && i + 4 == text.size() && j >= 2) {
                v[j] = 0;
                ++pad;
            } else if (pad > 0 || (v[j] = value(c)) < 0) {
                return std::nullopt;
            }
        }
        // Four 6-bit values form 24 bits; one padding character keeps two bytes and two keep one.
        std::uint32_t n = static_cast<std::uint32_t>((v[0] << 18) | (v[1] << 12) | (v[2] << 6) | v[3]);
        out.push_back(static_cast<std::uint8_t>(n >> 16));
        if (pad < 2) out.push_back(static_cast<std::uint8_t>(n >> 8));
        if (pad < 1) out.push_back(static_cast<std::uint8_t>(n));
    }
    return out;
}

// The page is judged by the document its web view shows, never by the message.
Caller classify_caller(const WebView& webview) {
    Caller caller;
    caller.webview_label = webview.label();
    if (auto window = webview.window()) caller.window_label = window->label();
    // A missing or unparsable document address leaves the caller neither local nor holding a URL.
    if (auto address = webview.document_url()) {
        if (auto url = parse_url(*address)) {
            if (is_local_page_address(*url))
                caller.local = true;
            else
                caller.url = std::move(*url);
        }
    }
    return caller;
}

// Different lengths return at once; equal lengths have every byte compared, with no early exit at
// the first difference.
bool keys_equal(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    unsigned char diff = 0;
    for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

}  // namespace

void AppHandle::handle_bridge_message(const std::shared_ptr<WebView>& webview, std::string message,
                                      std::shared_ptr<Responder> responder) const {
    // A lone surrogate in a page's string is no reason to lose the call.
    replace_lone_surrogate_escapes(message);
    // Anything malformed or without the run's key is dropped unanswered.
    auto parsed = nlohmann::json::parse(message, nullptr, false);
    // Parsing is done with exceptions off, so bad JSON comes back as a discarded value rather than
    // throwing.
    if (parsed.is_discarded() || !parsed.is_object()) return;
    auto key = parsed.find("key");
    auto cmd = parsed.find("cmd");
    if (key == parsed.end() || !key->is_string() || cmd == parsed.end() || !cmd->is_string()) return;
    if (!keys_equal(key->get_ref<const std::string&>(), core_->bridge_key)) return;

    CommandCall call;
    call.name = cmd->get<std::string>();
    // "bytes" takes precedence over "args"; a non-string or invalid base64 value drops the message
    // unanswered.
    if (auto bytes = parsed.find("bytes"); bytes != parsed.end()) {
        if (!bytes->is_string()) return;
        auto decoded = decode_base64(bytes->get_ref<const std::string&>());
        if (!decoded) return;
        call.body = std::move(*decoded);
    } else if (auto args = parsed.find("args"); args != parsed.end()) {
        call.body = std::move(*args);
    } else {
        // A message with neither field gets an empty object as its body.
        call.body = nlohmann::json::object();
    }
    call.webview = webview;
    // The answer channel is created before the permission check, so a denied call is rejected
    // rather than left hanging.
    call.answer = std::make_shared<AnswerChannel>(std::move(responder));
    call.app = core_;
    // Kept apart because call is moved into the dispatcher below, yet "not found" may still need
    // to be sent.
    auto answer = call.answer;

    auto admitted = core_->context.authority->check(call.name, classify_caller(*webview));
    if (!admitted) {
        answer->settle(false, admitted.error().message);
        return;
    }
    call.acl = std::move(*admitted);

    std::string name = call.name;
    bool handled = false;
    if (name.starts_with("plugin:")) {
        auto bar = name.find('|');
        if (bar != std::string::npos)
            if (Service* service = service_by_name(name.substr(7, bar - 7))) handled = service->handle_command(call);
    } else {
        handled = core_->dispatcher(std::move(call));
    }
    // AnswerChannel settles once, so if a handler has already answered, this late rejection has no
    // effect.
    if (!handled) answer->settle(false, not_found_text(name));
}

std::string bridge_script(const std::string& key, const std::string& window_label,
                          const std::string& webview_label) {
    // Values are embedded as JSON string literals, so quotes and control characters in the key or
    // labels are escaped.
    auto quoted = [](const std::string& text) { return nlohmann::json(text).dump(); };
    // The script does nothing without a message handler named "trellis". Binary arguments are
    // converted 0x8000 bytes at a time, which keeps each fromCharCode.apply call to a bounded
    // number of arguments. A reply that is not a JSON string rejects with "no answer".
    return "(function () {\n"
           "  'use strict';\n"
           "  var handlers = window.webkit && window.webkit.messageHandlers;\n"
           "  var channel = handlers && handlers.trellis;\n"
           "  if (!channel) return;\n"
           "  var key = " + quoted(key) + ";\n"
           "  var stringify = JSON.stringify, parse = JSON.parse;\n"
           "  function toBase64(bytes) {\n"
           "    var text = '';\n"
           "    for (var i = 0; i < bytes.length; i += 0x8000)\n"
           "      text += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));\n"
           "    return btoa(text);\n"
           "  }\n"
           "  function invoke(cmd, args) {\n"
           "    var message = { key: key, cmd: String(cmd) };\n"
           "    if (args instanceof ArrayBuffer) args = new Uint8Array(args);\n"
           "    if (ArrayBuffer.isView(args))\n"
           "      message.bytes = toBase64(new Uint8Array(args.buffer, args.byteOffset, args.byteLength));\n"
           "    else\n"
           "      message.args = args === undefined ? {} : args;\n"
           "    var text;\n"
           "    try { text = stringify(message); } catch (e) { return Promise.reject(e); }\n"
           "    return channel.postMessage(text).then(function (reply) {\n"
           "      var answer = typeof reply === 'string' ? parse(reply) : undefined;\n"
           "      if (answer && answer.ok) return answer.value;\n"
           "      throw answer ? answer.error : 'no answer';\n"
           "    });\n"
           "  }\n"
           "  Object.defineProperty(window, '__TRELLIS__', {\n"
           "    value: Object.freeze({ invoke: invoke, windowLabel: " + quoted(window_label) +
           ", webviewLabel: " + quoted(webview_label) + " }),\n"
           "    writable: false, configurable: false, enumerable: false\n"
           "  });\n"
           "})();\n";
}

}  // namespace trellis
