#pragma once
// Tells which navigation decisions of a web view are its top frame's.
//
// WebKitGTK asks one "decide-policy" for the top frame and for every iframe
// alike and does not say which frame it means. Each top-frame navigation is
// recognised by what the engine tells beforehand, only ever about the top frame:
// - the top document's own navigate events (Navigation API), posted from an
//   isolated world just before the engine asks; they cover link clicks,
//   location changes, form posts, meta refresh and reloads started by the top
//   document or a frame of its origin;
// - loads the host starts itself;
// - redirects: the view's "uri" follows the top frame's provisional load to
//   the redirect target before the redirect is decided;
// - history traversal: the back-forward list moves to the entry first.
// What none of these announces (a frame of another origin navigating the top,
// an address the engine cannot load) is caught when the top frame's response
// arrives or its load fails, both of which the engine reports for the top
// frame only. Decisions that match nothing are iframe navigations.
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <string>

namespace trellis::gtk {

class TopFrameTracker {
public:
    enum class Kind { Plain, Redirect, Traversal };

    void announced(const std::string& id, const std::string& url);
    void withdrawn(const std::string& id);
    // The host is about to load `url` in the top frame.
    void host_load(const std::string& url);
    void host_load_refused();

    void load_started();
    void uri_changed(const std::string& uri);  // the view's "uri" property
    void load_committed(const std::string& uri);
    void load_ended();

    // Whether the decision for `url` is the top frame's; consumes what
    // announced it. `traversal_target` is the back-forward entry moved to.
    bool claim(const std::string& url, Kind kind, const std::optional<std::string>& traversal_target);
    // The top frame's navigation to `url` has been decided and may go ahead.
    void decided(const std::string& url);
    bool was_decided(const std::string& url) const;

    // The address of the document the top frame shows (committed, or moved
    // within the same document); never a pending or provisional one.
    std::optional<std::string> document_url() const;

private:
    struct Announcement {
        std::string id;
        std::string url;
    };
    static constexpr std::size_t kMaxPending = 32;

    mutable std::mutex mutex_;
    std::deque<Announcement> announced_;
    std::deque<std::string> host_loads_;
    bool host_loading_ = false;
    bool provisional_ = false;
    std::optional<std::string> redirect_target_;
    std::optional<std::string> decided_;
    std::optional<std::string> document_url_;
};

// The serialized form of an address as the platform's parser gives it; the
// text itself when it does not parse.
std::string normalized_address(const std::string& text);

}  // namespace trellis::gtk
