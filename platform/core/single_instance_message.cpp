// The hand-over message: magic, version, then the working directory and the
// arguments, and from the third version on the launcher's two tokens, each
// text prefixed by its 4-byte big-endian length. A running instance may be of
// another build than the launch (an update replaces the program while it
// runs), so a reader takes every version and reads the fields it knows: a
// later version only adds fields at the end, which an earlier reader skips.
// The second version alone put its one token first.
#include <cstdint>
#include <cstdlib>

#include "single_instance_detail.hpp"

namespace trellis {

namespace {

constexpr std::string_view kMagic = "TRSL";
constexpr std::uint32_t kVersion = 3;

void put_u32(std::string& out, std::uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>((value >> shift) & 0xffu));
}

void put_text(std::string& out, std::string_view text) {
    // argv strings are far below 4 GiB (the kernel caps each at 128 KiB).
    put_u32(out, static_cast<std::uint32_t>(text.size()));
    out.append(text);
}

class Reader {
public:
    explicit Reader(std::string_view data) : rest_(data) {}
    bool u32(std::uint32_t& value) {
        if (rest_.size() < 4) return false;
        value = 0;
        for (int i = 0; i < 4; ++i) value = (value << 8) | static_cast<unsigned char>(rest_[static_cast<std::size_t>(i)]);
        rest_.remove_prefix(4);
        return true;
    }
    bool text(std::string& out) {
        std::uint32_t size = 0;
        if (!u32(size) || size > rest_.size()) return false;
        out.assign(rest_.substr(0, size));
        rest_.remove_prefix(size);
        return true;
    }
    bool literal(std::string_view expected) {
        if (!rest_.starts_with(expected)) return false;
        rest_.remove_prefix(expected.size());
        return true;
    }
    std::size_t left() const { return rest_.size(); }

private:
    std::string_view rest_;
};

}  // namespace

std::string encode_second_launch(const SecondLaunch& launch, const LaunchTokens& tokens) {
    std::string out(kMagic);
    put_u32(out, kVersion);
    put_text(out, launch.working_directory);
    put_u32(out, static_cast<std::uint32_t>(launch.arguments.size()));
    for (const auto& argument : launch.arguments) put_text(out, argument);
    put_text(out, tokens.activation_token);
    put_text(out, tokens.startup_id);
    return out;
}

namespace {

// The tokens come from environment variables: they cannot hold a NUL.
bool token(Reader& in, std::string& out) { return in.text(out) && out.find('\0') == std::string::npos; }

bool launch_fields(Reader& in, SecondLaunch& launch) {
    std::uint32_t count = 0;
    if (!in.text(launch.working_directory) || !in.u32(count)) return false;
    // Every argument takes at least its 4-byte length.
    if (count > in.left() / 4) return false;
    for (std::uint32_t i = 0; i < count; ++i)
        if (!in.text(launch.arguments.emplace_back())) return false;
    return true;
}

}  // namespace

std::optional<LaunchHandOver> decode_second_launch(std::string_view message) {
    Reader in(message);
    std::uint32_t version = 0;
    LaunchHandOver hand_over;
    LaunchTokens& tokens = hand_over.tokens;
    if (!in.literal(kMagic) || !in.u32(version) || version == 0) return std::nullopt;
    if (version == 2) {
        // XDG_ACTIVATION_TOKEN, else DESKTOP_STARTUP_ID, without saying which.
        if (!token(in, tokens.activation_token) || !launch_fields(in, hand_over.launch)) return std::nullopt;
        tokens.startup_id = tokens.activation_token;
        return hand_over;
    }
    if (!launch_fields(in, hand_over.launch)) return std::nullopt;
    if (version >= 3 && (!token(in, tokens.activation_token) || !token(in, tokens.startup_id))) return std::nullopt;
    return hand_over;
}

LaunchTokens launch_tokens() {
    LaunchTokens tokens;
    if (const char* token = std::getenv("XDG_ACTIVATION_TOKEN")) tokens.activation_token = token;
    if (const char* id = std::getenv("DESKTOP_STARTUP_ID")) tokens.startup_id = id;
    return tokens;
}

namespace single_instance {

std::string frame(std::string_view message) {
    std::string out;
    put_u32(out, static_cast<std::uint32_t>(message.size()));
    out.append(message);
    return out;
}

}  // namespace single_instance

}  // namespace trellis
