// Writes the connecting page with this build's service origin as its
// fallback: the placeholder "@KOVEL_SITE@", quotes included, becomes the site
// text (as the program itself forms it) written as a JavaScript string literal.
//   page_origin KOVEL_URL INPUT OUTPUT
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include <nlohmann/json.hpp>

#include "desktop/service_origin.hpp"
#include "trellis/url.hpp"

namespace {

constexpr std::string_view kPlaceholder = "\"@KOVEL_SITE@\"";

// A JSON string is a JavaScript string literal; "<" is escaped too, so no
// "</script" can end the page's script early.
std::string script_string_literal(const std::string& text) {
    std::string json = nlohmann::json(text).dump();
    std::string out;
    for (char ch : json) {
        if (ch == '<') out += "\\u003c";
        else out.push_back(ch);
    }
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: page_origin KOVEL_URL INPUT OUTPUT\n");
        return 2;
    }
    auto origin = trellis::parse_url(argv[1]);
    if (!origin) {
        std::fprintf(stderr, "KOVEL_URL must be a URL: %s\n", origin.error().message.c_str());
        return 1;
    }
    std::ifstream input(argv[2], std::ios::binary);
    if (!input) {
        std::fprintf(stderr, "page_origin: cannot read %s\n", argv[2]);
        return 1;
    }
    std::string page((std::istreambuf_iterator<char>(input)), std::istreambuf_iterator<char>());
    const auto at = page.find(kPlaceholder);
    if (at == std::string::npos || page.find(kPlaceholder, at + 1) != std::string::npos) {
        std::fprintf(stderr, "page_origin: %s must hold %s exactly once\n", argv[2], std::string(kPlaceholder).c_str());
        return 1;
    }
    page.replace(at, kPlaceholder.size(), script_string_literal(kovel::site_text(*origin)));
    std::ofstream output(argv[3], std::ios::binary | std::ios::trunc);
    output << page;
    output.close();
    if (!output) {
        std::fprintf(stderr, "page_origin: cannot write %s\n", argv[3]);
        std::remove(argv[3]);
        return 1;
    }
    return 0;
}
