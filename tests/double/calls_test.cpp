// The exact arguments of every internet-client call, URL handling, and the request header texts.
#include <gmock/gmock.h>

#include "dl_support.h"

using namespace dltest;
using namespace inetdouble;

namespace {

// Runs downloads against a scripted double of the internet client and checks the recorded calls,
// the captured requests and the events the sink received. A test fills a Script with the answers,
// installs it with Use, starts the download with RunSink and then reads the record through Log,
// Count and Requests. The script has to be installed before the run. Four tables feed the
// parameterised tests for URLs, request headers, failing calls and redirect targets. The tests end
// with ExpectCleanClose, so a new case checks the closing of handles as well as its own result.
class Calls : public DoubleTest {};

TEST_F(Calls, ExactArgumentsOfEveryCallInOrder) {
    Script script;
    script.responses = {Body(10)};
    Use(script);
    auto events = RunSink(kUrl);
    EXPECT_EQ(Join(events), "Begin, Length 10, Progress 0/10, Data 10, Progress 10/10, Complete 0");

    const std::string status = "HttpQueryInfoW(R1, 19, " + std::to_string(80 * sizeof(wchar_t)) + ")";
    std::string missing;
    EXPECT_TRUE(InOrder(Log(), {
        "InternetOpenW(\"Mozilla/4.0 (compatible; MSIE 5.00; Windows 98)\", 0, null, null, 0x14000000) -> S1",
        "InternetSetStatusCallbackW(S1, cb)",
        "InternetCanonicalizeUrlW(\"http://127.0.0.1:8766/a/b?x=1\", 37, 0x20000000)",
        "InternetCrackUrlW(\"http://127.0.0.1:8766/a/b?x=1\", 29, 0x0, host=30 path=30)",
        "InternetConnectW(S1, \"127.0.0.1\", 8766, null, null, 3, 0x0, ctx1) -> C1",
        "HttpOpenRequestW(C1, \"GET\", \"/a/b?x=1\", \"HTTP/1.1\", null, [\"*/*\"], 0x84600300, ctx1) -> R1",
        "InternetSetOptionW(R1, 2, 15000, 4)",
        "InternetSetOptionW(R1, 6, 30000, 4)",
        "HttpSendRequestW(R1, null, 0, null, 0)",
        status,
        // Every framing value, as text: a length may exceed 32 bits.
        "HttpQueryInfoW(R1, 63, 1024, index) -> FAIL 12150",
        "HttpQueryInfoW(R1, 5, 1024, index) -> \"10\"",
        "HttpQueryInfoW(R1, 5, 1024, index) -> FAIL 12150",
        // Nothing is asked past the length.
        "InternetReadFileExA(R1, 10, 0x1, ctx1) -> 10",
        "InternetCloseHandle(R1)",
        "InternetCloseHandle(C1)",
        "InternetSetStatusCallbackW(S1, null)",
        "InternetCloseHandle(S1)",
    }, &missing)) << "missing " << missing << "\n" << Join(Log());
    EXPECT_EQ(Count("HttpAddRequestHeadersW"), 0);
    EXPECT_EQ(Count("InternetReadFileExA"), 1);
    EXPECT_EQ(Count("InternetOpenW"), 1);
    // The handle-created notifications are asked for the handle's type the way the library must.
    EXPECT_EQ(Count("InternetQueryOptionW(C1, 9, 4) -> 4"), 1);
    EXPECT_EQ(Count("InternetQueryOptionW(R1, 9, 4) -> 13"), 1);
    ExpectCleanClose();
}

struct UrlCase {
    // Also becomes the suffix of the test's name, so it must be unique in the table and hold only
    // letters and digits.
    const char* name;
    std::wstring url;
    std::string connect;  // expected InternetConnectW prefix, empty: no connection
    std::string path;     // expected object path
    // The number after "Complete" in the last event: 1 for the 304 answer, 3 for a refused URL.
    DWORD result;
};

// Without this overload GoogleTest would print the parameter as raw bytes in its messages.
void PrintTo(const UrlCase& c, std::ostream* os) { *os << c.name; }

class Urls : public DoubleTest, public ::testing::WithParamInterface<UrlCase> {};

TEST_P(Urls, ConnectAndObjectPath) {
    const UrlCase& c = GetParam();
    Script script;
    // A 304 ends the download without a body, so a row depends on the URL handling alone.
    script.responses = {Status(304)};
    Use(script);
    auto events = RunSink(c.url);
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back(), "Complete " + std::to_string(c.result));
    if (c.connect.empty()) {
        EXPECT_EQ(Count("InternetConnectW"), 0) << Join(Log());
        // A refused URL still costs a session: the refusal comes after InternetOpenW and before
        // any connection.
        EXPECT_EQ(Count("InternetOpenW"), 1);
    } else {
        EXPECT_EQ(Count(c.connect), 1) << Join(Log());
        auto requests = Requests();
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(Narrow(requests[0].path), c.path);
    }
    ExpectCleanClose();
}

const std::wstring kLongHost(250, L'h');

// One character of any plane, as a surrogate pair where wchar_t is 16 bits wide.
std::wstring FromCodePoint(char32_t c) {
    // For U+1F600 the offset is 0xF600. Its upper bits give 0x3D and so 0xD83D, its lower ten bits
    // give 0x200 and so 0xDE00. Code points up to 0xFFFF, and all of them where wchar_t is wider,
    // take a single unit.
    if (sizeof(wchar_t) == 2 && c > 0xFFFF)
        return {static_cast<wchar_t>(0xD800 + ((c - 0x10000) >> 10)), static_cast<wchar_t>(0xDC00 + ((c - 0x10000) & 0x3FF))};
    return std::wstring(1, static_cast<wchar_t>(c));
}
// An empty connect text marks a URL that must be refused. LongUrlFits has 2158 characters in all
// (7 + 250 + 1 + 1900) and passes, while PathTooLong is shorter at 2109 but fails on its path of
// 2101. Non-ASCII characters become one escape for each UTF-8 byte, so U+00FC turns into %C3%BC.
// Escapes already in the URL keep their case, and even a lone % at the end stays as it is.
INSTANTIATE_TEST_SUITE_P(
    Table, Urls,
    ::testing::Values(
        UrlCase{"PortAndQuery", L"http://h:8080/a/b?x=1", "InternetConnectW(S1, \"h\", 8080,", "/a/b?x=1", 1},
        UrlCase{"DefaultPort", L"http://h/x", "InternetConnectW(S1, \"h\", 80,", "/x", 1},
        UrlCase{"DotSegments", L"http://h/a/../b/./c", "InternetConnectW(S1, \"h\", 80,", "/b/c", 1},
        UrlCase{"NoPath", L"http://h", "InternetConnectW(S1, \"h\", 80,", "/", 1},
        UrlCase{"HttpsRefused", L"https://h/x", "", "", 3},
        UrlCase{"RelativeRefused", L"/just/a/path", "", "", 3},
        UrlCase{"LongUrlFits", L"http://" + kLongHost + L"/" + std::wstring(1900, L'p'),
                "InternetConnectW(S1, \"" + std::string(250, 'h') + "\", 80,", "/" + std::string(1900, 'p'), 1},
        UrlCase{"PathTooLong", L"http://h/" + std::wstring(2100, L'p'), "", "", 3},
        // The object path goes out the same on every build: no fragment, UTF-8 escapes.
        UrlCase{"FragmentDropped", L"http://h/100k.bin#section", "InternetConnectW(S1, \"h\", 80,", "/100k.bin", 1},
        UrlCase{"FragmentAfterQueryDropped", L"http://h/a?x=1#f?g", "InternetConnectW(S1, \"h\", 80,", "/a?x=1", 1},
        UrlCase{"NonAsciiAsUtf8", L"http://h/m\u00FCnchen x\u20AC.bin", "InternetConnectW(S1, \"h\", 80,",
                "/m%C3%BCnchen%20x%E2%82%AC.bin", 1},
        UrlCase{"NonAsciiQuery", L"http://h/p?q=\u00E4 \u00F6&r=\u4E2D", "InternetConnectW(S1, \"h\", 80,",
                "/p?q=%C3%A4%20%C3%B6&r=%E4%B8%AD", 1},
        UrlCase{"OutsideTheBasicPlane", std::wstring(L"http://h/") + FromCodePoint(0x1F600), "InternetConnectW(S1, \"h\", 80,",
                "/%F0%9F%98%80", 1},
        UrlCase{"ExistingEscapesKept", L"http://h/a%20b%2F%c3%bc?q=%41%", "InternetConnectW(S1, \"h\", 80,",
                "/a%20b%2F%c3%bc?q=%41%", 1},
        UrlCase{"UnsafeAsciiEscaped", L"http://h/a\"<>^`{|}b", "InternetConnectW(S1, \"h\", 80,",
                "/a%22%3C%3E%5E%60%7B%7C%7Db", 1},
        UrlCase{"ControlCharacterEscaped", L"http://h/a\tb\x7F", "InternetConnectW(S1, \"h\", 80,", "/a%09b%7F", 1}),
    [](const auto& info) { return std::string(info.param.name); });

// A URL longer than the first buffer is canonicalised again into one of the reported size.
TEST_F(Calls, LongUrlIsCanonicalisedIntoTheReportedLength) {
    Script script;
    script.responses = {Status(304)};
    Use(script);
    // 9 + 2100 = 2109 characters, or 2110 with the terminator, which is the size the first call
    // reports as needed.
    std::wstring url = L"http://h/" + std::wstring(2100, L'p');
    // The events are not looked at here; the PathTooLong row checks how this same URL ends.
    RunSink(url);
    auto log = Log();
    std::string missing;
    EXPECT_TRUE(InOrder(log, {"InternetCanonicalizeUrlW(\"http://h/", "InternetCanonicalizeUrlW(\"http://h/"}, &missing));
    EXPECT_EQ(Count("InternetCanonicalizeUrlW"), 2);
    // Error 122 is ERROR_INSUFFICIENT_BUFFER. The second call must use exactly the reported 2110,
    // with the same URL and flags.
    EXPECT_EQ(Count("InternetCanonicalizeUrlW(\"http://h/" + std::string(2100, 'p') + "\", 2084, 0x20000000) -> FAIL 122 need 2110"), 1);
    EXPECT_EQ(Count("InternetCanonicalizeUrlW(\"http://h/" + std::string(2100, 'p') + "\", 2110, 0x20000000) -> \""), 1);
    ExpectCleanClose();
}

struct HeaderCase {
    const char* name;
    // A length of 0 leaves the range open at its end, and with both at 0 no Range header is sent.
    DWORD rangeStart, rangeLength;
    SYSTEMTIME ims;
    // In the order they are added, Range before the date, and without a line ending.
    std::vector<std::string> lines;
};

void PrintTo(const HeaderCase& c, std::ostream* os) { *os << c.name; }

class Headers : public DoubleTest, public ::testing::WithParamInterface<HeaderCase> {};

TEST_P(Headers, TextsLengthsAndModifiers) {
    const HeaderCase& c = GetParam();
    Script script;
    // The 404 leads to one resend, the 302 to a request at the new host, and the 304 ends the
    // download. That makes three requests from one run.
    script.responses = {Status(404), Redirect(302, L"http://other:81/b"), Status(304)};
    Use(script);
    auto events = RunSink(kUrl, nullptr, c.rangeStart, c.rangeLength, &c.ims);
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back(), "Complete 1");
    auto requests = Requests();
    ASSERT_EQ(requests.size(), 3u);
    // The same headers on the first request, its resend and the request after the redirect.
    for (std::size_t r = 0; r < requests.size(); ++r) {
        SCOPED_TRACE("request " + std::to_string(r + 1));
        // Stops the test before the loop below could index past the captured headers.
        ASSERT_EQ(requests[r].headers.size(), c.lines.size());
        for (std::size_t i = 0; i < c.lines.size(); ++i) {
            EXPECT_EQ(Narrow(requests[r].headers[i].text), c.lines[i]);
            // The length must be the exact number of characters, so passing -1 for a terminated
            // string would fail here.
            EXPECT_EQ(requests[r].headers[i].length, c.lines[i].size());
            EXPECT_EQ(requests[r].headers[i].modifiers, HTTP_ADDREQ_FLAG_ADD);
        }
    }
    EXPECT_EQ(Narrow(requests[2].host), "other");
    EXPECT_EQ(requests[2].port, 81);
    ExpectCleanClose();
}

// Differs from kRfcDate in the year alone: a year of 0 means no date, whatever the other fields
// hold.
const SYSTEMTIME kNoDate{0, 11, 0, 6, 8, 49, 37, 0};
const SYSTEMTIME kRfcDate{1994, 11, 0, 6, 8, 49, 37, 0};
// Single digits have to be padded to two places, and the 999 milliseconds are dropped, not rounded
// up to second 7.
const SYSTEMTIME kJanuary{2011, 1, 1, 3, 4, 5, 6, 999};
// The weekday in the header is taken from the third field, here 6 for Sat, and not worked out from
// the date.
const SYSTEMTIME kDecember{2030, 12, 6, 31, 23, 59, 58, 0};

// The last byte is start + length - 1, so 100 and 50 give 149. With a length of 4294967295, start
// 0 gives 4294967294, start 1 gives exactly 4294967295, and start 2 would give 4294967296 and is
// capped.
INSTANTIATE_TEST_SUITE_P(
    Table, Headers,
    ::testing::Values(
        HeaderCase{"NoRangeNoDate", 0, 0, kNoDate, {}},
        HeaderCase{"RangeFromStart", 1000, 0, kNoDate, {"Range: bytes=1000-"}},
        HeaderCase{"RangeLengthOnly", 0, 500, kNoDate, {"Range: bytes=0-499"}},
        HeaderCase{"RangeStartAndLength", 100, 50, kNoDate, {"Range: bytes=100-149"}},
        // The last byte stops at the 32-bit offsets' end instead of wrapping below the start.
        HeaderCase{"RangeLastCappedAt32Bits", 2, 0xFFFFFFFFu, kNoDate, {"Range: bytes=2-4294967295"}},
        HeaderCase{"RangeLastExactlyAtTheLimit", 1, 0xFFFFFFFFu, kNoDate, {"Range: bytes=1-4294967295"}},
        HeaderCase{"RangeLastJustBelowTheLimit", 0, 0xFFFFFFFFu, kNoDate, {"Range: bytes=0-4294967294"}},
        HeaderCase{"DateRfc1123", 0, 0, kRfcDate, {"If-Modified-Since: Sun, 06 Nov 1994 08:49:37 GMT"}},
        HeaderCase{"DateLeadingZerosJanuary", 0, 0, kJanuary, {"If-Modified-Since: Mon, 03 Jan 2011 04:05:06 GMT"}},
        HeaderCase{"DateDecemberSaturday", 0, 0, kDecember, {"If-Modified-Since: Sat, 31 Dec 2030 23:59:58 GMT"}},
        HeaderCase{"BothRangeFirst", 100, 50, kRfcDate,
                   {"Range: bytes=100-149", "If-Modified-Since: Sun, 06 Nov 1994 08:49:37 GMT"}}),
    [](const auto& info) { return std::string(info.param.name); });

// Each failing call ends the download with HTTP_RESULT_FAILED and leaves nothing open.
struct FailureCase {
    const char* name;
    Script script;
    const char* lastCall;  // the call after which nothing but closing follows
    // 0 where the failure comes before the request goes out, 1 where the status that came back is
    // at fault. A second send would mean a retry.
    int sends;
};

void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class Failures : public DoubleTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(Failures, EndWithFailedAndCloseEverything) {
    Use(GetParam().script);
    // The range is needed so that a header is added at all; without it the HeaderRefused row would
    // never reach its failing call.
    auto events = RunSink(kUrl, nullptr, 100, 50);
    EXPECT_EQ(Join(events), "Begin, Complete 3");
    EXPECT_EQ(Count(GetParam().lastCall), 1) << Join(Log());
    EXPECT_EQ(Count("HttpSendRequestW"), GetParam().sends);
    ExpectCleanClose();
}

// Starts from a script with a plain 10-byte answer and lets the row change one thing, so that the
// change is what makes the download fail. An edit that assigns `responses` replaces the default
// answer.
Script With(std::function<void(Script&)> edit) {
    Script s;
    s.responses = {Body(10)};
    edit(s);
    return s;
}
// The same idea for one response, used inside With when the fault lies in the request or its
// status and not in the session or connection.
Response Edited(std::function<void(Response&)> edit) {
    Response r = Body(10);
    edit(r);
    return r;
}

// The connection and the request are each tested twice: once failing in the call itself, once
// accepted and then completed with an error. The status rows sit just outside the accepted range,
// with 99 and 1000 around 100 to 999. "200x" shows that the whole text must be a number.
INSTANTIATE_TEST_SUITE_P(
    Table, Failures,
    ::testing::Values(
        FailureCase{"SessionRefused", With([](Script& s) { s.openFails = true; }), "InternetOpenW", 0},
        FailureCase{"CallbackRefused", With([](Script& s) { s.setCallbackFails = true; }),
                    "InternetSetStatusCallbackW(S1, cb) -> FAIL", 0},
        FailureCase{"ConnectFails", With([](Script& s) { s.connects = {Fail()}; }), "InternetConnectW", 0},
        FailureCase{"ConnectCompletesWithError", With([](Script& s) { s.connects = {AsyncFail()}; }),
                    "InternetConnectW", 0},
        FailureCase{"OpenRequestFails",
                    With([](Script& s) { s.responses = {Edited([](Response& r) { r.open = Fail(); })}; }),
                    "HttpOpenRequestW", 0},
        FailureCase{"OpenRequestCompletesWithError",
                    With([](Script& s) { s.responses = {Edited([](Response& r) { r.open = AsyncFail(); })}; }),
                    "HttpOpenRequestW", 0},
        FailureCase{"HeaderRefused",
                    With([](Script& s) { s.responses = {Edited([](Response& r) { r.addHeadersFails = true; })}; }),
                    "HttpAddRequestHeadersW", 0},
        FailureCase{"StatusUnreadable",
                    With([](Script& s) { s.responses = {Edited([](Response& r) { r.statusQueryFails = true; })}; }),
                    "HttpQueryInfoW(R1, 19", 1},
        FailureCase{"StatusNotANumber",
                    With([](Script& s) { s.responses = {Edited([](Response& r) { r.status = L"abc"; })}; }),
                    "HttpQueryInfoW(R1, 19", 1},
        // Codes that are no HTTP status fail, also those that read like a stop or a failure.
        FailureCase{"StatusOne", With([](Script& s) { s.responses = {Edited([](Response& r) { r.status = L"1"; })}; }),
                    "HttpQueryInfoW(R1, 19", 1},
        FailureCase{"StatusTwo", With([](Script& s) { s.responses = {Edited([](Response& r) { r.status = L"2"; })}; }),
                    "HttpQueryInfoW(R1, 19", 1},
        FailureCase{"StatusBelow100",
                    With([](Script& s) { s.responses = {Edited([](Response& r) { r.status = L"99"; })}; }),
                    "HttpQueryInfoW(R1, 19", 1},
        FailureCase{"StatusAbove999",
                    With([](Script& s) { s.responses = {Edited([](Response& r) { r.status = L"1000"; })}; }),
                    "HttpQueryInfoW(R1, 19", 1},
        FailureCase{"StatusWithTrailingText",
                    With([](Script& s) { s.responses = {Edited([](Response& r) { r.status = L"200x"; })}; }),
                    "HttpQueryInfoW(R1, 19", 1},
        FailureCase{"StatusNegative",
                    With([](Script& s) { s.responses = {Edited([](Response& r) { r.status = L"-200"; })}; }),
                    "HttpQueryInfoW(R1, 19", 1}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace

namespace {

// A Location is resolved against the URL of the request that received it.
struct LocationCase {
    const char* name;
    std::wstring url;
    std::vector<std::wstring> locations;  // one redirect answer each, then 304
    std::string host;
    INTERNET_PORT port;
    std::string path;  // of the last request
};
void PrintTo(const LocationCase& c, std::ostream* os) { *os << c.name; }

class Locations : public DoubleTest, public ::testing::WithParamInterface<LocationCase> {};

TEST_P(Locations, ResolveAgainstTheRequestedUrl) {
    const LocationCase& c = GetParam();
    Script script;
    // Leaves only the redirects and the closing 304 in the script, whatever a new Script starts
    // with.
    script.responses.clear();
    for (const std::wstring& location : c.locations) script.responses.push_back(Redirect(302, location));
    script.responses.push_back(Status(304));
    Use(script);
    // The whole event text is compared, so a redirect that reported anything to the sink would
    // fail here.
    EXPECT_EQ(Join(RunSink(c.url)), "Begin, Complete 1");
    auto requests = Requests();
    // One request for each redirect answer plus the one that gets the 304. It also makes sure that
    // back() has an element to return.
    ASSERT_EQ(requests.size(), c.locations.size() + 1);
    EXPECT_EQ(Narrow(requests.back().host), c.host);
    EXPECT_EQ(requests.back().port, c.port);
    EXPECT_EQ(Narrow(requests.back().path), c.path);
    ExpectCleanClose();
}

// "c/d" replaces everything after the last slash of /a/b and drops the old query, giving /a/c/d,
// while "?y=2" keeps the path and changes only the query. Too many ".." steps stop at the root, so
// "../../x" from /a gives /x. In the last row the first target is /dir/x on r1:84, so "y" becomes
// /dir/y there.
INSTANTIATE_TEST_SUITE_P(
    Table, Locations,
    ::testing::Values(
        LocationCase{"AbsolutePath", L"http://h:81/a/b?x=1", {L"/dir/"}, "h", 81, "/dir/"},
        LocationCase{"AbsolutePathWithQuery", L"http://h/a/b", {L"/n?q=1"}, "h", 80, "/n?q=1"},
        LocationCase{"RelativePath", L"http://h/a/b?x=1", {L"c/d"}, "h", 80, "/a/c/d"},
        LocationCase{"DotSegments", L"http://h/a/b/c", {L"../up/./x"}, "h", 80, "/a/up/x"},
        LocationCase{"AboveTheRoot", L"http://h/a", {L"../../x"}, "h", 80, "/x"},
        LocationCase{"QueryOnly", L"http://h/a/b?x=1", {L"?y=2"}, "h", 80, "/a/b?y=2"},
        LocationCase{"FragmentOnly", L"http://h/a/b?x=1#old", {L"#new"}, "h", 80, "/a/b?x=1"},
        LocationCase{"NetworkPath", L"http://h/a", {L"//other:82/p?q"}, "other", 82, "/p?q"},
        LocationCase{"Absolute", L"http://h/a", {L"http://z:83/b/../c"}, "z", 83, "/c"},
        LocationCase{"NonAsciiRelative", L"http://h/d/", {L"m\u00FCnchen x.bin"}, "h", 80, "/d/m%C3%BCnchen%20x.bin"},
        // The second Location is relative to the first one's target, not to the client's URL.
        LocationCase{"RelativeToTheLastTarget", L"http://h/a", {L"http://r1:84/dir/x", L"y"}, "r1", 84, "/dir/y"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
