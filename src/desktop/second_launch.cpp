#include "desktop/second_launch.hpp"

#include <nlohmann/json.hpp>

#include "desktop/deep_links.hpp"
#include "desktop/setup.hpp"

namespace kovel {

std::optional<std::vector<trellis::ParsedUrl>> read_deep_link_batch(std::string_view payload) {
    // The JSON reader skips a leading byte-order mark and stops at a NUL byte;
    // neither may stand in a batch (a NUL is not even allowed inside a string).
    const auto start = payload.find_first_not_of(" \t\n\r");
    if (start == std::string_view::npos || payload[start] != '[') return std::nullopt;
    if (payload.find('\0') != std::string_view::npos) return std::nullopt;
    // JSON's own whitespace is exactly blank, tab, line feed and carriage return.
    auto batch = nlohmann::json::parse(payload.begin(), payload.end(), nullptr, false);
    if (batch.is_discarded() || !batch.is_array()) return std::nullopt;
    std::vector<trellis::ParsedUrl> urls;
    urls.reserve(batch.size());
    for (const auto& element : batch) {
        if (!element.is_string()) return std::nullopt;
        auto url = trellis::parse_url(element.get_ref<const std::string&>());
        if (!url) return std::nullopt;
        urls.push_back(std::move(*url));
    }
    return urls;
}

void on_deep_link_urls(const trellis::AppHandle& app, const trellis::Event& event) {
    auto urls = read_deep_link_batch(event.payload);
    if (!urls) return;
    for (const auto& url : *urls) handle_deep_link(app, url);
}

void on_second_instance(trellis::AppHandle& app, trellis::SecondLaunch launch) {
    if (auto* deep_links = trellis::find_deep_link_service(app)) deep_links->pass_launch_arguments(launch.arguments);
    if (auto window = app.window_by_label(kMainWindow)) focus_window(*window);
}

}  // namespace kovel
