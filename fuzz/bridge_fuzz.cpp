// A page's bridge messages and the dispatcher's argument reading. The text
// "@KEY@" in the input stands for this run's bridge key, so the fuzzer gets
// past the key check too.
#include <cstdint>
#include <string>

#include "app_fixture.hpp"
#include "notifications/host_commands.hpp"

namespace {

struct CountingResponder final : trellis::Responder {
    int* answers;
    explicit CountingResponder(int* a) : answers(a) {}
    void resolve(const nlohmann::json& value) override { ++*answers, (void)value.dump(); }
    void reject(const nlohmann::json& value) override { ++*answers, (void)value.dump(); }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static auto test = kovel::testing::make_test_app();
    std::string message(reinterpret_cast<const char*>(data), size);
    for (std::size_t at; (at = message.find("@KEY@")) != std::string::npos;)
        message.replace(at, 5, test.app.bridge_key());
    auto view = test.main_window()->webviews().front();
    int answers = 0;
    test.app.handle_bridge_message(view, message, std::make_shared<CountingResponder>(&answers));
    if (answers > 1) __builtin_trap();

    // The same text as a call's arguments.
    auto args = nlohmann::json::parse(message, nullptr, false);
    if (!args.is_discarded()) {
        trellis::CommandCall call;
        call.name = "notify";
        call.body = args;
        (void)trellis::command_text_argument("notify", "title", call);
    }
    return 0;
}
