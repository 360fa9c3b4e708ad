/*
 * Turns raw input bytes into wide text and cuts byte views at a separator; no input is refused.
 */
#include "fuzz_text.h"

namespace zrfuzz {

std::wstring WideFromBytes(std::string_view bytes) {
    std::wstring out;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        unsigned b = static_cast<unsigned char>(bytes[i]);
        // F8 20 AC gives U+20AC; a lead byte with fewer than two bytes after it stands for itself.
        if (b >= 0xF8 && i + 2 < bytes.size()) {
            unsigned hi = static_cast<unsigned char>(bytes[i + 1]);
            unsigned lo = static_cast<unsigned char>(bytes[i + 2]);
            out.push_back(static_cast<wchar_t>(((b - 0xF8) << 18) | (hi << 8) | lo));
            i += 2;
        } else {
            out.push_back(static_cast<wchar_t>(b));
        }
    }
    return out;
}

std::string_view TakeUntil(std::string_view& data, char separator) {
    std::size_t at = data.find(separator);
    std::string_view head = data.substr(0, at);
    // The separator is consumed; without one everything is taken, as npos + 1 would wrap to zero.
    data.remove_prefix(at == std::string_view::npos ? data.size() : at + 1);
    return head;
}

}  // namespace zrfuzz
