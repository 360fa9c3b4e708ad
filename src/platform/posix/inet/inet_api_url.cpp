// Exported URL calls: canonicalise and crack.
#include "inet_api_support.h"
#include "inet_url.h"

using namespace zrinet;

namespace {

// One component of URL_COMPONENTSW. A buffer receives a copy; a null buffer with a non-zero
// length receives a pointer into the URL; null and 0 mean "not wanted".
struct Component {
    // Both point at the caller's own fields, so Write updates URL_COMPONENTSW in place.
    LPWSTR* pointer;
    DWORD* length;
    std::wstring_view value;

    bool Wanted() const { return *pointer != nullptr || *length != 0; }
    // The strict comparison leaves room for the terminator: a 15-character host needs a length of
    // at least 16. A buffer with length 0 never fits, even for an empty value.
    bool Fits() const { return *pointer == nullptr || value.size() < *length; }
    // Needs Fits to have passed, as it checks no bounds itself. The length written back leaves out
    // the terminator; in pointer mode it alone marks the end, since the text runs on into the rest
    // of the URL.
    void Write() const {
        if (!Wanted()) return;
        if (*pointer == nullptr) {
            *pointer = value.data() != nullptr ? const_cast<LPWSTR>(value.data()) : nullptr;
        } else {
            value.copy(*pointer, value.size());
            (*pointer)[value.size()] = L'\0';
        }
        *length = static_cast<DWORD>(value.size());
    }
};

}  // namespace

extern "C" {

BOOL WINAPI InternetCanonicalizeUrlW(LPCWSTR lpszUrl, LPWSTR lpszBuffer, LPDWORD lpdwBufferLength, DWORD dwFlags) {
    return Guarded<BOOL>(FALSE, [&]() -> BOOL {
        if (lpszUrl == nullptr || lpdwBufferLength == nullptr) return Fail(ERROR_INVALID_PARAMETER);
        std::wstring canonical;
        DWORD error = 0;
        if (!CanonicalizeUrl(lpszUrl, dwFlags, canonical, error)) return Fail(error);
        // Counts the terminator. For a 20-character result, a buffer of 20 fails and reports 21,
        // while success reports 20.
        DWORD needed = static_cast<DWORD>(canonical.size() + 1);
        if (lpszBuffer == nullptr || *lpdwBufferLength < needed) {
            *lpdwBufferLength = needed;
            return Fail(ERROR_INSUFFICIENT_BUFFER);
        }
        std::copy(canonical.c_str(), canonical.c_str() + needed, lpszBuffer);
        *lpdwBufferLength = needed - 1;
        return TRUE;
    });
}

BOOL WINAPI InternetCrackUrlW(LPCWSTR lpszUrl, DWORD dwUrlLength, DWORD /*dwFlags*/,
                              LPURL_COMPONENTSW lpUrlComponents) {
    return Guarded<BOOL>(FALSE, [&]() -> BOOL {
        if (lpszUrl == nullptr || lpUrlComponents == nullptr ||
            lpUrlComponents->dwStructSize != sizeof(URL_COMPONENTSW))
            return Fail(ERROR_INVALID_PARAMETER);
        std::wstring_view url = TextArgument(lpszUrl, dwUrlLength);
        CrackedUrl parts;
        DWORD error = 0;
        if (!CrackUrl(url, parts, error)) return Fail(error);
        URL_COMPONENTSW& c = *lpUrlComponents;
        // Read before Write runs, because Write overwrites these same fields.
        bool extraWanted = c.lpszExtraInfo != nullptr || c.dwExtraInfoLength != 0;
        // Without an extra-information component the path carries query and fragment.
        std::wstring_view path = parts.path;
        // Relies on the extra part following the path directly in one buffer. For "/a" and "?x=1"
        // the view starts 2 characters before the "?" and is 2 + 4 = 6 long, giving "/a?x=1".
        if (!extraWanted && !parts.extra.empty())
            path = std::wstring_view(parts.extra.data() - parts.path.size(), parts.path.size() + parts.extra.size());
        const Component components[] = {{&c.lpszScheme, &c.dwSchemeLength, parts.scheme},
                                        {&c.lpszHostName, &c.dwHostNameLength, parts.host},
                                        {&c.lpszUserName, &c.dwUserNameLength, parts.user},
                                        {&c.lpszPassword, &c.dwPasswordLength, parts.password},
                                        {&c.lpszUrlPath, &c.dwUrlPathLength, path},
                                        {&c.lpszExtraInfo, &c.dwExtraInfoLength, parts.extra}};
        // Every component is checked before the first is written, so a short buffer leaves the
        // caller's structure unchanged.
        for (const Component& component : components)
            if (!component.Fits()) return Fail(ERROR_INSUFFICIENT_BUFFER);
        for (const Component& component : components) component.Write();
        // Scheme number and port are filled in whichever components were wanted.
        c.nScheme = parts.nScheme;
        c.nPort = parts.port;
        return TRUE;
    });
}

}  // extern "C"
