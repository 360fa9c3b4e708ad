// GetFileVersionInfoSizeW / GetFileVersionInfoW / VerQueryValueW over the module's version note.
//
// The version block handed to the caller: a small header (tag, total size, language and code
// page), the VS_FIXEDFILEINFO, then the file description as a terminated wide string. The
// caller only ever reaches its parts through VerQueryValueW.
#include <cstddef>
#include <cstring>
#include <cwctype>
#include <string>
#include <string_view>

#include "posix/kernel/kernel_errors.h"
#include "posix/kernel/path_names.h"
#include "zr_text.h"
#include "version_elf.h"
#include "posix/win32/win32_kernel.h"

namespace {

// Packs a module's version and description into one contiguous block and later finds the parts of
// that block again. A caller asks for the size, supplies a buffer of at least that size, has it
// filled and then queries it. The size call and the fill call each read the module anew through
// Load and measure the result with BlockSize. VerQueryValueW returns pointers into the caller's
// block, not copies, so they last only as long as the block does.
constexpr DWORD kBlockTag = 0x42565A52u;  // "RZVB"
// In hexadecimal, this and the code page form the 040904B0 in the string path that VerQueryValueW
// accepts, so the three must change together.
constexpr WORD kLanguage = 0x0409;
constexpr WORD kCodePage = 0x04B0;

// The description starts right after this struct, at sizeof(BlockHeader), and the writer and the
// query both depend on that.
struct BlockHeader {
    DWORD tag;
    DWORD size;  // bytes of the whole block
    WORD translation[2];
    VS_FIXEDFILEINFO fixed;
    DWORD descriptionChars;  // without the terminator that follows
};

VS_FIXEDFILEINFO FixedInfo(const zrposix::ModuleVersion& version) {
    VS_FIXEDFILEINFO info{};
    info.dwSignature = VS_FFI_SIGNATURE;
    info.dwStrucVersion = VS_FFI_STRUCVERSION;
    info.dwFileVersionMS = (DWORD{version.fields[0]} << 16) | version.fields[1];
    info.dwFileVersionLS = (DWORD{version.fields[2]} << 16) | version.fields[3];
    info.dwProductVersionMS = info.dwFileVersionMS;
    info.dwProductVersionLS = info.dwFileVersionLS;
    info.dwFileFlagsMask = VS_FFI_FILEFLAGSMASK;
    info.dwFileOS = VOS_UNKNOWN;
    info.dwFileType = VFT_DLL;
    return info;
}

// The module's version and its description as wide text; the error code on failure (set as
// the last error too).
DWORD Load(LPCWSTR path, zrposix::ModuleVersion& version, std::wstring& description) {
    // This value stands when the path is null.
    DWORD error = ERROR_INVALID_PARAMETER;
    if (path != nullptr) {
        try {
            error = zrposix::ReadModuleVersion(zrposix::ToNativePath(path), version);
            // The conversion allocates, so it sits inside the try block, where running out of
            // memory becomes an error code and does not leave the C interface as an exception.
            if (error == ERROR_SUCCESS) description = zrtext::FromUtf8(version.description);
        } catch (const std::bad_alloc&) {
            error = ERROR_NOT_ENOUGH_MEMORY;
        }
    }
    SetLastError(error);
    return error;
}

DWORD BlockSize(const std::wstring& description) {
    // The extra character is the terminator: with a 4-byte wchar_t, a description of 5 characters
    // adds 24 bytes to the header.
    return static_cast<DWORD>(sizeof(BlockHeader) + (description.size() + 1) * sizeof(wchar_t));
}

bool EqualsNoCase(std::wstring_view a, std::wstring_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (std::towlower(static_cast<wint_t>(a[i])) != std::towlower(static_cast<wint_t>(b[i]))) return false;
    }
    return true;
}

}  // namespace

extern "C" {

ZRPLATFORM_API DWORD WINAPI GetFileVersionInfoSizeW(LPCWSTR lptstrFilename, LPDWORD lpdwHandle) {
    return zrposix::NoThrow(DWORD(0), [&]() -> DWORD {
        if (lpdwHandle != nullptr) *lpdwHandle = 0;
        zrposix::ModuleVersion version;
        std::wstring description;
        if (Load(lptstrFilename, version, description) != ERROR_SUCCESS) return 0;
        return BlockSize(description);
    });
}

ZRPLATFORM_API BOOL WINAPI GetFileVersionInfoW(LPCWSTR lptstrFilename, DWORD, DWORD dwLen, LPVOID lpData) {
    return zrposix::NoThrow(FALSE, [&]() -> BOOL {
        if (lpData == nullptr) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return FALSE;
        }
        zrposix::ModuleVersion version;
        std::wstring description;
        if (Load(lptstrFilename, version, description) != ERROR_SUCCESS) return FALSE;
        const DWORD size = BlockSize(description);
        if (dwLen < size) {
            SetLastError(ERROR_INSUFFICIENT_BUFFER);
            return FALSE;
        }
        BlockHeader header{kBlockTag, size, {kLanguage, kCodePage}, FixedInfo(version),
                           static_cast<DWORD>(description.size())};
        auto* out = static_cast<unsigned char*>(lpData);
        std::memcpy(out, &header, sizeof header);
        std::memcpy(out + sizeof header, description.c_str(), (description.size() + 1) * sizeof(wchar_t));
        return TRUE;
    });
}

ZRPLATFORM_API BOOL WINAPI VerQueryValueW(LPCVOID pBlock, LPCWSTR lpSubBlock, LPVOID* lplpBuffer, PUINT puLen) {
    return zrposix::NoThrow(FALSE, [&]() -> BOOL {
        if (pBlock == nullptr || lpSubBlock == nullptr || lplpBuffer == nullptr) return FALSE;
        auto* block = static_cast<unsigned char*>(const_cast<void*>(pBlock));
        BlockHeader header;
        std::memcpy(&header, block, sizeof header);
        if (header.tag != kBlockTag) return FALSE;

        const std::wstring_view sub(lpSubBlock);
        void* value = nullptr;
        UINT length = 0;
        if (sub == L"\\") {
            value = block + offsetof(BlockHeader, fixed);
            length = sizeof(VS_FIXEDFILEINFO);
        } else if (EqualsNoCase(sub, L"\\VarFileInfo\\Translation")) {
            value = block + offsetof(BlockHeader, translation);
            length = sizeof header.translation;
        } else if (EqualsNoCase(sub, L"\\StringFileInfo\\040904B0\\FileDescription") && header.descriptionChars > 0) {
            value = block + sizeof(BlockHeader);
            length = header.descriptionChars + 1;
        } else {
            return FALSE;
        }
        *lplpBuffer = value;
        if (puLen != nullptr) *puLen = length;
        return TRUE;
    });
}

}  // extern "C"
