// URL records: accessors, serialization and origin.
#include "trellis/url.hpp"

#include "url_detail.hpp"

namespace trellis {

std::string_view ParsedUrl::scheme() const { return scheme_; }
std::string_view ParsedUrl::username() const { return username_; }
std::string_view ParsedUrl::password() const { return password_; }

std::optional<std::string_view> ParsedUrl::host() const {
    if (!host_) return std::nullopt;
    return std::string_view(*host_);
}

std::optional<std::uint16_t> ParsedUrl::port() const { return port_; }

// The view points into href_ at the offsets reserialize() last recorded, so it is valid only until
// href_ is rebuilt or the object is destroyed.
std::string_view ParsedUrl::path() const { return std::string_view(href_).substr(path_begin_, path_size_); }

std::optional<std::string_view> ParsedUrl::query() const {
    if (!query_) return std::nullopt;
    return std::string_view(*query_);
}

std::optional<std::string_view> ParsedUrl::fragment() const {
    if (!fragment_) return std::nullopt;
    return std::string_view(*fragment_);
}

// Special schemes are "file" plus every scheme with a default port: http, ws, https, wss and ftp.
bool ParsedUrl::is_special() const {
    return scheme_ == "file" || scheme_default_port(scheme_).has_value();
}

std::string ParsedUrl::origin() const {
    if (scheme_ == "blob") {
        // A blob URL carries the origin of the URL in its path, for http(s) only.
        auto inner = parse(path());
        if (inner && (inner->scheme_ == "http" || inner->scheme_ == "https")) return inner->origin();
        return "null";
    }
    if (scheme_ == "file" || !is_special() || !host_) return "null";
    std::string out = scheme_ + "://" + *host_;
    if (port_) out += ":" + std::to_string(*port_);
    return out;
}

// Passing no value removes the query, including its '?'. Either way href_ and the path offsets are
// rebuilt, so path() stays consistent afterwards.
void ParsedUrl::set_query(std::optional<std::string_view> query) {
    if (!query) {
        query_.reset();
    } else {
        // Same encoding as the parser's, so the serialization stays a valid URL.
        std::string encoded;
        url_detail::append_percent_encoded(encoded, url_detail::decode_utf8(*query),
                                           is_special() ? url_detail::EncodeSet::special_query
                                                        : url_detail::EncodeSet::query);
        query_ = std::move(encoded);
    }
    reserialize();
}

// Userinfo is written only when a host exists. path_begin_ and path_size_ are taken from the
// string as it is built, so path() excludes the authority and any "/." prefix.
void ParsedUrl::reserialize() {
    std::string out = scheme_ + ":";
    if (host_) {
        out += "//";
        if (!username_.empty() || !password_.empty()) {
            out += username_;
            if (!password_.empty()) out += ":" + password_;
            out += "@";
        }
        out += *host_;
        if (port_) out += ":" + std::to_string(*port_);
    }
    if (opaque_path_) {
        path_begin_ = out.size();
        out += opaque_path_text_;
    } else {
        // Keeps a path like "//x" from reading back as a host.
        if (!host_ && path_segments_.size() > 1 && path_segments_[0].empty()) out += "/.";
        path_begin_ = out.size();
        for (const auto& segment : path_segments_) {
            out += '/';
            out += segment;
        }
    }
    // Measured before the query and fragment are appended, so the path length never includes them.
    path_size_ = out.size() - path_begin_;
    if (query_) out += "?" + *query_;
    if (fragment_) out += "#" + *fragment_;
    href_ = std::move(out);
}

Result<ParsedUrl> parse_url(std::string_view input, const ParsedUrl* base) { return ParsedUrl::parse(input, base); }

std::optional<std::string_view> url_host_text(const ParsedUrl& url) { return url.host(); }
std::string_view url_path_text(const ParsedUrl& url) { return url.path(); }
std::optional<std::string_view> url_query_text(const ParsedUrl& url) { return url.query(); }

// is_special() and the parser's port handling both depend on this table. A port equal to the value
// returned here is dropped when a URL is parsed.
std::optional<std::uint16_t> scheme_default_port(std::string_view scheme) {
    if (scheme == "http" || scheme == "ws") return 80;
    if (scheme == "https" || scheme == "wss") return 443;
    if (scheme == "ftp") return 21;
    return std::nullopt;
}

}  // namespace trellis
