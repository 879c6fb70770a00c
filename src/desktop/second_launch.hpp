#pragma once
#include <optional>
#include <string_view>
#include <vector>

#include "trellis/events.hpp"
#include "trellis/services.hpp"

namespace kovel {

// A later launch of the program, handed over by the single-instance service.
void on_second_instance(trellis::AppHandle& app, trellis::SecondLaunch launch);

// Listener of "deep-link://new-url".
void on_deep_link_urls(const trellis::AppHandle& app, const trellis::Event& event);

// Reads a whole DeepLinkBatch; none unless it is exactly a JSON array of
// strings that each parse as an absolute URL.
std::optional<std::vector<trellis::ParsedUrl>> read_deep_link_batch(std::string_view payload);

}  // namespace kovel
