// BSTR: [u32 byte count][characters][zero character]; the BSTR points at the characters.
// Allocated with malloc in libzrplatform, so a string may be freed by any module.
#include <cstdlib>
#include <cstring>
#include <cwchar>

#include "posix/win32/win32_kernel.h"
#include "zrinternet/win32_oleaut.h"

namespace {

using Prefix = std::uint32_t;

// The largest count whose byte length still fits the 32-bit prefix with the terminator.
constexpr UINT kMaxChars = (0xFFFFFFFFu - sizeof(OLECHAR)) / sizeof(OLECHAR);

BSTR Allocate(const OLECHAR* source, UINT chars) {
    if (chars > kMaxChars) {
        SetLastError(ERROR_OUTOFMEMORY);
        return nullptr;
    }
    const std::size_t bytes = static_cast<std::size_t>(chars) * sizeof(OLECHAR);
    auto* block = static_cast<unsigned char*>(std::malloc(sizeof(Prefix) + bytes + sizeof(OLECHAR)));
    if (block == nullptr) {
        SetLastError(ERROR_OUTOFMEMORY);
        return nullptr;
    }
    const Prefix prefix = static_cast<Prefix>(bytes);
    std::memcpy(block, &prefix, sizeof prefix);
    BSTR text = reinterpret_cast<BSTR>(block + sizeof(Prefix));
    if (source != nullptr) {
        std::memcpy(text, source, bytes);
    } else {
        std::memset(text, 0, bytes);
    }
    text[chars] = L'\0';
    return text;
}

unsigned char* BlockOf(BSTR text) {
    return reinterpret_cast<unsigned char*>(text) - sizeof(Prefix);
}

Prefix ByteCount(BSTR text) {
    Prefix prefix;
    std::memcpy(&prefix, BlockOf(text), sizeof prefix);
    return prefix;
}

}  // namespace

extern "C" {

ZRPLATFORM_API BSTR WINAPI SysAllocString(const OLECHAR* psz) {
    if (psz == nullptr) return nullptr;
    const std::size_t length = std::wcslen(psz);
    if (length > kMaxChars) {
        SetLastError(ERROR_OUTOFMEMORY);
        return nullptr;
    }
    return Allocate(psz, static_cast<UINT>(length));
}

ZRPLATFORM_API BSTR WINAPI SysAllocStringLen(const OLECHAR* strIn, UINT ui) {
    return Allocate(strIn, ui);
}

ZRPLATFORM_API UINT WINAPI SysStringLen(BSTR pbstr) {
    return pbstr == nullptr ? 0 : ByteCount(pbstr) / sizeof(OLECHAR);
}

ZRPLATFORM_API UINT WINAPI SysStringByteLen(BSTR bstr) {
    return bstr == nullptr ? 0 : ByteCount(bstr);
}

ZRPLATFORM_API void WINAPI SysFreeString(BSTR bstrString) {
    if (bstrString != nullptr) std::free(BlockOf(bstrString));
}

}  // extern "C"
