// Exported calls that work on a request: headers, send, header queries, body reads.
#include "inet_api_support.h"
#include "inet_request.h"

using namespace zrinet;

namespace {

// Turns a caller's handle into a request, or sets the last error and returns null, so callers
// return FALSE at once without calling Fail. The shared pointer they hold keeps the request alive
// until the call ends.
std::shared_ptr<Request> RequestHandle(HINTERNET handle) {
    std::shared_ptr<InetObject> object = LookupHandle(handle);
    if (!object) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    // The static cast below makes no run-time check, so this test is what keeps a handle of
    // another type from being treated as a Request.
    if (object->type != INTERNET_HANDLE_TYPE_HTTP_REQUEST) {
        SetLastError(ERROR_INTERNET_INCORRECT_HANDLE_TYPE);
        return nullptr;
    }
    return std::static_pointer_cast<Request>(object);
}

}  // namespace

extern "C" {

BOOL WINAPI HttpAddRequestHeadersW(HINTERNET hRequest, LPCWSTR lpszHeaders, DWORD dwHeadersLength,
                                   DWORD dwModifiers) {
    return Guarded<BOOL>(FALSE, [&]() -> BOOL {
        std::shared_ptr<Request> request = RequestHandle(hRequest);
        if (!request) return FALSE;
        // Null is refused here, whereas HttpSendRequestW lets it through as empty text.
        if (lpszHeaders == nullptr) return Fail(ERROR_INVALID_PARAMETER);
        std::vector<HeaderLine> lines;
        DWORD error = 0;
        // The whole text is parsed into a local list first, so a parse failure leaves the
        // request's headers untouched.
        if (!ParseHeaderLines(TextArgument(lpszHeaders, dwHeadersLength), lines, error)) return Fail(error);
        if (lines.empty()) return Fail(ERROR_INVALID_PARAMETER);
        return request->AddHeaders(lines, dwModifiers);
    });
}

BOOL WINAPI HttpSendRequestW(HINTERNET hRequest, LPCWSTR lpszHeaders, DWORD dwHeadersLength, LPVOID lpOptional,
                             DWORD dwOptionalLength) {
    return Guarded<BOOL>(FALSE, [&]() -> BOOL {
        std::shared_ptr<Request> request = RequestHandle(hRequest);
        if (!request) return FALSE;
        // A request body is not supported: a non-null pointer with a non-zero length fails before
        // any header is parsed. Either one alone is ignored.
        if (lpOptional != nullptr && dwOptionalLength != 0) return Fail(ERROR_INVALID_PARAMETER);
        std::vector<HeaderLine> extra;
        DWORD error = 0;
        if (!ParseHeaderLines(TextArgument(lpszHeaders, dwHeadersLength), extra, error)) return Fail(error);
        return request->Send(extra);
    });
}

BOOL WINAPI HttpQueryInfoW(HINTERNET hRequest, DWORD dwInfoLevel, LPVOID lpBuffer, LPDWORD lpdwBufferLength,
                           LPDWORD lpdwIndex) {
    return Guarded<BOOL>(FALSE, [&]() -> BOOL {
        std::shared_ptr<Request> request = RequestHandle(hRequest);
        if (!request) return FALSE;
        // Buffer, length and index go on unchecked, so their rules are those of QueryInfo.
        return request->QueryInfo(dwInfoLevel, lpBuffer, lpdwBufferLength, lpdwIndex);
    });
}

// hFile must be a request handle, and the context argument is ignored.
BOOL WINAPI InternetReadFileExA(HINTERNET hFile, LPINTERNET_BUFFERSA lpBuffersOut, DWORD dwFlags,
                                DWORD_PTR /*dwContext*/) {
    return Guarded<BOOL>(FALSE, [&]() -> BOOL {
        std::shared_ptr<Request> request = RequestHandle(hFile);
        if (!request) return FALSE;
        return request->Read(lpBuffersOut, dwFlags);
    });
}

}  // extern "C"
