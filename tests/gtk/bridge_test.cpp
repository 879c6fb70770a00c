// The command bridge on the real web view: calls are judged by the document
// the window shows, and calls without the run's key get no answer.
#include <gtest/gtest.h>

#include "backend_harness.hpp"

namespace trellis_gtk_test {
namespace {

// /with-frame embeds the escaped src query in an iframe, /framed relays a keyless call, and /slow
// holds its answer for 2000 ms.
Response page(const Request& request) {
    const std::string path = request.target.substr(0, request.target.find('?'));
    // Escaping keeps a quote in the query from ending the src attribute.
    if (path == "/with-frame")
        return html("<iframe id=f src=\"" + escaped(query_value(request.target, "src")) + "\"></iframe>");
    if (path == "/framed")
        // Relays a call of its own, made without the key, and its outcome.
        return html(R"(<script>
          window.addEventListener('message', async () => {
            let outcome;
            try {
              outcome = await window.webkit.messageHandlers.trellis.postMessage({ cmd: 'ping', args: {} });
              if (outcome === undefined) outcome = 'undefined';
            } catch (error) { outcome = 'error ' + error; }
            parent.postMessage(outcome, '*');
          });</script>)");
    if (path == "/slow") {
        Response response = html("<p>slow</p>");
        // The delay keeps the navigation pending long enough for the old page to make a call.
        response.delay_ms = 2000;
        return response;
    }
    return html("<p>" + path + "</p>");
}

// The built-in page has no site grant, yet its ping is expected to succeed.
constexpr const char* kLocalPage = "<!doctype html><title>local</title><p>built in</p>";

// Calls `ping` through the page's bridge; the answer or the error as text.
const char* kInvoke = R"(
  try { return 'ok ' + await window.__TRELLIS__.invoke('ping', { n: 1 }); }
  catch (error) { return 'error ' + error; })";

struct Calls {
    // Counts every call that reaches the dispatcher, including names it then refuses.
    int dispatched = 0;
};

AppOptions options(Calls& calls) {
    AppOptions result;
    result.assets = {{"/index.html", kLocalPage}};
    result.dispatcher = [&calls](trellis::CommandCall call) {
        ++calls.dispatched;
        // "nothing" is refused by the ACL before it gets here, so it never adds to the count.
        if (call.name != "ping") return false;
        trellis::resolve_with_text(call, "pong");
        return true;
    };
    return result;
}

// The same script runs under the built-in page, then the granted origin, then an ungranted one.
// The outcome follows whichever document is shown.
TEST(Bridge, CallsAreJudgedByTheDocumentShown) {
    Service a("127.0.0.1", page), b("127.0.0.2", page);
    Calls calls;
    std::string local, granted, other, missing;
    run_app(options(calls), [&](trellis::AppHandle& app) {
        app.add_site_grant(grant_for({a.origin()}, {"allow-ping"}));
        ASSERT_TRUE(app.build_window(main_window(trellis::AppPage{"index.html"})));
        auto window = app.window_by_label("main");
        ASSERT_TRUE(spin_until([] { return page_address() == "trellis://trellis.invalid/index.html"; }));
        local = js(kInvoke).value.get<std::string>();

        ASSERT_TRUE(trellis::navigate_window(*window, url(a.url("/page"))));
        ASSERT_TRUE(spin_until([&] { return page_address() == a.url("/page"); }));
        granted = js(kInvoke).value.get<std::string>();
        missing = js(R"(try { return 'ok ' + await window.__TRELLIS__.invoke('nothing'); }
                         catch (error) { return 'error ' + error; })")
                      .value.get<std::string>();

        ASSERT_TRUE(trellis::navigate_window(*window, url(b.url("/page"))));
        ASSERT_TRUE(spin_until([&] { return page_address() == b.url("/page"); }));
        other = js(kInvoke).value.get<std::string>();
    });
    EXPECT_EQ(local, "ok pong");
    EXPECT_EQ(granted, "ok pong");
    EXPECT_EQ(missing, "error Command nothing not allowed by ACL");
    EXPECT_EQ(other, "error Command ping not allowed by ACL");
    // Two calls reached the dispatcher: the local one and the granted one. Refused calls never
    // reach it.
    EXPECT_EQ(calls.dispatched, 2);
}

TEST(Bridge, CallsWithoutTheKeyAreDroppedUnanswered) {
    Service a("127.0.0.1", page), b("127.0.0.2", page);
    Calls calls;
    json without_key, wrong_key, from_frame;
    std::string after;
    run_app(options(calls), [&](trellis::AppHandle& app) {
        app.add_site_grant(grant_for({a.origin(), b.origin()}, {"allow-ping"}));
        // The frame address is encoded so its own ':' and '/' characters survive inside the query.
        const std::string start = a.url("/with-frame?src=" + encoded(b.url("/framed")));
        ASSERT_TRUE(app.build_window(main_window(url(start))));
        // The pause after both conditions gives the frame's script time to add its message
        // listener.
        ASSERT_TRUE(spin_until([&] { return page_address() == start && b.saw("/framed"); }));
        spin_for(300);
        auto post = [](const std::string& target, const std::string& message) {
            // What the page gets back: the engine's own reply when the host
            // answers nothing.
            return js("const answer = await " + target + ".webkit.messageHandlers.trellis.postMessage(" + message +
                      "); return answer === undefined ? 'undefined' : answer;")
                .value;
        };
        without_key = post("window", "{ cmd: 'ping', args: {} }");
        wrong_key = post("window", "{ key: 'f00d', cmd: 'ping', args: {} }");
        // The frame of another site reaches the handler too, but has no key.
        from_frame = js(R"(
            return await new Promise(resolve => {
              const frame = document.getElementById('f').contentWindow;
              window.addEventListener('message', e => resolve(e.data));
              frame.postMessage('call', '*');
            });)")
                         .value;
        after = js(kInvoke).value.get<std::string>();
    });
    EXPECT_EQ(without_key, "undefined");
    EXPECT_EQ(wrong_key, "undefined");
    // Both sites are granted, so only the missing key keeps these calls from being dispatched.
    EXPECT_EQ(calls.dispatched, 1);  // only the keyed call
    EXPECT_EQ(from_frame, "undefined");
    EXPECT_EQ(after, "ok pong");
}

TEST(Bridge, APendingLoadLendsTheShownPageNoRights) {
    Service a("127.0.0.1", page), b("127.0.0.2", page);
    Calls calls;
    std::string during, after;
    run_app(options(calls), [&](trellis::AppHandle& app) {
        app.add_site_grant(grant_for({a.origin()}, {"allow-ping"}));
        ASSERT_TRUE(app.build_window(main_window(url(b.url("/page")))));
        ASSERT_TRUE(spin_until([&] { return page_address() == b.url("/page"); }));
        // While the granted site is still loading, the other site's page is
        // what the window shows, and its calls are its own.
        ASSERT_TRUE(trellis::navigate_window(*app.window_by_label("main"), url(a.url("/slow"))));
        // The request for /slow has reached the server, but the 2000 ms delay keeps b's page shown
        // while the call is made.
        ASSERT_TRUE(spin_until([&] { return a.saw("/slow"); }));
        during = js(kInvoke).value.get<std::string>();
        ASSERT_TRUE(spin_until([&] { return page_address() == a.url("/slow"); }));
        after = js(kInvoke).value.get<std::string>();
    });
    EXPECT_EQ(during, "error Command ping not allowed by ACL");
    EXPECT_EQ(after, "ok pong");
}

// Text cut by UTF-16 code units holds lone surrogates, in names, keys and
// values alike; the call still arrives, each one read as U+FFFD.
TEST(Bridge, LoneSurrogatesArriveAsReplacementCharacters) {
    Service a("127.0.0.1", page);
    std::vector<std::pair<std::string, json>> received;
    AppOptions settings;
    // The body is read as JSON, since every call in this test passes an object or nothing.
    settings.dispatcher = [&received](trellis::CommandCall call) {
        received.emplace_back(call.name, std::get<json>(call.body));
        trellis::resolve_with_text(call, "pong");
        return true;
    };
    std::string cut, named, posted;
    run_app(std::move(settings), [&](trellis::AppHandle& app) {
        app.add_site_grant(grant_for({a.origin()}, {"allow-ping"}));
        ASSERT_TRUE(app.build_window(main_window(url(a.url("/page")))));
        ASSERT_TRUE(spin_until([&] { return page_address() == a.url("/page"); }));
        // slice(0, 6) keeps "pair " plus the first half of the pair. The body and key hold a
        // single lone surrogate each, and the array value holds two. 'written' is the six
        // characters of an escape as plain text, which must arrive unchanged.
        cut = js(R"(
            try {
              return 'ok ' + await window.__TRELLIS__.invoke('ping', {
                title: 'pair \u{1F600}'.slice(0, 6), body: 'x\uDE00y', ['k\uD800']: ['\uDBFF\uD800'],
                whole: '\u{1F600}', written: '\\uD83D' });
            } catch (error) { return 'error ' + error; })")
                  .value.get<std::string>();
        // The name arrives as "ping" plus U+FFFD, which no grant allows, so the call is refused
        // before dispatch.
        named = js(R"(try { return 'ok ' + await window.__TRELLIS__.invoke('ping\uDBFF'); }
                      catch (error) { return 'error ' + error; })")
                    .value.get<std::string>();
        // Posted straight to the handler as a value rather than as text.
        posted = js("const answer = await window.webkit.messageHandlers.trellis.postMessage({ key: " +
                    json(app.bridge_key()).dump() + ", cmd: 'ping', args: { t: 'a\\uD800b' } });"
                    "return answer === undefined ? 'undefined' : JSON.parse(answer).value;")
                     .value.get<std::string>();
    });
    EXPECT_EQ(cut, "ok pong");
    EXPECT_EQ(named, "error Command ping\uFFFD not allowed by ACL");
    EXPECT_EQ(posted, "pong");
    // Two calls were dispatched: the cut one and the posted one. The one with the broken name was
    // refused earlier.
    ASSERT_EQ(received.size(), 2u);
    EXPECT_EQ(received[0].first, "ping");
    EXPECT_EQ(received[0].second, json({{"title", "pair \uFFFD"},
                                        {"body", "x\uFFFDy"},
                                        {"k\uFFFD", json::array({"\uFFFD\uFFFD"})},
                                        {"whole", "\U0001F600"},
                                        {"written", "\\uD83D"}}));
    EXPECT_EQ(received[1].second, json({{"t", "a\uFFFDb"}}));
}

// A page that floods the bridge and then leaves: the calls still waiting
// when the next document commits are the old document's, whichever way.
TEST(Bridge, WaitingCallsBelongToTheDocumentThatMadeThem) {
    Service a("127.0.0.1", page), b("127.0.0.2", page);
    // 3000 calls are queued before the page leaves on a zero-delay timeout, so many are still
    // waiting when the next document commits.
    constexpr int kCalls = 3000;
    struct Round {
        std::string from, to;
        int dispatched;
    };
    // Going from ungranted b to a dispatches 0, so no waiting call gains a's grant. Going from a
    // to b dispatches all 3000, each judged as a's.
    const Round rounds[] = {{b.url("/page"), a.url("/page"), 0}, {a.url("/page"), b.url("/page"), kCalls}};
    for (const Round& round : rounds) {
        Calls calls;
        run_app(options(calls), [&](trellis::AppHandle& app) {
            app.add_site_grant(grant_for({a.origin()}, {"allow-ping"}));
            ASSERT_TRUE(app.build_window(main_window(url(round.from))));
            ASSERT_TRUE(spin_until([&] { return page_address() == round.from; }));
            // Each rejection is caught, so the calls dropped when the page leaves raise nothing
            // unhandled. The script returns before the navigation starts.
            js("for (let i = 0; i < " + std::to_string(kCalls) +
               "; i++) window.__TRELLIS__.invoke('ping').catch(() => {});"
               "setTimeout(() => { location.href = " + nlohmann::json(round.to).dump() + "; }, 0);"
               "return 'sent';");
            ASSERT_TRUE(spin_until([&] { return page_address() == round.to; }));
            // The pause lets the waiting calls drain before the run ends and the count is read.
            spin_for(300);
        });
        EXPECT_EQ(calls.dispatched, round.dispatched) << "from " << round.from;
    }
}

}  // namespace
}  // namespace trellis_gtk_test
