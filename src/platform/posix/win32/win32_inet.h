// The asynchronous internet-client calls (the WinINet subset the library uses), for the POSIX
// build. Implemented by libzrinet on libcurl (inet_*.cpp); a scripted double for the library's
// unit tests implements the same declarations.
#pragma once

#include "win32_types.h"

// Declares the WinINet-style interface through which a caller runs HTTP requests; it holds no
// logic, only types, numbers and prototypes. Handles build on one another: InternetOpenW yields a
// session, InternetConnectW turns it into a connection, and HttpOpenRequestW turns that into a
// request, which the header, send, query and read calls take. Progress and completion come back
// through the status callback, tied to the caller's object by the context value given when a
// handle is made. The handle types are all the same void pointer, so the compiler cannot catch a
// connection passed where a request is expected.
typedef void* HINTERNET;
typedef HINTERNET* LPHINTERNET;
typedef WORD INTERNET_PORT;

// The underlying type is fixed as int, so a variable can hold a value outside this list. Two
// values are negative, so check the range before using one as an index. A zero-filled
// URL_COMPONENTSW holds INTERNET_SCHEME_DEFAULT.
enum INTERNET_SCHEME : int {
    INTERNET_SCHEME_PARTIAL = -2,
    INTERNET_SCHEME_UNKNOWN = -1,
    INTERNET_SCHEME_DEFAULT = 0,
    INTERNET_SCHEME_FTP = 1,
    INTERNET_SCHEME_GOPHER = 2,
    INTERNET_SCHEME_HTTP = 3,
    INTERNET_SCHEME_HTTPS = 4,
    INTERNET_SCHEME_FILE = 5,
};

// Each text part is a pointer paired with a length. By the WinINet convention, a null pointer with
// a nonzero length asks for a pointer into the caller's own URL. Such a part is not terminated and
// lives only as long as that URL, so always use it with its length.
struct URL_COMPONENTSW {
    // Must hold sizeof(URL_COMPONENTSW) before InternetCrackUrlW is called.
    DWORD dwStructSize;
    LPWSTR lpszScheme;
    DWORD dwSchemeLength;
    INTERNET_SCHEME nScheme;
    LPWSTR lpszHostName;
    DWORD dwHostNameLength;
    INTERNET_PORT nPort;
    LPWSTR lpszUserName;
    DWORD dwUserNameLength;
    LPWSTR lpszPassword;
    DWORD dwPasswordLength;
    LPWSTR lpszUrlPath;
    DWORD dwUrlPathLength;
    LPWSTR lpszExtraInfo;
    DWORD dwExtraInfoLength;
};
typedef URL_COMPONENTSW* LPURL_COMPONENTSW;

struct INTERNET_BUFFERSA {
    DWORD dwStructSize;
    INTERNET_BUFFERSA* Next;
    LPCSTR lpcszHeader;
    DWORD dwHeadersLength;
    DWORD dwHeadersTotal;
    LPVOID lpvBuffer;
    // Goes both ways in InternetReadFileExA: the capacity of lpvBuffer before the call, the bytes
    // delivered after it. A successful read that leaves 0 here marks the end of the body.
    DWORD dwBufferLength;
    DWORD dwBufferTotal;
    DWORD dwOffsetLow;
    DWORD dwOffsetHigh;
};
typedef INTERNET_BUFFERSA* LPINTERNET_BUFFERSA;

// What lpvStatusInformation points to on INTERNET_STATUS_REQUEST_COMPLETE. dwResult is
// pointer-sized so that it can carry a handle as well as a BOOL; dwError explains the failure when
// dwResult is zero.
struct INTERNET_ASYNC_RESULT {
    DWORD_PTR dwResult;
    DWORD dwError;
};

typedef void(CALLBACK* INTERNET_STATUS_CALLBACK)(HINTERNET hInternet, DWORD_PTR dwContext,
                                                  DWORD dwInternetStatus, LPVOID lpvStatusInformation,
                                                  DWORD dwStatusInformationLength);
#define INTERNET_INVALID_STATUS_CALLBACK \
    (reinterpret_cast<INTERNET_STATUS_CALLBACK>(static_cast<LONG_PTR>(-1)))

// Access types and flags.
#define INTERNET_OPEN_TYPE_PRECONFIG 0u
#define INTERNET_OPEN_TYPE_DIRECT 1u
#define INTERNET_OPEN_TYPE_PROXY 3u
#define INTERNET_OPEN_TYPE_PRECONFIG_WITH_NO_AUTOPROXY 4u
#define INTERNET_FLAG_RELOAD 0x80000000u
#define INTERNET_FLAG_ASYNC 0x10000000u
#define INTERNET_FLAG_NO_CACHE_WRITE 0x04000000u
#define INTERNET_FLAG_SECURE 0x00800000u
#define INTERNET_FLAG_KEEP_CONNECTION 0x00400000u
#define INTERNET_FLAG_NO_AUTO_REDIRECT 0x00200000u
#define INTERNET_FLAG_NO_UI 0x00000200u
#define INTERNET_FLAG_PRAGMA_NOCACHE 0x00000100u

#define INTERNET_SERVICE_HTTP 3u
#define INTERNET_INVALID_PORT_NUMBER 0
#define INTERNET_DEFAULT_HTTP_PORT 80
#define INTERNET_DEFAULT_HTTPS_PORT 443

#define INTERNET_MAX_HOST_NAME_LENGTH 256
#define INTERNET_MAX_PATH_LENGTH 2048
#define INTERNET_MAX_SCHEME_LENGTH 32
#define INTERNET_MAX_URL_LENGTH (INTERNET_MAX_SCHEME_LENGTH + sizeof("://") + INTERNET_MAX_PATH_LENGTH)

// Options.
#define INTERNET_OPTION_CONNECT_TIMEOUT 2u
#define INTERNET_OPTION_SEND_TIMEOUT 5u
#define INTERNET_OPTION_RECEIVE_TIMEOUT 6u
#define INTERNET_OPTION_HANDLE_TYPE 9u
#define INTERNET_HANDLE_TYPE_INTERNET 1u
#define INTERNET_HANDLE_TYPE_CONNECT_HTTP 4u
#define INTERNET_HANDLE_TYPE_HTTP_REQUEST 13u

// Status callback codes.
#define INTERNET_STATUS_RESOLVING_NAME 10u
#define INTERNET_STATUS_NAME_RESOLVED 11u
#define INTERNET_STATUS_CONNECTING_TO_SERVER 20u
#define INTERNET_STATUS_CONNECTED_TO_SERVER 21u
#define INTERNET_STATUS_SENDING_REQUEST 30u
#define INTERNET_STATUS_REQUEST_SENT 31u
#define INTERNET_STATUS_RECEIVING_RESPONSE 40u
#define INTERNET_STATUS_RESPONSE_RECEIVED 41u
#define INTERNET_STATUS_HANDLE_CREATED 60u
#define INTERNET_STATUS_HANDLE_CLOSING 70u
#define INTERNET_STATUS_REQUEST_COMPLETE 100u

// Canonicalisation flags.
#define ICU_ESCAPE 0x80000000u
#define ICU_NO_ENCODE 0x20000000u
#define ICU_DECODE 0x10000000u
#define ICU_NO_META 0x08000000u
#define ICU_BROWSER_MODE 0x02000000u

// Header queries and additions.
#define HTTP_QUERY_CONTENT_TYPE 1u
#define HTTP_QUERY_CONTENT_LENGTH 5u
#define HTTP_QUERY_DATE 9u
#define HTTP_QUERY_LAST_MODIFIED 11u
#define HTTP_QUERY_VERSION 18u
#define HTTP_QUERY_STATUS_CODE 19u
#define HTTP_QUERY_STATUS_TEXT 20u
#define HTTP_QUERY_RAW_HEADERS_CRLF 22u
#define HTTP_QUERY_LOCATION 33u
#define HTTP_QUERY_ETAG 54u
#define HTTP_QUERY_TRANSFER_ENCODING 63u
#define HTTP_QUERY_CONTENT_RANGE 53u
#define HTTP_QUERY_FLAG_NUMBER 0x20000000u
#define HTTP_QUERY_FLAG_REQUEST_HEADERS 0x80000000u
#define HTTP_QUERY_FLAG_SYSTEMTIME 0x40000000u
#define HTTP_QUERY_MODIFIER_FLAGS_MASK 0xF0000000u
#define HTTP_ADDREQ_FLAG_ADD_IF_NEW 0x10000000u
#define HTTP_ADDREQ_FLAG_ADD 0x20000000u
#define HTTP_ADDREQ_FLAG_REPLACE 0x80000000u

// Read flags.
#define IRF_ASYNC 1u
#define IRF_SYNC 4u
#define IRF_NO_WAIT 8u

// Error codes of the internet client.
#define INTERNET_ERROR_BASE 12000u
#define ERROR_INTERNET_OUT_OF_HANDLES 12001u
#define ERROR_INTERNET_TIMEOUT 12002u
#define ERROR_INTERNET_INTERNAL_ERROR 12004u
#define ERROR_INTERNET_INVALID_URL 12005u
#define ERROR_INTERNET_UNRECOGNIZED_SCHEME 12006u
#define ERROR_INTERNET_NAME_NOT_RESOLVED 12007u
#define ERROR_INTERNET_INVALID_OPTION 12009u
#define ERROR_INTERNET_BAD_OPTION_LENGTH 12010u
#define ERROR_INTERNET_SHUTDOWN 12012u
#define ERROR_INTERNET_INVALID_OPERATION 12016u
#define ERROR_INTERNET_OPERATION_CANCELLED 12017u
#define ERROR_INTERNET_INCORRECT_HANDLE_TYPE 12018u
#define ERROR_INTERNET_INCORRECT_HANDLE_STATE 12019u
#define ERROR_INTERNET_CANNOT_CONNECT 12029u
#define ERROR_INTERNET_CONNECTION_ABORTED 12030u
#define ERROR_INTERNET_CONNECTION_RESET 12031u
#define ERROR_HTTP_HEADER_NOT_FOUND 12150u
#define ERROR_HTTP_INVALID_SERVER_RESPONSE 12152u
#define ERROR_HTTP_INVALID_HEADER 12153u
#define ERROR_HTTP_HEADER_ALREADY_EXISTS 12155u
#define ERROR_HTTP_INVALID_QUERY_REQUEST 12154u
#define ERROR_HTTP_REDIRECT_FAILED 12156u

extern "C" {
ZRPLATFORM_API HINTERNET WINAPI InternetOpenW(LPCWSTR lpszAgent, DWORD dwAccessType, LPCWSTR lpszProxy,
                                              LPCWSTR lpszProxyBypass, DWORD dwFlags);
ZRPLATFORM_API INTERNET_STATUS_CALLBACK WINAPI InternetSetStatusCallbackW(HINTERNET hInternet,
                                                                          INTERNET_STATUS_CALLBACK lpfnInternetCallback);
ZRPLATFORM_API BOOL WINAPI InternetCanonicalizeUrlW(LPCWSTR lpszUrl, LPWSTR lpszBuffer, LPDWORD lpdwBufferLength,
                                                    DWORD dwFlags);
ZRPLATFORM_API BOOL WINAPI InternetCrackUrlW(LPCWSTR lpszUrl, DWORD dwUrlLength, DWORD dwFlags,
                                             LPURL_COMPONENTSW lpUrlComponents);
ZRPLATFORM_API HINTERNET WINAPI InternetConnectW(HINTERNET hInternet, LPCWSTR lpszServerName,
                                                 INTERNET_PORT nServerPort, LPCWSTR lpszUserName,
                                                 LPCWSTR lpszPassword, DWORD dwService, DWORD dwFlags,
                                                 DWORD_PTR dwContext);
ZRPLATFORM_API HINTERNET WINAPI HttpOpenRequestW(HINTERNET hConnect, LPCWSTR lpszVerb, LPCWSTR lpszObjectName,
                                                 LPCWSTR lpszVersion, LPCWSTR lpszReferrer,
                                                 LPCWSTR* lplpszAcceptTypes, DWORD dwFlags, DWORD_PTR dwContext);
ZRPLATFORM_API BOOL WINAPI InternetSetOptionW(HINTERNET hInternet, DWORD dwOption, LPVOID lpBuffer,
                                              DWORD dwBufferLength);
ZRPLATFORM_API BOOL WINAPI InternetQueryOptionW(HINTERNET hInternet, DWORD dwOption, LPVOID lpBuffer,
                                                LPDWORD lpdwBufferLength);
ZRPLATFORM_API BOOL WINAPI HttpAddRequestHeadersW(HINTERNET hRequest, LPCWSTR lpszHeaders, DWORD dwHeadersLength,
                                                  DWORD dwModifiers);
ZRPLATFORM_API BOOL WINAPI HttpSendRequestW(HINTERNET hRequest, LPCWSTR lpszHeaders, DWORD dwHeadersLength,
                                            LPVOID lpOptional, DWORD dwOptionalLength);
// lpdwBufferLength counts bytes, not characters, although the text is wide.
ZRPLATFORM_API BOOL WINAPI HttpQueryInfoW(HINTERNET hRequest, DWORD dwInfoLevel, LPVOID lpBuffer,
                                          LPDWORD lpdwBufferLength, LPDWORD lpdwIndex);
// In asynchronous use, the structure and the buffer it points to must stay alive until the read
// completes, because they are filled in later.
ZRPLATFORM_API BOOL WINAPI InternetReadFileExA(HINTERNET hFile, LPINTERNET_BUFFERSA lpBuffersOut, DWORD dwFlags,
                                               DWORD_PTR dwContext);
ZRPLATFORM_API BOOL WINAPI InternetCloseHandle(HINTERNET hInternet);
}
