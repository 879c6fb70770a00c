// The page notification interface in a real web view: the scripts of the
// window "main" in their order, a stand-in host bridge, pages of two origins.
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "page_script_host.hpp"

namespace {

using kovel_gtk_test::HostAnswer;
using kovel_gtk_test::PageHost;
using kovel_gtk_test::PageServer;
using nlohmann::json;

constexpr const char* kKey = "kovel.desktop.notifications";

// Created on first use and never destroyed, so both listening origins stay the same for every test
// in the binary and outlive each test's PageHost.
PageServer& server() {
    static PageServer* shared = new PageServer();
    return *shared;
}

// Each test gets its own PageHost and so its own ephemeral profile, which means localStorage
// starts empty in every test.
class PageScript : public ::testing::Test {
protected:
    // Runs once before the suite; GTK must be initialised before any web view or offscreen window
    // is built.
    static void SetUpTestSuite() { gtk_init(nullptr, nullptr); }
    // Every test starts on origin 0 at /app, where the page's first script has already recorded
    // window.__first.
    void SetUp() override { ASSERT_TRUE(host.load(server().origin(0) + "/app")); }
    // Runs after every test, so a test that triggers any other command through the page fails here
    // even if its own expectations passed.
    void TearDown() override {
        // The service's own commands never come from the window's documents.
        for (const auto& [cmd, args] : host.calls)
            EXPECT_TRUE(cmd == "notify" || cmd == "notification_permission") << cmd;
    }
    // On failure the expectation is recorded but the test goes on with the default JsResult value,
    // which is a JSON null.
    json js(const std::string& body) {
        auto result = host.js(body);
        EXPECT_TRUE(result.ok) << result.error << "\n" << body;
        return result.value;
    }
    // This is the inverse of js(): it expects the page code to throw and hands back the error
    // text.
    std::string js_error(const std::string& body) {
        auto result = host.js(body);
        EXPECT_FALSE(result.ok) << body;
        return result.error;
    }
    // Lets calls in flight reach the host.
    void settle() { js("await new Promise(function (r) { setTimeout(r, 100); }); return null;"); }
    // Keeps the arrival order of host.calls, so index i matches the i-th construction in the page.
    std::vector<json> notify_calls() {
        std::vector<json> found;
        for (const auto& [cmd, args] : host.calls)
            if (cmd == "notify") found.push_back(args);
        return found;
    }

    PageHost host;
};

// __first shows the notification script had installed KovelNotification before the page's own
// script ran. Granting stores the answer under the storage key and reports it to both the callback
// and the promise.
TEST_F(PageScript, FreshProfileReadsDefaultThenGrantedAfterARequest) {
    EXPECT_EQ(js("return window.__first;"),
              (json{{"name", "KovelNotification"}, {"desktop", true}, {"permission", "default"}}));
    EXPECT_EQ(js("return Notification.permission;"), "default");
    EXPECT_EQ(js("var seen = [];"
                 "var answer = await Notification.requestPermission(function (a) { seen.push(a); });"
                 "return [answer, seen, Notification.permission, localStorage.getItem('kovel.desktop.notifications')];"),
              json::parse(R"(["granted", ["granted"], "granted", "granted"])"));
    // A single host call means a request makes no extra round trips. The empty object comes from
    // the bridge turning the undefined arguments value into {}.
    ASSERT_EQ(host.calls.size(), 1u);
    EXPECT_EQ(host.calls[0], std::make_pair(std::string("notification_permission"), json::object()));
    // The wrapper passes the name and an absent arguments value on unchanged.
    EXPECT_EQ(js("return window.__invoked;"),
              json::parse(R"([{"cmd": "notification_permission", "argc": 2, "args": "<undefined>"}])"));
}

// The stored 'granted' is set first so that the 'denied' read afterwards proves the failure
// overwrote the entry. The empty __rejections shows the failure is absorbed rather than left as an
// unhandled rejection.
TEST_F(PageScript, ARequestThatFailsInAnyWayIsADenial) {
    struct Case {
        const char* what;
        std::optional<HostAnswer> answer;  // none: refused as not allowed
    };
    const std::vector<Case> cases = {{"host error", HostAnswer{false, "boom"}}, {"refused", std::nullopt}};
    for (const auto& c : cases) {
        // Removing the entry makes on_message reply with its "not allowed by ACL" error, so this
        // case covers both refusal paths.
        if (c.answer)
            host.answers["notification_permission"] = *c.answer;
        else
            host.answers.erase("notification_permission");
        EXPECT_EQ(js("localStorage.setItem('kovel.desktop.notifications', 'granted');"
                     "var seen = [];"
                     "var answer = await Notification.requestPermission(function (a) { seen.push(a); });"
                     "return [answer, seen, Notification.permission, window.__rejections];"),
                  json::parse(R"(["denied", ["denied"], "denied", []])"))
            << c.what;
    }
}

// A plain TEST with no fixture, so it initialises GTK itself and builds a host without
// window.__TRELLIS__. The request resolves to 'denied', construction throws a TypeError, and the
// host sees no call at all.
TEST(PageScriptWithoutBridge, RequestIsDeniedAndConstructionFails) {
    gtk_init(nullptr, nullptr);
    PageHost host(false);
    ASSERT_TRUE(host.load(server().origin(0) + "/app"));
    auto answer = host.js("return [await Notification.requestPermission(), Notification.permission];");
    ASSERT_TRUE(answer.ok) << answer.error;
    EXPECT_EQ(answer.value, json::parse(R"(["denied", "denied"])"));
    auto made = host.js("try { new Notification('T'); return 'made'; } catch (e) { return e.name; }");
    ASSERT_TRUE(made.ok) << made.error;
    EXPECT_EQ(made.value, "TypeError");
    EXPECT_TRUE(host.calls.empty());
}

// Any non-empty stored string is returned as it is, even one that is not a permission word, while
// an empty or missing entry reads 'default'. So the getter consults storage on every read instead
// of caching.
TEST_F(PageScript, StoredEntryIsReadAtEveryAccessAndRequestsAskAgain) {
    EXPECT_EQ(js("var seen = [];"
                 "localStorage.setItem('kovel.desktop.notifications', 'something else');"
                 "seen.push(Notification.permission);"
                 "localStorage.setItem('kovel.desktop.notifications', '');"
                 "seen.push(Notification.permission);"
                 "localStorage.setItem('kovel.desktop.notifications', 'granted');"
                 "seen.push(Notification.permission);"
                 "localStorage.removeItem('kovel.desktop.notifications');"
                 "seen.push(Notification.permission);"
                 "return seen;"),
              json::parse(R"(["something else", "default", "granted", "default"])"));
    js("localStorage.setItem('kovel.desktop.notifications', 'granted');"
       "await Notification.requestPermission(); await Notification.requestPermission(); return null;");
    // Both requests reached the host although 'granted' was already stored, so a stored grant
    // never short-circuits a request.
    EXPECT_EQ(host.calls.size(), 2u);
}

// The callback is called with exactly one argument. Its run is queued before the promise's
// then-handlers, and the extra 'await null' lets those handlers run before the order is returned.
TEST_F(PageScript, CallbackRulesOfRequestPermission) {
    // Anything but a function is ignored; the promise still carries the answer.
    EXPECT_EQ(js("var answers = [];"
                 "for (const cb of ['text', {}, undefined, null, 5]) answers.push(await Notification.requestPermission(cb));"
                 "return answers;"),
              json::parse(R"(["granted", "granted", "granted", "granted", "granted"])"));
    // The callback runs once, before the promise is fulfilled.
    EXPECT_EQ(js("var order = [];"
                 "var p = Notification.requestPermission(function (a) { order.push('callback ' + a + ' ' + arguments.length); });"
                 "var isPromise = p instanceof Promise;"
                 "p.then(function (a) { order.push('promise ' + a); });"
                 "await p; await null;"
                 "return [isPromise, order];"),
              json::parse(R"([true, ["callback granted 1", "promise granted"]])"));
    // A throwing callback rejects the promise; the answer is stored already.
    host.answers["notification_permission"] = {true, "granted-by-test"};
    // The table value 'granted-by-test' appears in storage even though the callback threw. This
    // shows the write happens before the callback and the value is stored as the host sent it.
    EXPECT_EQ(js("try { await Notification.requestPermission(function () { throw new Error('from callback'); }); return 'fulfilled'; }"
                 "catch (e) { return [e.message, localStorage.getItem('kovel.desktop.notifications')]; }"),
              json::parse(R"(["from callback", "granted-by-test"])"));
}

// Falsy bodies such as 0, false, NaN, null and '' become the empty string, while truthy bodies
// keep their type; {body: 42} stores the number 42 but sends "42". The title keeps its raw value
// and is sent as String(title), so null is sent as "null". Options other than body and tag are not
// kept as own properties.
TEST_F(PageScript, ConstructionStoresFieldsAndSendsTitleAndBodyAsText) {
    // Each entry: what the object holds ("type:text"), then what is sent.
    struct Case {
        const char* expression;
        std::vector<std::string> fields;  // title, body, tag, onclick
        std::string sent_title, sent_body;
    };
    const std::vector<Case> cases = {
        {"new Notification('T')", {"string:T", "string:", "undefined:undefined", "object:null"}, "T", ""},
        {"new Notification('T', {})", {"string:T", "string:", "undefined:undefined", "object:null"}, "T", ""},
        {"new Notification('T', {body: 0})", {"string:T", "string:", "undefined:undefined", "object:null"}, "T", ""},
        {"new Notification('T', {body: false})", {"string:T", "string:", "undefined:undefined", "object:null"}, "T", ""},
        {"new Notification('T', {body: NaN})", {"string:T", "string:", "undefined:undefined", "object:null"}, "T", ""},
        {"new Notification('T', {body: null})", {"string:T", "string:", "undefined:undefined", "object:null"}, "T", ""},
        {"new Notification('T', {body: ''})", {"string:T", "string:", "undefined:undefined", "object:null"}, "T", ""},
        {"new Notification('T', {body: '0'})", {"string:T", "string:0", "undefined:undefined", "object:null"}, "T", "0"},
        {"new Notification('T', {body: 42})", {"string:T", "number:42", "undefined:undefined", "object:null"}, "T", "42"},
        {"new Notification('T', {body: -1.5})", {"string:T", "number:-1.5", "undefined:undefined", "object:null"}, "T", "-1.5"},
        {"new Notification(null, {body: 'b'})", {"object:null", "string:b", "undefined:undefined", "object:null"}, "null", "b"},
        {"new Notification()", {"undefined:undefined", "string:", "undefined:undefined", "object:null"}, "undefined", ""},
        {"new Notification(7)", {"number:7", "string:", "undefined:undefined", "object:null"}, "7", ""},
        {"new Notification(' <b>&\"x\"\\n', {body: '<i>&amp;</i>', tag: 'k', icon: 'i.png', data: 1, silent: false})",
         {"string: <b>&\"x\"\n", "string:<i>&amp;</i>", "string:k", "object:null"}, " <b>&\"x\"\n", "<i>&amp;</i>"},
    };
    for (const auto& c : cases) {
        auto fields = js(std::string("var n = ") + c.expression + ";"
                         "function d(v) { return typeof v + ':' + String(v); }"
                         "return [Object.keys(n), d(n.title), d(n.body), d(n.tag), d(n.onclick)];");
        // The first element is the own-key list, which must be exactly title, body, tag and
        // onclick in that order for every case.
        json expected = json::array({json::array({"title", "body", "tag", "onclick"})});
        for (const auto& field : c.fields) expected.push_back(field);
        EXPECT_EQ(fields, expected) << c.expression;
    }
    // Waits until the notify messages have arrived. One call per case, in order, shows that each
    // construction sends exactly one notify.
    settle();
    auto sent = notify_calls();
    ASSERT_EQ(sent.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i)
        EXPECT_EQ(sent[i], (json{{"title", cases[i].sent_title}, {"body", cases[i].sent_body}})) << cases[i].expression;
}

// Construction does not consult the permission: a page with no entry and one with a stored
// 'denied' both reach the host.
TEST_F(PageScript, NotifyIsSentWhateverThePermissionReads) {
    js("new Notification('no entry');"
       "localStorage.setItem('kovel.desktop.notifications', 'denied');"
       "new Notification('denied'); return null;");
    settle();
    auto sent = notify_calls();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0]["title"], "no entry");
    EXPECT_EQ(sent[1]["title"], "denied");
}

// A null options value, a call without new, and a throwing toString on the title or body all abort
// construction with that error's own name. The empty call list after settle() shows nothing is
// sent once conversion fails.
TEST_F(PageScript, FailedConstructionsSendNothing) {
    const std::vector<std::pair<const char*, const char*>> cases = {
        {"new Notification('T', null)", "TypeError"},
        {"Notification('T')", "TypeError"},
        {"new Notification({ toString: function () { throw new RangeError('title'); } })", "RangeError"},
        {"new Notification('T', { body: { toString: function () { throw new SyntaxError('body'); } } })", "SyntaxError"},
    };
    for (const auto& [expression, error] : cases)
        EXPECT_EQ(js(std::string("try { ") + expression + "; return 'made'; } catch (e) { return e.name; }"), error)
            << expression;
    settle();
    EXPECT_TRUE(host.calls.empty());
}

// The loop covers both a refused command and an error answer. In each case the object is still
// returned and no unhandled rejection or error event shows up within 100 ms.
TEST_F(PageScript, AFailingNotifyRaisesNothingInThePage) {
    for (bool refused : {true, false}) {
        if (refused)
            host.answers.erase("notify");
        else
            host.answers["notify"] = {false, "display failed"};
        EXPECT_EQ(js("var before = window.__rejections.length;"
                     "var n = new Notification('T', {body: 'B'});"
                     "await new Promise(function (r) { setTimeout(r, 100); });"
                     "return [n instanceof Notification, window.__rejections.length - before];"),
                  json::parse("[true, 0]"))
            << refused;
    }
    // One notify per loop pass still reached the host, so the failures were answers to sent calls.
    EXPECT_EQ(notify_calls().size(), 2u);
}

// close, addEventListener and removeEventListener accept any arguments, return undefined and never
// call listeners. The prototype check shows the chain is instance, Notification.prototype, then
// Object.prototype.
TEST_F(PageScript, MethodsDoNothing) {
    EXPECT_EQ(js("var n = new Notification('T'); var called = 0;"
                 "var listener = function () { called++; };"
                 "var results = [n.close(), n.addEventListener('click', listener), n.addEventListener('close', listener),"
                 "               n.removeEventListener('click', listener), n.close(1, 2, 3)];"
                 "await new Promise(function (r) { setTimeout(r, 50); });"
                 "return [results.map(function (v) { return typeof v; }), called, n.onclick,"
                 "        Object.keys(n), Object.getPrototypeOf(Object.getPrototypeOf(n)) === Object.prototype];"),
              json::parse(R"([["undefined", "undefined", "undefined", "undefined", "undefined"], 0, null,
                             ["title", "body", "tag", "onclick"], true])"));
}

// permission is an accessor with a getter and no setter. Assigning to it throws a TypeError in
// strict code and is silently ignored in sloppy code, so the value still reads 'default'.
TEST_F(PageScript, PermissionCannotBeAssignedNotEvenByTheServiceScriptLater) {
    EXPECT_EQ(js("'use strict';"
                 "try { Notification.permission = 'granted'; return 'assigned'; } catch (e) { return e.name; }"),
              "TypeError");
    EXPECT_EQ(js("return Function(\"Notification.permission = 'granted'; return Notification.permission;\")();"),
              "default");
    // Long after the service's own deferred permission write.
    EXPECT_EQ(js("await new Promise(function (r) { setTimeout(r, 100); });"
                 "var d = Object.getOwnPropertyDescriptor(Notification, 'permission');"
                 "return [Notification.permission, typeof d.get, typeof d.set, Notification.name,"
                 "        Notification.requestPermission.length];"),
              json::parse(R"(["default", "function", "undefined", "KovelNotification", 1])"));
}

// Notification stays writable and configurable but is not enumerable, and __KOVEL_DESKTOP__ is
// true with every flag set. None of the script's internal names leak onto window.
TEST_F(PageScript, WindowPropertiesAndNothingElse) {
    EXPECT_EQ(js("var n = Object.getOwnPropertyDescriptor(window, 'Notification');"
                 "var d = Object.getOwnPropertyDescriptor(window, '__KOVEL_DESKTOP__');"
                 "return [n.value.name, n.writable, n.configurable, n.enumerable,"
                 "        d.value, d.writable, d.enumerable, d.configurable,"
                 "        ['KovelNotification', 'STORAGE_KEY', 'callHost'].filter(function (k) { return k in window; })];"),
              json::parse(R"(["KovelNotification", true, true, false, true, true, true, true, []])"));
}

// The grant on origin 0 is invisible to origin 1, which has no entry. Returning to origin 0 on
// another path finds it at document start, so entries are kept per origin.
TEST_F(PageScript, EachOriginHasItsOwnEntry) {
    EXPECT_EQ(js("return await Notification.requestPermission();"), "granted");
    ASSERT_TRUE(host.load(server().origin(1) + "/app"));
    EXPECT_EQ(js("return [window.__first.permission, Notification.permission, localStorage.getItem('kovel.desktop.notifications')];"),
              json::parse(R"(["default", "default", null])"));
    ASSERT_TRUE(host.load(server().origin(0) + "/other"));
    EXPECT_EQ(js("return window.__first.permission;"), "granted");
}

// The tampering must not survive the reload, since each new document gets the scripts again on a
// fresh window.
TEST_F(PageScript, EveryNewDocumentGetsAFreshRun) {
    js("window.Notification = 5; delete window.__KOVEL_DESKTOP__; window.__marker = 1; return null;");
    ASSERT_TRUE(host.reload());
    EXPECT_EQ(js("return [window.__first, window.__marker === undefined];"),
              json::parse(R"([{"name": "KovelNotification", "desktop": true, "permission": "default"}, true])"));
    // A different path on the same origin is also a new document, and it gets a fresh run.
    ASSERT_TRUE(host.load(server().origin(0) + "/elsewhere"));
    EXPECT_EQ(js("return window.__first.name;"), "KovelNotification");
    // A fragment change keeps the document and does not run the script again.
    EXPECT_EQ(js("window.__marker = 2; location.hash = '#x';"
                 "await new Promise(function (r) { setTimeout(r, 50); });"
                 "return window.__marker;"),
              2);
}

// A page loaded from HTML with no base URI has no usable storage origin, so reading localStorage
// throws SecurityError. The permission getter lets that error surface, and __first records it as
// 'error SecurityError'.
TEST_F(PageScript, WithoutUsableStorageTheStorageErrorReachesThePage) {
    ASSERT_TRUE(host.load_html_without_origin(kovel_gtk_test::kPage));
    EXPECT_EQ(js("return window.__first.permission;"), "error SecurityError");
    EXPECT_EQ(js("var called = false;"
                 "try { await Notification.requestPermission(function () { called = true; }); return 'fulfilled'; }"
                 "catch (e) { return [e.name, called]; }"),
              json::parse(R"(["SecurityError", false])"));
    // The host was asked before the storage failed.
    EXPECT_EQ(host.calls.size(), 1u);
}

}  // namespace
