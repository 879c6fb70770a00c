// The command bridge on the real web view under a page that abuses it: a
// flood of calls, huge arguments, hostile messages without the key. Every
// call settles, nothing crashes, and the bridge answers afterwards.
#include <gtest/gtest.h>

#include "backend_harness.hpp"

namespace trellis_gtk_test {
namespace {

// 10 shifted left by 20 is 10 × 1048576 = 10485760 characters or bytes.
constexpr std::size_t kHuge = 10u << 20;

// A single ping used after each case; "ok pong" shows the bridge still answers after the abuse.
const char* kInvoke = R"(
  try { return 'ok ' + await window.__TRELLIS__.invoke('ping', { n: 1 }); }
  catch (error) { return 'error ' + error; })";

struct Calls {
    // Counts only ping calls that reach the dispatcher; measure calls are not counted.
    int pings = 0;
};

// `ping` answers "pong"; `measure` answers the size of the text or bytes it got.
AppOptions options(Calls& calls) {
    AppOptions result;
    result.commands = {"ping", "measure"};
    // Returning false hands unknown names back as unhandled.
    result.dispatcher = [&calls](trellis::CommandCall call) {
        if (call.name == "ping") {
            ++calls.pings;
            trellis::resolve_with_text(call, "pong");
            return true;
        }
        if (call.name != "measure") return false;
        std::size_t size = 0;
        // A typed array arrives as bytes and anything else arrives as JSON. Only a string "text"
        // field is measured; every other shape measures 0.
        if (auto* bytes = std::get_if<std::vector<std::uint8_t>>(&call.body)) {
            size = bytes->size();
        } else {
            const auto& args = std::get<nlohmann::json>(call.body);
            if (args.is_object() && args.contains("text") && args["text"].is_string())
                size = args["text"].get_ref<const std::string&>().size();
        }
        // Settling with the size resolves the call with a number, for example 10485760, which the
        // script turns into "size 10485760".
        call.answer->settle(true, size);
        return true;
    };
    return result;
}

// Runs `body` on a granted page of the service.
void on_granted_page(Calls& calls, const std::function<void()>& body) {
    // Each use gets its own service and app. The grant allows both commands for this service's
    // origin only.
    Service site("127.0.0.1", [](const Request&) { return html("<p>page</p>"); });
    run_app(options(calls), [&](trellis::AppHandle& app) {
        app.add_site_grant(grant_for({site.origin()}, {"allow-ping", "allow-measure"}));
        ASSERT_TRUE(app.build_window(main_window(url(site.url("/page")))));
        ASSERT_TRUE(spin_until([&] { return page_address() == site.url("/page"); }));
        body();
    });
}

TEST(BridgeLoad, AFloodOfCallsAllSettleAndTheBridgeStillAnswers) {
    Calls calls;
    JsResult flood;
    std::string after;
    on_granted_page(calls, [&] {
        // 20000 granted pings, 2000 calls to an unknown command, and 2000 posts carrying a key
        // other than the run's. allSettled waits for all 24000 without stopping at the first
        // rejection. Keyless posts must fulfil with undefined, which is the engine's reply when
        // the host answers nothing.
        flood = js(R"(
            const granted = [], refused = [], keyless = [];
            for (let i = 0; i < 20000; ++i) granted.push(window.__TRELLIS__.invoke('ping', { n: i }));
            for (let i = 0; i < 2000; ++i) refused.push(window.__TRELLIS__.invoke('nothing', { n: i }));
            for (let i = 0; i < 2000; ++i)
              keyless.push(window.webkit.messageHandlers.trellis.postMessage({ key: 'f00d', cmd: 'ping', args: {} }));
            const count = async (list, good) => (await Promise.allSettled(list)).filter(good).length;
            return {
              pong: await count(granted, e => e.status === 'fulfilled' && e.value === 'pong'),
              refused: await count(refused, e => e.status === 'rejected' && e.reason === 'Command nothing not allowed by ACL'),
              unanswered: await count(keyless, e => e.status === 'fulfilled' && e.value === undefined),
            };)",
                   120000);
        after = js(kInvoke).value.get<std::string>();
    });
    ASSERT_TRUE(flood.ok) << flood.error;
    EXPECT_EQ(flood.value, json({{"pong", 20000}, {"refused", 2000}, {"unanswered", 2000}}));
    // The calls without the key never reached the dispatcher.
    EXPECT_EQ(calls.pings, 20001);
    EXPECT_EQ(after, "ok pong");
}

TEST(BridgeLoad, HugeArgumentsAreTakenWholeOrRefusedAndTheBridgeGoesOn) {
    const struct {
        const char* what;
        const char* args;
    } cases[] = {
        {"text", "{ text: 'x'.repeat(SIZE) }"},
        {"bytes", "new Uint8Array(SIZE).fill(7)"},
    };
    Calls calls;
    on_granted_page(calls, [&] {
        for (const auto& [what, args] : cases) {
            // Text arguments check the JSON path; the Uint8Array checks the bytes path.
            std::string call = args;
            // Replaces the 4 characters of "SIZE" with "10485760".
            call.replace(call.find("SIZE"), 4, std::to_string(kHuge));
            const JsResult outcome = js("try { return 'size ' + await window.__TRELLIS__.invoke('measure', " + call +
                                            "); } catch (error) { return 'error ' + error; }",
                                        60000);
            ASSERT_TRUE(outcome.ok && outcome.value.is_string()) << what << ": " << outcome.error;
            const std::string answer = outcome.value.get<std::string>();
            // Either the whole size arrives or the call is refused; a partial size fails.
            EXPECT_TRUE(answer == "size " + std::to_string(kHuge) || answer.starts_with("error "))
                << what << ": " << answer.substr(0, 200);
            EXPECT_EQ(js(kInvoke).value, "ok pong") << what;
        }
    });
    // One liveness ping per case, two in all.
    EXPECT_EQ(calls.pings, 2);
}

TEST(BridgeLoad, HostileMessagesWithoutTheKeyGetNothingAndHarmNothing) {
    // What any document may post straight to the handler.
    const struct {
        const char* what;
        const char* message;
    } cases[] = {
        {"deeply nested text", "'['.repeat(1000000) + ']'.repeat(1000000)"},
        // Deeper values the engine drops before they reach the host.
        {"deeply nested value", "(() => { let v = []; for (let i = 0; i < 20000; ++i) v = [v]; return v; })()"},
        {"huge text", "JSON.stringify({ cmd: 'ping', args: { text: 'x'.repeat(10 << 20) } })"},
        {"huge value", "({ cmd: 'ping', args: { text: 'x'.repeat(10 << 20) } })"},
        {"text that is no JSON", "'{\"key\": '"},
        {"a number", "7"},
        {"null", "null"},
    };
    Calls calls;
    on_granted_page(calls, [&] {
        for (const auto& [what, message] : cases) {
            const JsResult outcome =
                js(std::string("try { const answer = await window.webkit.messageHandlers.trellis.postMessage(") +
                       message + "); return answer === undefined ? 'undefined' : 'answered ' + answer; }"
                                 " catch (error) { return 'thrown'; }",
                   60000);
            ASSERT_TRUE(outcome.ok) << what << ": " << outcome.error;
            // Each message must end in undefined or a thrown error, never in an answer.
            EXPECT_TRUE(outcome.value == "undefined" || outcome.value == "thrown") << what << ": " << outcome.value;
            EXPECT_EQ(js(kInvoke).value, "ok pong") << what;
        }
    });
    // Only the keyed calls in between reached the dispatcher.
    EXPECT_EQ(calls.pings, static_cast<int>(std::size(cases)));
}

}  // namespace
}  // namespace trellis_gtk_test
