#pragma once
// A URL parser after the WHATWG URL Standard, with application/x-www-form-
// urlencoded reading and writing of query pairs.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "trellis/result.hpp"

namespace trellis {

class ParsedUrl {
public:
    // Parses `input` as a URL, relative to `base` when one is given.
    static Result<ParsedUrl> parse(std::string_view input, const ParsedUrl* base = nullptr);

    const std::string& href() const { return href_; }      // the serialized URL
    std::string_view scheme() const;                        // lower case, no ":"
    std::string_view username() const;
    std::string_view password() const;
    std::optional<std::string_view> host() const;          // serialized host, absent when null
    std::optional<std::uint16_t> port() const;             // absent when default or none
    std::string_view path() const;                         // serialized path
    std::optional<std::string_view> query() const;         // without "?"
    std::optional<std::string_view> fragment() const;      // without "#"
    bool has_opaque_path() const { return opaque_path_; }
    bool is_special() const;
    std::string origin() const;                             // ASCII serialization, "null" if opaque

    // Replaces the query (without "?"); absent removes it. Used by QueryEdit.
    void set_query(std::optional<std::string_view> query);

    bool operator==(const ParsedUrl& other) const { return href_ == other.href_; }

private:
    friend class UrlParser;
    void reserialize();

    std::string href_;
    std::string scheme_, username_, password_;
    std::optional<std::string> host_;
    std::optional<std::uint16_t> port_;
    std::vector<std::string> path_segments_;  // for non-opaque paths
    std::string opaque_path_text_;
    bool opaque_path_ = false;
    std::size_t path_begin_ = 0, path_size_ = 0;  // where path() lies in href_
    std::optional<std::string> query_, fragment_;
};

Result<ParsedUrl> parse_url(std::string_view input, const ParsedUrl* base = nullptr);

std::optional<std::string_view> url_host_text(const ParsedUrl& url);
std::string_view url_path_text(const ParsedUrl& url);
std::optional<std::string_view> url_query_text(const ParsedUrl& url);
// The default port of a special scheme ("http" 80, "https" 443, "ws" 80, "wss" 443, "ftp" 21).
std::optional<std::uint16_t> scheme_default_port(std::string_view scheme);

struct FormPair {
    std::string name;
    std::string value;
};

// Reads the next pair of an application/x-www-form-urlencoded text and moves
// `rest` past it; none when no pair is left.
std::optional<FormPair> next_form_pair(std::string_view& rest);

// The application/x-www-form-urlencoded byte serializer.
std::string form_urlencode(std::string_view text);

// Appends pairs to a URL's query; the fragment is set aside while open.
class QueryEdit {
public:
    explicit QueryEdit(ParsedUrl& url);
    void append(std::string_view name, std::string_view value);
    void finish();

private:
    ParsedUrl& url_;
    std::string query_;
    bool finished_ = false;
};

QueryEdit begin_query_edit(ParsedUrl& url);
void append_query_pair(QueryEdit& edit, std::string_view name, std::string_view value);
void end_query_edit(QueryEdit& edit);

}  // namespace trellis
