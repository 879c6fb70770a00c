// Navigations the host asks for go one at a time. Starting a top-frame load
// cancels the one still on its way, often before its request has left, so two
// deep links handled back to back would lose the first. Each one waits until
// the one before has committed, failed or been refused; a load that never ends
// holds the next back for a bounded time only, and in a storm of requests only
// the latest few wait (the window would end on the last one anyway).
#include <glib.h>

#include "app_webview.hpp"

namespace trellis::gtk {
namespace {

constexpr guint kHostNavigationBoundMs = 3000;
constexpr std::size_t kMaxWaiting = 8;

using WeakView = std::weak_ptr<AppWebView>;

}  // namespace

void AppWebView::queue_host_navigation(std::string address) {
    if (host_navigations_.size() >= kMaxWaiting) host_navigations_.pop_front();
    host_navigations_.push_back(std::move(address));
    start_host_navigation();
}

void AppWebView::start_host_navigation() {
    if (host_navigation_ || host_navigations_.empty()) return;
    std::string next = std::move(host_navigations_.front());
    host_navigations_.pop_front();
    host_navigation_ = normalized_address(next);
    host_navigation_bound_ = g_timeout_add_full(
        G_PRIORITY_DEFAULT, kHostNavigationBoundMs,
        [](gpointer data) -> gboolean {
            if (auto self = static_cast<WeakView*>(data)->lock()) {
                self->host_navigation_bound_ = 0;  // this source ends with the return
                self->host_navigation_.reset();
                self->start_host_navigation();
            }
            return G_SOURCE_REMOVE;
        },
        new WeakView(self_), [](gpointer data) { delete static_cast<WeakView*>(data); });
    load(next);
}

void AppWebView::host_navigation_committed() {
    if (host_navigation_) host_navigation_over();
}

void AppWebView::host_navigation_ended(const std::string& address) {
    // The load that this one cancelled may report its failure afterwards.
    if (host_navigation_ && *host_navigation_ == normalized_address(address)) host_navigation_over();
}

void AppWebView::host_navigation_over() {
    if (host_navigation_bound_) g_source_remove(host_navigation_bound_);
    host_navigation_bound_ = 0;
    host_navigation_.reset();
    // Called from the engine's signals: the next load starts after they return.
    loop_->post([weak = self_] {
        if (auto self = weak.lock()) self->start_host_navigation();
    });
}

}  // namespace trellis::gtk
