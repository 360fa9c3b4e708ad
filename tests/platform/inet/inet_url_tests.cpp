// Canonicalising and cracking URLs, without network.
#include <gtest/gtest.h>

#include <string>

#include "posix/win32/win32_inet.h"
#include "posix/win32/win32_kernel.h"

namespace {

// Checks InternetCanonicalizeUrlW and InternetCrackUrlW against fixed expectations, mostly through
// tables whose rows run in a loop under a trace naming the row. Canonicalising rows go straight to
// the call with a large buffer. Cracking rows go through one helper, which supplies fixed-size
// host and path buffers and copies the outcome into a value that owns its strings. Separate tests
// cover the length reported for a buffer that is too small, and components returned as pointers
// into the URL. The last error is read right after the failing call, before another call can
// change it.
struct CanonCase {
    const wchar_t* name;
    const wchar_t* url;
    DWORD flags;
    const wchar_t* expected;  // null: must fail
    // Compared only on rows whose expected is null.
    DWORD error;
};

TEST(InetCanonicalize, Table) {
    const CanonCase cases[] = {
        {L"dot segments", L"http://h/a/../b/./c", ICU_NO_ENCODE, L"http://h/b/c", 0},
        {L"empty path gains slash", L"http://h", ICU_NO_ENCODE, L"http://h/", 0},
        {L"port kept", L"http://h:8080/a/b?x=1", ICU_NO_ENCODE, L"http://h:8080/a/b?x=1", 0},
        {L"dots beyond root", L"http://h/../../x", ICU_NO_ENCODE, L"http://h/x", 0},
        {L"trailing dotdot", L"http://h/a/b/..", ICU_NO_ENCODE, L"http://h/a/", 0},
        {L"no encode keeps space", L"http://h/a b", ICU_NO_ENCODE, L"http://h/a b", 0},
        {L"escapes not decoded", L"http://h/a%20b", ICU_NO_ENCODE, L"http://h/a%20b", 0},
        {L"decode", L"http://h/a%20b?q=%C3%BC", ICU_DECODE, L"http://h/a b?q=\u00fc", 0},
        // Decoded, these would cut the string at a NUL or make a URL that is refused.
        {L"decode keeps escaped controls", L"http://h/a%00b%0D%0a%7F?%01", ICU_DECODE, L"http://h/a%00b%0D%0a%7F?%01", 0},
        {L"dots in query untouched", L"http://h/a/./b?p=../x#f/../g", ICU_NO_ENCODE, L"http://h/a/b?p=../x#f/../g", 0},
        {L"default flags encode space", L"http://h/a b", 0, L"http://h/a%20b", 0},
        {L"scheme lower-cased", L"HTTP://h/x", ICU_NO_ENCODE, L"http://h/x", 0},
        {L"relative refused", L"/a/b", ICU_NO_ENCODE, nullptr, ERROR_INTERNET_UNRECOGNIZED_SCHEME},
        {L"line feed refused", L"http://h/a\nb", ICU_NO_ENCODE, nullptr, ERROR_INTERNET_INVALID_URL},
        {L"carriage return refused", L"http://h/a\rHost: x", ICU_NO_ENCODE, nullptr, ERROR_INTERNET_INVALID_URL},
    };
    for (const CanonCase& c : cases) {
        SCOPED_TRACE(testing::Message() << std::wstring(c.name).c_str());
        wchar_t buffer[2084] = {};
        // Capacity in characters on entry, overwritten by the call, so it is set again for each
        // row.
        DWORD length = 2084;
        BOOL ok = InternetCanonicalizeUrlW(c.url, buffer, &length, c.flags);
        if (c.expected == nullptr) {
            EXPECT_FALSE(ok);
            EXPECT_EQ(GetLastError(), c.error);
            // Leaves before the comparisons below, which would otherwise build a std::wstring from
            // a null pointer.
            continue;
        }
        // A failed ASSERT ends the whole test, so the rows after it do not run.
        ASSERT_TRUE(ok) << GetLastError();
        EXPECT_EQ(std::wstring(buffer), c.expected);
        EXPECT_EQ(length, std::wstring(c.expected).size());
    }
}

TEST(InetCanonicalize, TooSmallBufferReportsNeededLengthWithTerminator) {
    wchar_t small[5] = {};
    DWORD length = 5;
    EXPECT_FALSE(InternetCanonicalizeUrlW(L"http://h/abc", small, &length, ICU_NO_ENCODE));
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    EXPECT_EQ(length, 13u);  // "http://h/abc" and its null
    // The reported 13 serves unchanged as the size of the new buffer and, still in length, as the
    // capacity passed to the second call.
    std::wstring big(length, L'\0');
    EXPECT_TRUE(InternetCanonicalizeUrlW(L"http://h/abc", big.data(), &length, ICU_NO_ENCODE));
    EXPECT_EQ(length, 12u);
    // A URL longer than the library's stack buffer: the needed length comes back.
    std::wstring longUrl = L"http://h/" + std::wstring(3000, L'p');
    // Left uninitialised because only the returned length is examined after the refusal.
    wchar_t buffer[2084];
    // Needed again, since the call before left 12 here. The URL has 9 + 3000 = 3009 characters, so
    // 3010 is expected back.
    length = 2084;
    EXPECT_FALSE(InternetCanonicalizeUrlW(longUrl.c_str(), buffer, &length, ICU_NO_ENCODE));
    EXPECT_EQ(length, longUrl.size() + 1);
}

// Cracks as the download library does: host buffer of 256, path buffer of 2084, no extra info.
struct Cracked {
    BOOL ok;
    DWORD error;
    INTERNET_SCHEME scheme;
    // Host and path are copies, so they outlive the helper's local buffers.
    std::wstring host;
    std::wstring path;
    INTERNET_PORT port;
};

Cracked CrackLikeLibrary(const std::wstring& url) {
    // Each array has one zeroed element more than the length given to the call, so the copies
    // below still end at a null if the call fills the whole stated length.
    wchar_t host[257] = {};
    wchar_t path[2085] = {};
    // Zeroing leaves the extra info pointer null and its length 0, so query and fragment stay on
    // the path, as "/p?q=1#frag" in the table shows.
    URL_COMPONENTSW c{};
    c.dwStructSize = sizeof c;
    c.lpszHostName = host;
    // The limit counts the terminator: the table expects a host of 255 to fit and one of 256 to be
    // refused. The path's 2084 works the same way, with 2083 as the longest that fits.
    c.dwHostNameLength = 256;
    c.lpszUrlPath = path;
    c.dwUrlPathLength = 2084;
    Cracked out{};
    out.ok = InternetCrackUrlW(url.c_str(), static_cast<DWORD>(url.size()), 0, &c);
    // Read before the strings below are built, as their allocations might disturb the last error.
    out.error = out.ok ? 0 : GetLastError();
    out.scheme = c.nScheme;
    out.host = host;
    out.path = path;
    out.port = c.nPort;
    return out;
}

struct CrackCase {
    const char* name;
    std::wstring url;
    // When false, only the refusal is checked and the fields after it are not compared.
    bool ok;
    INTERNET_SCHEME scheme;
    std::wstring host;
    std::wstring path;
    INTERNET_PORT port;
};

TEST(InetCrack, Table) {
    const CrackCase cases[] = {
        {"port and query", L"http://h:8080/a/b?x=1", true, INTERNET_SCHEME_HTTP, L"h", L"/a/b?x=1", 8080},
        {"default http port", L"http://example.com/x", true, INTERNET_SCHEME_HTTP, L"example.com", L"/x", 80},
        {"https default port", L"https://h/x", true, INTERNET_SCHEME_HTTPS, L"h", L"/x", 443},
        {"fragment stays on path", L"http://h/p?q=1#frag", true, INTERNET_SCHEME_HTTP, L"h", L"/p?q=1#frag", 80},
        {"user info split off", L"http://u:pw@h:81/p", true, INTERNET_SCHEME_HTTP, L"h", L"/p", 81},
        {"ipv6 literal", L"http://[::1]:8080/p", true, INTERNET_SCHEME_HTTP, L"[::1]", L"/p", 8080},
        {"host of 255", L"http://" + std::wstring(255, L'a') + L"/", true, INTERNET_SCHEME_HTTP,
         std::wstring(255, L'a'), L"/", 80},
        {"host of 256", L"http://" + std::wstring(256, L'a') + L"/", false, {}, L"", L"", 0},
        {"path of 2083", L"http://h/" + std::wstring(2082, L'p'), true, INTERNET_SCHEME_HTTP, L"h",
         L"/" + std::wstring(2082, L'p'), 80},
        {"path of 2084", L"http://h/" + std::wstring(2083, L'p'), false, {}, L"", L"", 0},
        {"relative", L"/a/b", false, {}, L"", L"", 0},
        {"bad port", L"http://h:99999/", false, {}, L"", L"", 0},
        {"letters in port", L"http://h:8a/", false, {}, L"", L"", 0},
        {"space in host", L"http://a b/", false, {}, L"", L"", 0},
        {"control character", L"http://h/a\tb", false, {}, L"", L"", 0},
    };
    for (const CrackCase& c : cases) {
        SCOPED_TRACE(c.name);
        Cracked got = CrackLikeLibrary(c.url);
        // BOOL is an integer, so it is reduced to a bool first; any non-zero result counts as
        // success.
        ASSERT_EQ(got.ok != FALSE, c.ok) << got.error;
        if (!c.ok) continue;
        EXPECT_EQ(got.scheme, c.scheme);
        EXPECT_EQ(got.host, c.host);
        EXPECT_EQ(got.path, c.path);
        EXPECT_EQ(got.port, c.port);
    }
    // The loop checks only that bad URLs are refused; these two calls pin the error codes. In the
    // second the path is 1 + 2083 = 2084 characters, which leaves no room for its terminator.
    EXPECT_EQ(CrackLikeLibrary(L"/relative").error, ERROR_INTERNET_UNRECOGNIZED_SCHEME);
    EXPECT_EQ(CrackLikeLibrary(L"http://h/" + std::wstring(2083, L'p')).error, ERROR_INSUFFICIENT_BUFFER);
}

TEST(InetCrack, ExtraInfoAndPointerComponents) {
    std::wstring url = L"http://h:81/p/q?x=1#f";
    URL_COMPONENTSW c{};
    c.dwStructSize = sizeof c;
    c.dwHostNameLength = 1;  // null buffer, non-zero length: pointers into the URL
    c.dwUrlPathLength = 1;
    c.dwExtraInfoLength = 1;
    // A URL length of 0 makes the call read up to the null. Each length of 1 set above is replaced
    // by the component's real length, such as 4 for "/p/q".
    ASSERT_TRUE(InternetCrackUrlW(url.c_str(), 0, 0, &c));
    // The pointers lead into the URL, where no null follows each component, so the strings must be
    // built with the returned lengths.
    EXPECT_EQ(std::wstring(c.lpszHostName, c.dwHostNameLength), L"h");
    EXPECT_EQ(std::wstring(c.lpszUrlPath, c.dwUrlPathLength), L"/p/q");
    EXPECT_EQ(std::wstring(c.lpszExtraInfo, c.dwExtraInfoLength), L"?x=1#f");
    EXPECT_EQ(c.lpszUrlPath, url.c_str() + 11);

    URL_COMPONENTSW bad{};
    // Any size other than that of the structure is meant to be refused before the URL matters;
    // this URL is the one that was cracked above.
    bad.dwStructSize = 3;
    EXPECT_FALSE(InternetCrackUrlW(url.c_str(), 0, 0, &bad));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

}  // namespace
