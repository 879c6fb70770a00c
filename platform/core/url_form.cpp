// application/x-www-form-urlencoded reading and writing, and appending pairs to a URL's query.
#include <algorithm>

#include "trellis/url.hpp"
#include "url_detail.hpp"

namespace trellis {
namespace {

// '+' becomes a space before percent-decoding, so "%2B" still decodes to a literal plus.
// Ill-formed UTF-8 in the decoded bytes becomes U+FFFD.
std::string decode_form_text(std::string_view text) {
    std::string spaced(text);
    std::replace(spaced.begin(), spaced.end(), '+', ' ');
    return url_detail::repair_utf8(url_detail::percent_decode(spaced));
}

}  // namespace

// Consumes pairs from the front of rest. Empty pieces such as the middle of "a&&b" are skipped,
// and a piece without '=' gets an empty value. "a=1&b" yields {"a","1"} and then {"b",""}; after
// that, rest is empty and the call answers none.
std::optional<FormPair> next_form_pair(std::string_view& rest) {
    while (!rest.empty()) {
        std::size_t amp = rest.find('&');
        std::string_view piece = rest.substr(0, amp);
        rest = amp == std::string_view::npos ? std::string_view() : rest.substr(amp + 1);
        if (piece.empty()) continue;
        std::size_t eq = piece.find('=');
        std::string_view name = piece.substr(0, eq);
        std::string_view value = eq == std::string_view::npos ? std::string_view() : piece.substr(eq + 1);
        return FormPair{decode_form_text(name), decode_form_text(value)};
    }
    return std::nullopt;
}

// A space becomes '+'. ASCII bytes go through the form encode set, and every byte at or above 0x80
// is written as its own escape, so the UTF-8 bytes C3 A9 become "%C3%A9".
std::string form_urlencode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char ch : text) {
        auto byte = static_cast<unsigned char>(ch);
        if (byte == ' ') {
            out.push_back('+');
        } else if (byte < 0x80) {
            url_detail::append_percent_encoded(out, byte, url_detail::EncodeSet::form);
        } else {
            static constexpr char kHex[] = "0123456789ABCDEF";
            out.push_back('%');
            out.push_back(kHex[byte >> 4]);
            out.push_back(kHex[byte & 0xF]);
        }
    }
    return out;
}

// Starts from the URL's current query, or from empty text when it has none.
QueryEdit::QueryEdit(ParsedUrl& url) : url_(url), query_(url.query().value_or("")) {}

void QueryEdit::append(std::string_view name, std::string_view value) {
    // The '&' goes in only between pairs, so a first pair on an empty query has no leading
    // separator.
    if (!query_.empty()) query_ += '&';
    query_ += form_urlencode(name);
    query_ += '=';
    query_ += form_urlencode(value);
    // Once finished, later pairs still reach the URL rather than being dropped.
    if (finished_) url_.set_query(query_);
}

// Until this runs, appended pairs live only in query_ and the URL is unchanged.
void QueryEdit::finish() {
    url_.set_query(query_);
    finished_ = true;
}

QueryEdit begin_query_edit(ParsedUrl& url) { return QueryEdit(url); }

void append_query_pair(QueryEdit& edit, std::string_view name, std::string_view value) { edit.append(name, value); }

void end_query_edit(QueryEdit& edit) { edit.finish(); }

}  // namespace trellis
