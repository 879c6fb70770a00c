/*
 * Reads a list of URL schemes from the plugin settings, treats a process started with exactly one
 * argument as a deep link when that argument parses as a URL with one of those schemes, and keeps
 * the latest such link as the current one. init handles the launch's own arguments;
 * pass_launch_arguments handles arguments handed on later, and it emits the event only while the
 * application is still alive. Both go through replace_current, which swaps the stored list under
 * the mutex and returns it as a JSON array of hrefs. The scheme list is filled only in init, so
 * later calls depend on init having run.
 */
#include "trellis/services.hpp"

namespace trellis {

Result<void> DeepLinkService::init(AppHandle& app) {
    app_ = app.core();
    // Clearing keeps a second init from adding to the schemes of the first.
    schemes_.clear();
    // Settings: { "desktop": { "schemes": [ ... ] } }
    if (auto it = app.config().plugins.find(name()); it != app.config().plugins.end()) {
        const auto& settings = it->second;
        // A missing "desktop" or "schemes" key leaves the list empty, so no argument is ever taken
        // as a deep link; a present but malformed value fails init.
        if (settings.is_object() && settings.contains("desktop")) {
            const auto& desktop = settings.at("desktop");
            if (desktop.is_object() && desktop.contains("schemes")) {
                const auto& schemes = desktop.at("schemes");
                if (!schemes.is_array()) return fail("deep-link: `desktop.schemes` must be a list of texts");
                for (const auto& scheme : schemes) {
                    if (!scheme.is_string()) return fail("deep-link: `desktop.schemes` must be a list of texts");
                    schemes_.push_back(scheme.get<std::string>());
                }
            }
        }
    }
    // The launch's own deep link; announced now, before anyone listens.
    if (auto link = deep_link_from_arguments(process_arguments(), schemes_)) {
        const std::string batch = replace_current(std::move(*link));
        (void)app.emit_event(kDeepLinkEvent, batch);
    }
    return {};
}

std::optional<ParsedUrl> DeepLinkService::deep_link_from_arguments(const std::vector<std::string>& arguments,
                                                                   const std::vector<std::string>& schemes) {
    if (arguments.size() != 2) return std::nullopt;
    auto url = parse_url(arguments[1]);
    if (!url) return std::nullopt;
    // With an empty scheme list nothing matches, so every argument is refused.
    for (const auto& scheme : schemes)
        if (url->scheme() == scheme) return std::move(*url);
    return std::nullopt;
}

Result<std::optional<std::vector<ParsedUrl>>> DeepLinkService::startup_deep_links() const {
    std::lock_guard lock(mutex_);
    // An empty list is reported as no value rather than as an empty vector.
    if (current_.empty()) return std::optional<std::vector<ParsedUrl>>();
    return std::optional<std::vector<ParsedUrl>>(current_);
}

void DeepLinkService::pass_launch_arguments(const std::vector<std::string>& arguments) {
    auto link = deep_link_from_arguments(arguments, schemes_);
    if (!link) return;
    const std::string batch = replace_current(std::move(*link));
    if (const AppHandle app(app_.lock()); app.valid()) (void)app.emit_event(kDeepLinkEvent, batch);
}

std::string DeepLinkService::replace_current(ParsedUrl link) {
    // Published after the lock is let go: listeners may ask for the links.
    std::lock_guard lock(mutex_);
    // Each link replaces the list rather than being appended, so it holds at most one URL.
    current_ = {std::move(link)};
    return write_deep_link_batch(current_);
}

DeepLinkService* find_deep_link_service(const AppHandle& app) { return app.try_service<DeepLinkService>(); }

std::string write_deep_link_batch(const std::vector<ParsedUrl>& urls) {
    nlohmann::json batch = nlohmann::json::array();
    for (const auto& url : urls) batch.push_back(url.href());
    return batch.dump();
}

}  // namespace trellis
