// The URL parser's state machine.
#include <cstddef>
#include <string>

#include "trellis/url.hpp"
#include "url_detail.hpp"

namespace trellis {

using namespace url_detail;

namespace {

bool is_special_scheme(std::string_view scheme) {
    return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" || scheme == "ftp" ||
           scheme == "file";
}

bool is_windows_drive_letter(std::u32string_view s) {
    return s.size() == 2 && is_ascii_alpha(s[0]) && (s[1] == ':' || s[1] == '|');
}

// Path segments stored in the URL use only ':' here, while is_windows_drive_letter also accepts
// '|' in raw input.
bool is_normalized_windows_drive_letter(std::string_view s) {
    return s.size() == 2 && is_ascii_alpha(static_cast<unsigned char>(s[0])) && s[1] == ':';
}

bool starts_with_windows_drive_letter(std::u32string_view s) {
    if (s.size() < 2 || !is_windows_drive_letter(s.substr(0, 2))) return false;
    return s.size() == 2 || s[2] == '/' || s[2] == '\\' || s[2] == '?' || s[2] == '#';
}

// lower must already be lowercase; only the s side is folded.
bool equals_ignoring_case(std::u32string_view s, std::string_view lower) {
    if (s.size() != lower.size()) return false;
    for (std::size_t i = 0; i < s.size(); ++i)
        if (ascii_lower(s[i]) != static_cast<unsigned char>(lower[i])) return false;
    return true;
}

// The path buffer holds segment text after percent-encoding, so encoded dots are compared as text,
// with hex case ignored ("%2E" matches).
bool is_single_dot(std::u32string_view s) { return s == U"." || equals_ignoring_case(s, "%2e"); }

bool is_double_dot(std::u32string_view s) {
    return s == U".." || equals_ignoring_case(s, ".%2e") || equals_ignoring_case(s, "%2e.") ||
           equals_ignoring_case(s, "%2e%2e");
}

bool is_c0_control_or_space(char32_t c) { return c <= 0x20; }
bool is_tab_or_newline(char32_t c) { return c == '\t' || c == '\n' || c == '\r'; }

// Each code point is narrowed to one char; callers pass buffers that hold only ASCII scheme
// characters or percent-encoded path text.
std::string ascii_of(std::u32string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char32_t c : text) out.push_back(static_cast<char>(c));
    return out;
}

}  // namespace

// One parser serves one parse call. The constructor cleans the input, run() steps through the
// states and then builds href_ from the collected fields.
class UrlParser {
public:
    UrlParser(std::string_view input, const ParsedUrl* base) : base_(base) {
        std::u32string decoded = decode_utf8(input);
        std::size_t begin = 0, end = decoded.size();
        while (begin < end && is_c0_control_or_space(decoded[begin])) ++begin;
        while (end > begin && is_c0_control_or_space(decoded[end - 1])) --end;
        for (std::size_t i = begin; i < end; ++i)
            if (!is_tab_or_newline(decoded[i])) input_.push_back(decoded[i]);
    }

    Result<ParsedUrl> run() {
        const auto size = static_cast<std::ptrdiff_t>(input_.size());
        // Each state handles one code point and may move pointer_: back one step to reread the
        // same code point in a new state, or to -1 to restart from the beginning.
        for (pointer_ = 0;; ++pointer_) {
            if (auto step = run_state(); !step) return std::unexpected(step.error());
            // The final step runs with pointer_ equal to size, where c() reads kEof. A state that
            // steps back there is simply run again, so end of input passes through each following
            // state.
            if (pointer_ >= size) break;
        }
        // All parsing writes separate fields; href_ and the path offsets exist only after this
        // call.
        url_.reserialize();
        return std::move(url_);
    }

private:
    enum class State {
        scheme_start, scheme, no_scheme, special_relative_or_authority, path_or_authority, relative,
        relative_slash, special_authority_slashes, special_authority_ignore_slashes, authority, host, port,
        file, file_slash, file_host, path_start, path, opaque_path, query, fragment,
    };

    char32_t c() const {
        // Out of range, including -1 after a restart and the end position, c() reads kEof.
        return pointer_ >= 0 && pointer_ < static_cast<std::ptrdiff_t>(input_.size())
                   ? input_[static_cast<std::size_t>(pointer_)]
                   : kEof;
    }
    // The input after the current code point.
    std::u32string_view remaining() const {
        std::u32string_view all(input_);
        // At the last code point, or past it, the result is empty.
        auto next = static_cast<std::size_t>(pointer_ + 1);
        return next <= all.size() ? all.substr(next) : std::u32string_view();
    }
    // The input from the current code point on.
    std::u32string_view rest() const {
        std::u32string_view all(input_);
        auto at = static_cast<std::size_t>(pointer_);
        return at <= all.size() ? all.substr(at) : std::u32string_view();
    }

    // Follows url_.scheme_, so it answers false until a scheme is set or copied from the base.
    bool special() const { return is_special_scheme(url_.scheme_); }
    bool base_is_file() const { return base_ != nullptr && base_->scheme_ == "file"; }

    void copy_authority_from_base() {
        url_.username_ = base_->username_;
        url_.password_ = base_->password_;
        url_.host_ = base_->host_;
        url_.port_ = base_->port_;
    }

    // A file path made only of a drive letter keeps it, so ".." on {"C:"} leaves {"C:"}. On an
    // empty path this does nothing.
    void shorten_path() {
        auto& path = url_.path_segments_;
        if (url_.scheme_ == "file" && path.size() == 1 && is_normalized_windows_drive_letter(path[0])) return;
        if (!path.empty()) path.pop_back();
    }

    Result<void> set_host_from_buffer() {
        // Non-special schemes get opaque-host parsing. On failure the buffer is left as it was and
        // parsing stops with the error.
        auto host = parse_host(buffer_, !special());
        if (!host) return fail("invalid URL host");
        url_.host_ = std::move(*host);
        buffer_.clear();
        return {};
    }

    Result<void> run_state();
    Result<void> scheme_state();
    Result<void> authority_state();
    Result<void> host_state();
    Result<void> port_state();
    Result<void> file_state();
    Result<void> file_host_state();
    void path_state();
    void opaque_path_state();
    void query_state();

    const ParsedUrl* base_;
    std::u32string input_;
    std::ptrdiff_t pointer_ = 0;
    State state_ = State::scheme_start;
    std::u32string buffer_;
    // at_sign_seen_ turns later '@' characters into "%40". inside_brackets_ keeps IPv6 colons from
    // ending the host. password_token_seen_ sends the text after the first ':' in userinfo to the
    // password.
    bool at_sign_seen_ = false, inside_brackets_ = false, password_token_seen_ = false;
    ParsedUrl url_;
};

Result<void> UrlParser::run_state() {
    switch (state_) {
    case State::scheme_start:
        // A first code point that is not a letter means there is no scheme. The step back makes
        // no_scheme read that same code point.
        if (is_ascii_alpha(c())) {
            buffer_.push_back(ascii_lower(c()));
            state_ = State::scheme;
        } else {
            state_ = State::no_scheme;
            --pointer_;
        }
        return {};
    case State::scheme:
        return scheme_state();
    case State::no_scheme:
        // A base with an opaque path can only take a fragment, so base "mailto:x" with "#f" gives
        // "mailto:x#f". The '#' is consumed here, because fragment state is entered without
        // stepping back.
        if (base_ == nullptr || (base_->opaque_path_ && c() != '#')) return fail("invalid URL: no scheme");
        if (base_->opaque_path_) {
            url_.scheme_ = base_->scheme_;
            url_.opaque_path_ = true;
            url_.opaque_path_text_ = base_->opaque_path_text_;
            url_.query_ = base_->query_;
            url_.fragment_ = "";
            state_ = State::fragment;
        } else {
            state_ = base_is_file() ? State::file : State::relative;
            --pointer_;
        }
        return {};
    case State::special_relative_or_authority:
        if (c() == '/' && remaining().starts_with(U"/")) {
            state_ = State::special_authority_ignore_slashes;
            ++pointer_;
        } else {
            state_ = State::relative;
            --pointer_;
        }
        return {};
    case State::path_or_authority:
        // Entered with pointer_ already past the first '/', so a second '/' starts an authority.
        if (c() == '/') {
            state_ = State::authority;
        } else {
            state_ = State::path;
            --pointer_;
        }
        return {};
    case State::relative:
        url_.scheme_ = base_->scheme_;
        if (c() == '/' || (special() && c() == '\\')) {
            state_ = State::relative_slash;
        } else {
            copy_authority_from_base();
            url_.path_segments_ = base_->path_segments_;
            url_.query_ = base_->query_;
            if (c() == '?') {
                url_.query_ = "";
                state_ = State::query;
            } else if (c() == '#') {
                url_.fragment_ = "";
                state_ = State::fragment;
            } else if (c() != kEof) {
                url_.query_.reset();
                shorten_path();
                state_ = State::path;
                --pointer_;
            }
        }
        return {};
    case State::relative_slash:
        // "//h" starts a new authority. A single '/' keeps the base authority but begins an empty
        // path, so the input path is absolute.
        if (special() && (c() == '/' || c() == '\\')) {
            state_ = State::special_authority_ignore_slashes;
        } else if (c() == '/') {
            state_ = State::authority;
        } else {
            copy_authority_from_base();
            state_ = State::path;
            --pointer_;
        }
        return {};
    case State::special_authority_slashes:
        // Reached after a special scheme unlike the base's. When "//" is present, one slash is
        // skipped and the next state skips the rest. Any number of '/' or '\' before the authority
        // is accepted, as in "http:\\\\h".
        state_ = State::special_authority_ignore_slashes;
        if (c() == '/' && remaining().starts_with(U"/")) ++pointer_;
        else --pointer_;
        return {};
    case State::special_authority_ignore_slashes:
        if (c() != '/' && c() != '\\') {
            state_ = State::authority;
            --pointer_;
        }
        return {};
    case State::authority:
        return authority_state();
    case State::host:
        return host_state();
    case State::port:
        return port_state();
    case State::file:
        return file_state();
    case State::file_slash:
        if (c() == '/' || c() == '\\') {
            state_ = State::file_host;
        } else {
            if (base_is_file()) {
                url_.host_ = base_->host_;
                if (!starts_with_windows_drive_letter(rest()) && !base_->path_segments_.empty() &&
                    is_normalized_windows_drive_letter(base_->path_segments_[0]))
                    url_.path_segments_.push_back(base_->path_segments_[0]);
            }
            state_ = State::path;
            --pointer_;
        }
        return {};
    case State::file_host:
        return file_host_state();
    case State::path_start:
        // Special URLs always enter path state, and a leading '/' or '\' is consumed here as the
        // separator before the first segment.
        if (special()) {
            state_ = State::path;
            if (c() != '/' && c() != '\\') --pointer_;
        } else if (c() == '?') {
            url_.query_ = "";
            state_ = State::query;
        } else if (c() == '#') {
            url_.fragment_ = "";
            state_ = State::fragment;
        } else if (c() != kEof) {
            state_ = State::path;
            if (c() != '/') --pointer_;
        }
        return {};
    case State::path:
        path_state();
        return {};
    case State::opaque_path:
        opaque_path_state();
        return {};
    case State::query:
        query_state();
        return {};
    case State::fragment:
        // On the end-of-input step nothing is appended.
        if (c() != kEof) append_percent_encoded(*url_.fragment_, c(), EncodeSet::fragment);
        return {};
    }
    return {};
}

Result<void> UrlParser::scheme_state() {
    char32_t ch = c();
    if (is_ascii_alnum(ch) || ch == '+' || ch == '-' || ch == '.') {
        buffer_.push_back(ascii_lower(ch));
        return {};
    }
    // A code point that cannot be part of a scheme and is not ':' restarts from the start of the
    // input in no_scheme state, once pointer_ is incremented from -1 to 0.
    if (ch != ':') {
        // Not a scheme after all: read the input again as a relative URL.
        buffer_.clear();
        state_ = State::no_scheme;
        pointer_ = -1;
        return {};
    }
    url_.scheme_ = ascii_of(buffer_);
    buffer_.clear();
    if (url_.scheme_ == "file") {
        state_ = State::file;
    } else if (special() && base_ != nullptr && base_->scheme_ == url_.scheme_) {
        state_ = State::special_relative_or_authority;
    } else if (special()) {
        state_ = State::special_authority_slashes;
    } else if (remaining().starts_with(U"/")) {
        state_ = State::path_or_authority;
        ++pointer_;
    } else {
        url_.opaque_path_ = true;
        state_ = State::opaque_path;
    }
    return {};
}

Result<void> UrlParser::authority_state() {
    char32_t ch = c();
    if (ch == '@') {
        // Only the last '@' ends the userinfo. For "u:p@q@h", the first '@' gives user "u" and
        // password "p". The second sends "%40" followed by "q" through userinfo encoding into the
        // password, and the host is "h".
        if (at_sign_seen_) buffer_.insert(0, U"%40");
        at_sign_seen_ = true;
        for (char32_t code_point : buffer_) {
            if (code_point == ':' && !password_token_seen_) {
                password_token_seen_ = true;
                continue;
            }
            append_percent_encoded(password_token_seen_ ? url_.password_ : url_.username_, code_point,
                                   EncodeSet::userinfo);
        }
        buffer_.clear();
    } else if (ch == kEof || ch == '/' || ch == '?' || ch == '#' || (special() && ch == '\\')) {
        if (at_sign_seen_ && buffer_.empty()) return fail("invalid URL: credentials without host");
        pointer_ -= static_cast<std::ptrdiff_t>(buffer_.size()) + 1;
        buffer_.clear();
        state_ = State::host;
    } else {
        buffer_.push_back(ch);
    }
    return {};
}

Result<void> UrlParser::host_state() {
    char32_t ch = c();
    // A ':' inside brackets belongs to an IPv6 address; outside them it ends the host and starts
    // the port.
    if (ch == ':' && !inside_brackets_) {
        if (buffer_.empty()) return fail("invalid URL: port without host");
        if (auto set = set_host_from_buffer(); !set) return set;
        state_ = State::port;
    } else if (ch == kEof || ch == '/' || ch == '?' || ch == '#' || (special() && ch == '\\')) {
        --pointer_;
        // An empty host is an error only for special schemes; non-special URLs may keep it as an
        // empty host.
        if (special() && buffer_.empty()) return fail("invalid URL: missing host");
        if (auto set = set_host_from_buffer(); !set) return set;
        state_ = State::path_start;
    } else {
        if (ch == '[') inside_brackets_ = true;
        if (ch == ']') inside_brackets_ = false;
        buffer_.push_back(ch);
    }
    return {};
}

Result<void> UrlParser::port_state() {
    char32_t ch = c();
    if (is_ascii_digit(ch)) {
        buffer_.push_back(ch);
        return {};
    }
    if (ch == kEof || ch == '/' || ch == '?' || ch == '#' || (special() && ch == '\\')) {
        if (!buffer_.empty()) {
            std::uint32_t port = 0;
            for (char32_t digit : buffer_) {
                // Checking the range after each digit keeps a long digit string from overflowing.
                port = port * 10 + static_cast<std::uint32_t>(digit - '0');
                if (port > 65535) return fail("invalid URL: port out of range");
            }
            auto value = static_cast<std::uint16_t>(port);
            if (scheme_default_port(url_.scheme_) == value) url_.port_.reset();
            else url_.port_ = value;
            buffer_.clear();
        }
        state_ = State::path_start;
        --pointer_;
        return {};
    }
    return fail("invalid URL port");
}

Result<void> UrlParser::file_state() {
    url_.scheme_ = "file";
    // A file URL always has a host, set to empty unless a base or the input supplies one.
    url_.host_ = "";
    char32_t ch = c();
    if (ch == '/' || ch == '\\') {
        state_ = State::file_slash;
    } else if (base_is_file()) {
        url_.host_ = base_->host_;
        url_.path_segments_ = base_->path_segments_;
        url_.query_ = base_->query_;
        if (ch == '?') {
            url_.query_ = "";
            state_ = State::query;
        } else if (ch == '#') {
            url_.fragment_ = "";
            state_ = State::fragment;
        } else if (ch != kEof) {
            url_.query_.reset();
            if (!starts_with_windows_drive_letter(rest())) shorten_path();
            else url_.path_segments_.clear();
            state_ = State::path;
            --pointer_;
        }
    } else {
        state_ = State::path;
        --pointer_;
    }
    return {};
}

Result<void> UrlParser::file_host_state() {
    char32_t ch = c();
    if (ch != kEof && ch != '/' && ch != '\\' && ch != '?' && ch != '#') {
        buffer_.push_back(ch);
        return {};
    }
    --pointer_;
    if (is_windows_drive_letter(buffer_)) {
        // A drive letter, not a host: the buffer becomes the first path segment.
        state_ = State::path;
    } else if (buffer_.empty()) {
        url_.host_ = "";
        state_ = State::path_start;
    } else {
        if (auto set = set_host_from_buffer(); !set) return set;
        // "localhost" is stored as an empty host.
        if (url_.host_ == "localhost") url_.host_ = "";
        state_ = State::path_start;
    }
    return {};
}

void UrlParser::path_state() {
    char32_t ch = c();
    bool slash = ch == '/' || (special() && ch == '\\');
    // At a separator or the end, the buffered segment is resolved. ".." pops a segment and "."
    // adds none, but if neither is followed by a slash an empty segment is pushed, so "/a/b/.."
    // gives "/a/".
    if (ch == kEof || slash || ch == '?' || ch == '#') {
        auto& path = url_.path_segments_;
        if (is_double_dot(buffer_)) {
            shorten_path();
            if (!slash) path.emplace_back();
        } else if (is_single_dot(buffer_)) {
            if (!slash) path.emplace_back();
        } else {
            // Only the first segment of a file path becomes a drive letter, with '|' replaced by
            // ':'.
            if (url_.scheme_ == "file" && path.empty() && is_windows_drive_letter(buffer_)) buffer_[1] = ':';
            path.push_back(ascii_of(buffer_));
        }
        buffer_.clear();
        if (ch == '?') {
            url_.query_ = "";
            state_ = State::query;
        } else if (ch == '#') {
            url_.fragment_ = "";
            state_ = State::fragment;
        }
        return;
    }
    std::string encoded;
    append_percent_encoded(encoded, ch, EncodeSet::path);
    buffer_.append(encoded.begin(), encoded.end());
}

void UrlParser::opaque_path_state() {
    char32_t ch = c();
    if (ch == '?') {
        url_.query_ = "";
        state_ = State::query;
    } else if (ch == '#') {
        url_.fragment_ = "";
        state_ = State::fragment;
    } else if (ch == ' ') {
        // A space right before the query or fragment would be lost on a reparse.
        auto next = remaining();
        // Only a space directly before '?' or '#' is encoded; every other space is kept as is.
        bool before_delimiter = !next.empty() && (next[0] == '?' || next[0] == '#');
        url_.opaque_path_text_ += before_delimiter ? "%20" : " ";
    } else if (ch != kEof) {
        append_percent_encoded(url_.opaque_path_text_, ch, EncodeSet::c0_control);
    }
}

void UrlParser::query_state() {
    char32_t ch = c();
    if (ch == '#' || ch == kEof) {
        // The query is collected in raw form and encoded in one pass at '#' or at the end, with
        // the encode set chosen by whether the scheme is special.
        append_percent_encoded(*url_.query_, buffer_, special() ? EncodeSet::special_query : EncodeSet::query);
        buffer_.clear();
        if (ch == '#') {
            url_.fragment_ = "";
            state_ = State::fragment;
        }
    } else {
        buffer_.push_back(ch);
    }
}

Result<ParsedUrl> ParsedUrl::parse(std::string_view input, const ParsedUrl* base) {
    return UrlParser(input, base).run();
}

}  // namespace trellis
