#include "navigation_tracker.hpp"

#include <algorithm>

#include "trellis/url.hpp"

namespace trellis::gtk {
namespace {

std::string without_fragment(std::string text) {
    if (auto hash = text.find('#'); hash != std::string::npos) text.resize(hash);
    return text;
}

}  // namespace

std::string normalized_address(const std::string& text) {
    auto url = parse_url(text);
    return url ? url->href() : text;
}

void TopFrameTracker::announced(const std::string& id, const std::string& url) {
    std::lock_guard lock(mutex_);
    announced_.push_back({id, normalized_address(url)});
    if (announced_.size() > kMaxPending) announced_.pop_front();
}

void TopFrameTracker::withdrawn(const std::string& id) {
    // The page cancelled its own navigation: no decision will come for it.
    std::lock_guard lock(mutex_);
    std::erase_if(announced_, [&](const Announcement& entry) { return entry.id == id; });
}

void TopFrameTracker::host_load(const std::string& url) {
    std::lock_guard lock(mutex_);
    host_loads_.push_back(normalized_address(url));
    if (host_loads_.size() > kMaxPending) host_loads_.pop_front();
    host_loading_ = true;
}

void TopFrameTracker::host_load_refused() {
    std::lock_guard lock(mutex_);
    host_loading_ = false;
}

void TopFrameTracker::load_started() {
    std::lock_guard lock(mutex_);
    provisional_ = true;
}

void TopFrameTracker::uri_changed(const std::string& uri) {
    std::lock_guard lock(mutex_);
    const std::string address = normalized_address(uri);
    if (provisional_) {
        // Only a server redirect of the top frame's load moves it now.
        redirect_target_ = address;
        return;
    }
    // Right after a host load starts, "uri" shows the address to come.
    if (host_loading_) return;
    // Same document, new address (fragment, pushState, an intercepted
    // navigation): nothing will be decided for what was announced for it.
    document_url_ = uri;
    std::erase_if(announced_, [&](const Announcement& entry) { return entry.url == address; });
}

void TopFrameTracker::load_committed(const std::string& uri) {
    std::lock_guard lock(mutex_);
    document_url_ = uri;
    provisional_ = false;
    host_loading_ = false;
    redirect_target_.reset();
    decided_.reset();
    // Announcements belonged to the document that is gone.
    announced_.clear();
}

void TopFrameTracker::load_ended() {
    std::lock_guard lock(mutex_);
    provisional_ = false;
    host_loading_ = false;
    redirect_target_.reset();
    decided_.reset();
}

bool TopFrameTracker::claim(const std::string& url, Kind kind, const std::optional<std::string>& traversal_target) {
    std::lock_guard lock(mutex_);
    const std::string address = normalized_address(url);
    switch (kind) {
    case Kind::Redirect:
        if (redirect_target_ && *redirect_target_ == address) {
            redirect_target_.reset();
            return true;
        }
        return false;
    case Kind::Traversal:
        return traversal_target && normalized_address(*traversal_target) == address;
    case Kind::Plain:
        break;
    }
    if (auto host = std::ranges::find(host_loads_, address); host != host_loads_.end()) {
        host_loads_.erase(host);
        return true;
    }
    auto found = std::ranges::find_if(announced_, [&](const Announcement& entry) { return entry.url == address; });
    if (found == announced_.end()) return false;
    // Earlier announcements were overtaken by this navigation.
    announced_.erase(announced_.begin(), std::next(found));
    return true;
}

void TopFrameTracker::decided(const std::string& url) {
    std::lock_guard lock(mutex_);
    decided_ = without_fragment(normalized_address(url));
}

bool TopFrameTracker::was_decided(const std::string& url) const {
    std::lock_guard lock(mutex_);
    return decided_ && *decided_ == without_fragment(normalized_address(url));
}

std::optional<std::string> TopFrameTracker::document_url() const {
    std::lock_guard lock(mutex_);
    return document_url_;
}

}  // namespace trellis::gtk
