#include "desktop/service_origin.hpp"

// Apart from app_url, so that the build's page tool forms the page's fallback
// exactly as the program forms the site text.
namespace kovel {

std::string site_text(const trellis::ParsedUrl& origin) {
    std::string text = origin.href();
    while (!text.empty() && text.back() == '/') text.pop_back();
    return text;
}

}  // namespace kovel
