// HttpQueryInfoW's values and their copy-out.
#include "inet_query.h"

#include <algorithm>

#include "inet_framing.h"

namespace zrinet {

namespace {

// Header names of the levels HttpQueryInfoW answers from the response's header lines.
const char* HeaderNameOf(DWORD attribute) {
    switch (attribute) {
    case HTTP_QUERY_CONTENT_TYPE: return "Content-Type";
    case HTTP_QUERY_CONTENT_LENGTH: return "Content-Length";
    case HTTP_QUERY_DATE: return "Date";
    case HTTP_QUERY_LAST_MODIFIED: return "Last-Modified";
    case HTTP_QUERY_LOCATION: return "Location";
    case HTTP_QUERY_ETAG: return "ETag";
    case HTTP_QUERY_CONTENT_RANGE: return "Content-Range";
    case HTTP_QUERY_TRANSFER_ENCODING: return "Transfer-Encoding";
    // HeadValue reports this null as ERROR_HTTP_HEADER_NOT_FOUND, so an unlisted attribute looks
    // the same to its caller as a header the response lacks.
    default: return nullptr;
    }
}

// Picks the nth line of that name, n being *index, or the first when index is null. With two
// matching lines, calls starting from *index 0 give the first, then the second, then
// ERROR_HTTP_HEADER_NOT_FOUND with *index left at 2 and value untouched.
DWORD FindHeader(const ResponseHead& head, const char* name, LPDWORD index, std::string& value) {
    DWORD wanted = index != nullptr ? *index : 0;
    DWORD seen = 0;
    for (const HeaderLine& h : head.headers) {
        // The short circuit matters: seen counts only lines whose name matches.
        if (!EqualsNoCase(h.name, name) || seen++ != wanted) continue;
        value = h.value;
        if (index != nullptr) *index = wanted + 1;
        return ERROR_SUCCESS;
    }
    return ERROR_HTTP_HEADER_NOT_FOUND;
}

bool ParseNumber(const std::string& text, DWORD& value) {
    long long n = 0;
    // The bound is checked while n is still 64 bits wide; 4294967296 is refused here, where the
    // cast would turn it into 0.
    if (!ParseLength(text, n) || n > 0xFFFFFFFFll) return false;
    value = static_cast<DWORD>(n);
    return true;
}

// Header bytes are ISO-8859-1 to the caller, as the system client hands them out.
std::wstring WidenLatin1(const std::string& text) {
    std::wstring wide(text.size(), L'\0');
    // Going through unsigned char keeps byte 0xE9 at U+00E9; a signed char would be sign-extended
    // to a wrong character.
    std::transform(text.begin(), text.end(), wide.begin(),
                   [](char c) { return static_cast<wchar_t>(static_cast<unsigned char>(c)); });
    return wide;
}

}  // namespace

// Only values taken from header lines use and advance index; the status line values and the raw
// head ignore it.
DWORD HeadValue(const ResponseHead& head, DWORD attribute, DWORD modifiers, LPDWORD index, std::string& value) {
    switch (attribute) {
    case HTTP_QUERY_STATUS_CODE: value = std::to_string(head.status); return ERROR_SUCCESS;
    case HTTP_QUERY_STATUS_TEXT: value = head.reason; return ERROR_SUCCESS;
    case HTTP_QUERY_VERSION: value = head.version; return ERROR_SUCCESS;
    case HTTP_QUERY_RAW_HEADERS_CRLF: value = head.raw + "\r\n"; return ERROR_SUCCESS;
    default: break;
    }
    const char* name = HeaderNameOf(attribute);
    if (name == nullptr) return ERROR_HTTP_HEADER_NOT_FOUND;
    DWORD error = FindHeader(head, name, index, value);
    // Repeated or listed Content-Length values agree (the head was refused otherwise).
    if (error == ERROR_SUCCESS && attribute == HTTP_QUERY_CONTENT_LENGTH && (modifiers & HTTP_QUERY_FLAG_NUMBER) &&
        head.contentLength >= 0)
        value = std::to_string(head.contentLength);
    return error;
}

DWORD CopyOutNumber(const std::string& value, LPVOID buffer, LPDWORD length) {
    DWORD number = 0;
    // Parsed before the buffer is looked at, so a value that is no number fails even on a size
    // query, with *length unchanged.
    if (!ParseNumber(value, number)) return ERROR_HTTP_INVALID_HEADER;
    if (buffer == nullptr || *length < sizeof(DWORD)) {
        *length = sizeof(DWORD);
        return ERROR_INSUFFICIENT_BUFFER;
    }
    *static_cast<DWORD*>(buffer) = number;
    *length = sizeof(DWORD);
    return ERROR_SUCCESS;
}

DWORD CopyOutText(const std::string& value, LPVOID buffer, LPDWORD length) {
    std::wstring wide = WidenLatin1(value);
    // Bytes, with the terminator counted. On success *length leaves it out: for "abc" and a 4-byte
    // wchar_t, 16 are needed and 12 reported.
    DWORD needed = static_cast<DWORD>((wide.size() + 1) * sizeof(wchar_t));
    if (buffer == nullptr || *length < needed) {
        *length = needed;
        return ERROR_INSUFFICIENT_BUFFER;
    }
    std::copy(wide.c_str(), wide.c_str() + wide.size() + 1, static_cast<wchar_t*>(buffer));
    *length = static_cast<DWORD>(wide.size() * sizeof(wchar_t));
    return ERROR_SUCCESS;
}

}  // namespace zrinet
