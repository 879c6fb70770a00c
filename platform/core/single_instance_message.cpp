// The hand-over message: magic, version, then the activation token, the
// working directory and the arguments, each text prefixed by its 4-byte
// big-endian length. Both ends are the same build: one version only.
#include <cstdint>
#include <cstdlib>

#include "single_instance_detail.hpp"

namespace trellis {

namespace {

constexpr std::string_view kMagic = "TRSL";
constexpr std::uint32_t kVersion = 2;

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

std::string encode_second_launch(const SecondLaunch& launch, std::string_view activation_token) {
    std::string out(kMagic);
    put_u32(out, kVersion);
    put_text(out, activation_token);
    put_text(out, launch.working_directory);
    put_u32(out, static_cast<std::uint32_t>(launch.arguments.size()));
    for (const auto& argument : launch.arguments) put_text(out, argument);
    return out;
}

std::optional<LaunchHandOver> decode_second_launch(std::string_view message) {
    Reader in(message);
    std::uint32_t version = 0, count = 0;
    LaunchHandOver hand_over;
    SecondLaunch& launch = hand_over.launch;
    if (!in.literal(kMagic) || !in.u32(version) || version != kVersion) return std::nullopt;
    // The token comes from an environment variable: it cannot hold a NUL.
    if (!in.text(hand_over.activation_token) || hand_over.activation_token.find('\0') != std::string::npos)
        return std::nullopt;
    if (!in.text(launch.working_directory) || !in.u32(count)) return std::nullopt;
    // Every argument takes at least its 4-byte length.
    if (count > in.left() / 4) return std::nullopt;
    for (std::uint32_t i = 0; i < count; ++i)
        if (!in.text(launch.arguments.emplace_back())) return std::nullopt;
    if (in.left() != 0) return std::nullopt;
    return hand_over;
}

std::string launch_activation_token() {
    // Wayland's xdg-activation first, then X11 startup notification.
    for (const char* name : {"XDG_ACTIVATION_TOKEN", "DESKTOP_STARTUP_ID"})
        if (const char* token = std::getenv(name); token && *token) return token;
    return {};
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
