// Navigations the host asks for go one at a time. Starting a top-frame load
// cancels the one still on its way, often before its request has left, so two
// deep links handled back to back would lose the first. Each one waits until
// the one before has committed, failed or been refused; a load that never ends
// holds the next back for a bounded time only, and in a storm of requests only
// the latest few wait (the window would end on the last one anyway).
//
// The page can cancel a host navigation the same way, by navigating itself
// before the host's load has committed (the connecting page handing over to
// the service, a script moving on). Such a navigation is carried out again
// once the page's own has committed or failed, a few times at most, so that a
// page that keeps navigating cannot hold it in a loop.
#include <glib.h>

#include "app_webview.hpp"

namespace trellis::gtk {
namespace {

constexpr guint kHostNavigationBoundMs = 3000;
constexpr std::size_t kMaxWaiting = 8;
constexpr int kMaxReissues = 2;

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
    host_navigation_ = HostNavigation{.address = next, .target = normalized_address(next)};
    issue_host_navigation();
}

void AppWebView::issue_host_navigation() {
    host_navigation_->state = HostNavigation::State::Loading;
    host_navigation_->decided = false;
    host_navigation_bound_ = g_timeout_add_full(
        G_PRIORITY_DEFAULT, kHostNavigationBoundMs,
        [](gpointer data) -> gboolean {
            if (auto self = static_cast<WeakView*>(data)->lock()) {
                self->host_navigation_bound_ = 0;  // this source ends with the return
                // The page's navigation holds the host's back no longer than a host load would.
                if (self->host_navigation_->state == HostNavigation::State::Cancelled) {
                    self->reissue_host_navigation();
                } else {
                    self->host_navigation_.reset();
                    self->start_host_navigation();
                }
            }
            return G_SOURCE_REMOVE;
        },
        new WeakView(self_), [](gpointer data) { delete static_cast<WeakView*>(data); });
    load(host_navigation_->address);
}

void AppWebView::host_navigation_committed(const std::string& uri) {
    if (!host_navigation_) return;
    switch (host_navigation_->state) {
    case HostNavigation::State::Loading:
        host_navigation_over();
        break;
    case HostNavigation::State::Cancelled:
        // The page's navigation is in; unless it went where the host meant to, the host's goes again.
        displacing_navigation_over(normalized_address(uri) == host_navigation_->target);
        break;
    case HostNavigation::State::Reissuing:
        break;
    }
}

void AppWebView::host_navigation_decided(const std::string& address, bool redirect) {
    if (!host_navigation_ || host_navigation_->state != HostNavigation::State::Loading || redirect) return;
    if (normalized_address(address) == host_navigation_->target) {
        host_navigation_->decided = true;
        return;
    }
    // Another top-frame navigation decided after the host's takes its place,
    // at times without any failure of the host's load being told.
    if (host_navigation_->decided && host_navigation_->reissues < kMaxReissues)
        host_navigation_->state = HostNavigation::State::Cancelled;
}

void AppWebView::host_navigation_failed(const std::string& address, bool cancelled, bool error_page) {
    if (!host_navigation_) return;
    const bool ours = normalized_address(address) == host_navigation_->target;
    switch (host_navigation_->state) {
    case HostNavigation::State::Loading:
        // The load that this one cancelled may report its failure afterwards.
        if (!ours) break;
        if (cancelled && host_navigation_->reissues < kMaxReissues)
            host_navigation_->state = HostNavigation::State::Cancelled;
        else
            host_navigation_over();
        break;
    case HostNavigation::State::Cancelled:
        // The page's navigation failed; the engine's error page would cancel a load started now.
        if (!ours && !error_page) reissue_host_navigation();
        break;
    case HostNavigation::State::Reissuing:
        break;
    }
}

void AppWebView::host_navigation_refused(const std::string& address) {
    if (!host_navigation_) return;
    const bool ours = normalized_address(address) == host_navigation_->target;
    switch (host_navigation_->state) {
    case HostNavigation::State::Loading:
        if (ours) host_navigation_over();
        break;
    case HostNavigation::State::Cancelled:
        // A refused address stays refused; the page's refused navigation is over.
        displacing_navigation_over(ours);
        break;
    case HostNavigation::State::Reissuing:
        break;
    }
}

void AppWebView::displacing_navigation_over(bool went_to_target) {
    if (went_to_target)
        host_navigation_over();
    else
        reissue_host_navigation();
}

void AppWebView::reissue_host_navigation() {
    if (host_navigation_bound_) g_source_remove(host_navigation_bound_);
    host_navigation_bound_ = 0;
    host_navigation_->state = HostNavigation::State::Reissuing;
    ++host_navigation_->reissues;
    // Called from the engine's signals: the load starts after they return.
    loop_->post([weak = self_] {
        auto self = weak.lock();
        if (self && self->host_navigation_ && self->host_navigation_->state == HostNavigation::State::Reissuing)
            self->issue_host_navigation();
    });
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
