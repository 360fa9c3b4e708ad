#include "path_names.h"

#include "zr_text.h"

namespace zrposix {

std::string ToNativePath(std::wstring_view path) {
    std::string native = zrtext::ToUtf8(path);
    // In UTF-8 the byte 0x5C is never part of a multi-byte sequence, so this replaces only '\'.
    for (char& c : native) {
        if (c == '\\') c = '/';
    }
    return native;
}

}  // namespace zrposix
