/*
 * Routes one deep link to the main window. handle_deep_link looks that window up and chooses a
 * branch by the link's host: "auth", "invite", or any other host, which only brings the window
 * forward. An auth link must carry a token and a state equal to the pending sign-in state, and
 * leads to /desktop-auth with the token; an invite link leads to /invite/<code>. Both targets are
 * resolved against app_url(). If no main window exists, the link is dropped.
 */
#include "desktop/deep_links.hpp"

#include "desktop/pending_sign_in.hpp"
#include "desktop/service_origin.hpp"
#include "desktop/setup.hpp"

namespace kovel {
namespace {

trellis::ParsedUrl resolve_on(const trellis::ParsedUrl& base, const std::string& path) {
    auto target = trellis::parse_url(path, &base);
    // A target that cannot be resolved ends the program through fatal instead of returning.
    if (!target) trellis::fatal("cannot resolve " + path + " against the service origin: " + target.error().message);
    return std::move(*target);
}

void follow_auth(const trellis::AppHandle& app, trellis::Window& window, const trellis::ParsedUrl& base,
                 const trellis::ParsedUrl& link) {
    // Taken out whatever happens next: a state is good for one link.
    std::optional<std::string> pending = take_pending_state(pending_sign_in_slot(app));
    auto token = query_value(link, "token");
    auto state = query_value(link, "state");
    // A link that lacks either pair is dropped without focusing the window, although the pending
    // state has already been taken.
    if (!token || !state) return;
    // With pending "s1", a link carrying token=t&state=s1 passes and leads to
    // /desktop-auth?token=t; one carrying state=s2 stops here.
    if (!pending || *pending != *state) return;
    trellis::ParsedUrl target = resolve_on(base, "/desktop-auth");
    // Builds the query through the edit calls, so the token goes in as one name/value pair.
    auto edit = trellis::begin_query_edit(target);
    trellis::append_query_pair(edit, "token", *token);
    trellis::end_query_edit(edit);
    (void)trellis::navigate_window(window, target);
    focus_window(window);
}

void follow_invite(trellis::Window& window, const trellis::ParsedUrl& base, const trellis::ParsedUrl& link) {
    std::string code = invite_code(trellis::url_path_text(link));
    // An empty code, as from the path "/" or "/!!", skips navigation but still focuses the window.
    if (!code.empty()) (void)trellis::navigate_window(window, resolve_on(base, "/invite/" + code));
    focus_window(window);
}

}  // namespace

std::string invite_code(std::string_view path) {
    while (!path.empty() && path.front() == '/') path.remove_prefix(1);
    while (!path.empty() && path.back() == '/') path.remove_suffix(1);
    std::string code;
    // Characters outside the allowed set are dropped, not rejected: "/ab/c!d/" becomes "abcd".
    for (char c : path)
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-')
            code.push_back(c);
    return code;
}

std::optional<std::string> query_value(const trellis::ParsedUrl& url, std::string_view key) {
    std::string_view query = trellis::url_query_text(url).value_or("");
    // The first pair with exactly this name wins and later duplicates are ignored; a URL without a
    // query yields nothing.
    while (auto pair = trellis::next_form_pair(query))
        if (pair->name == key) return std::move(pair->value);
    return std::nullopt;
}

// Runs in this order, so a minimized window is restored before it is shown and focused.
void focus_window(trellis::Window& window) {
    (void)trellis::request_unminimize(window);
    (void)trellis::request_show(window);
    (void)trellis::request_focus(window);
}

void handle_deep_link(const trellis::AppHandle& app, const trellis::ParsedUrl& link) {
    auto window = app.window_by_label(kMainWindow);
    if (!window) return;
    trellis::ParsedUrl base = app_url();
    auto host = trellis::url_host_text(link);
    if (host && *host == "auth")
        follow_auth(app, *window, base, link);
    else if (host && *host == "invite")
        follow_invite(*window, base, link);
    else
        focus_window(*window);
}

}  // namespace kovel
