// End-to-end notification sequences against the scripted server that the case files
// (tests/cases, run by case_tests.cpp) cannot state: resets, refused connections, the headers of
// every pass, null sinks, save paths, windows that are gone, and the request target.
#include <gtest/gtest.h>

#include <chrono>

#include "library_test_util.h"
#include "zr_test_server.h"

namespace {

// Resets give no fixed sequence; what matters is the failure and nothing after it.
TEST(SinkSequenceEdges, ResetMidBodyEndsWithFailure) {
    std::string token = ZrUniqueToken();
    std::wstring url = ZrServerUrl("/t/" + token + "/a?size=300000&reset=5000");
    RecordingSink sink;
    ASSERT_TRUE(Host()->StartWithNotify(url.c_str(), &sink, nullptr, 0, 0, nullptr));
    ASSERT_TRUE(sink.WaitComplete(kDownloadTimeout)) << sink.Trace();
    Host()->RemoveByNotify(&sink);
    std::string trace = sink.Trace();
    // How many D and P entries come before the reset varies, so only the end is compared. The
    // blank before C3 shows that something was reported ahead of the failure.
    EXPECT_EQ(trace.substr(trace.size() - 3), " C3") << trace;
    EXPECT_EQ(sink.CompleteCount(), 1);
}

// A server that accepts and then sends nothing: the download fails after the 30 s receive
// time-out, on every build (the system client's own default would wait without end).
TEST(SinkSequenceEdges, SilentServerFailsAfterTheReceiveTimeout) {
    std::string token = ZrUniqueToken();
    std::wstring url = ZrServerUrl("/t/" + token + "/a?stall_before=45000");
    RecordingSink sink;
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(Host()->StartWithNotify(url.c_str(), &sink, nullptr, 0, 0, nullptr));
    ASSERT_TRUE(sink.WaitComplete(42000)) << sink.Trace();
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    Host()->RemoveByNotify(&sink);
    EXPECT_EQ(sink.Trace(), "B C3");
    EXPECT_GE(took.count(), 29000);
}

TEST(SinkSequenceEdges, ConnectionRefusedFails) {
    RecordingSink sink;
    // Nothing is expected to listen on port 1 of the loopback address. The start still succeeds
    // and B is reported; the failed connection arrives later as the completion.
    ASSERT_TRUE(Host()->StartWithNotify(L"http://127.0.0.1:1/x", &sink, nullptr, 0, 0, nullptr));
    ASSERT_TRUE(sink.WaitComplete(kDownloadTimeout));
    Host()->RemoveByNotify(&sink);
    EXPECT_EQ(sink.Trace(), "B C3");
}

TEST(SinkSequenceEdges, UnsupportedSchemeFailsBeforeAnyRequest) {
    RecordingSink sink;
    // The start accepts the URL and returns true; the caller learns of the unsupported scheme
    // through the sink, with the same C3 as a failed connection.
    ASSERT_TRUE(Host()->StartWithNotify(L"https://127.0.0.1:1/x", &sink, nullptr, 0, 0, nullptr));
    ASSERT_TRUE(sink.WaitComplete(kDownloadTimeout));
    Host()->RemoveByNotify(&sink);
    EXPECT_EQ(sink.Trace(), "B C3");
}

// Every request of a download, resends and redirects included, goes out in the same form.
TEST(SinkSequenceEdges, RequestsCarryTheSameHeadersOnEveryPass) {
    std::string token = ZrUniqueToken();
    std::wstring url = ZrServerUrl("/t/" + token + "/chain/1?size=1000");
    // The fields are year, month, day of week, day, hour, minute, second and millisecond, so this
    // is Sunday 6 November 1994, 08:49:37, the date expected in the header below.
    SYSTEMTIME since = {1994, 11, 0, 6, 8, 49, 37, 0};
    RecordingSink sink;
    ASSERT_TRUE(Host()->StartWithNotify(url.c_str(), &sink, nullptr, 100, 50, &since));
    ASSERT_TRUE(sink.WaitComplete(kDownloadTimeout)) << sink.Trace();
    Host()->RemoveByNotify(&sink);
    // One notification sequence covers both requests: the redirect leaves no entry of its own, and
    // L50 is the length of the part, not of the 1000-byte resource.
    EXPECT_EQ(sink.Trace(), "B L50 P0/50 D50 P50/50 C0");
    EXPECT_EQ(sink.Data(), PatternBytes(100, 50));
    std::vector<LoggedRequest> log = ZrServerLog(token);
    // One request for the redirecting address and one for its target. The token in the path picks
    // this test's requests out of the server's log.
    ASSERT_EQ(log.size(), 2u);
    for (const LoggedRequest& r : log) {
        EXPECT_EQ(r.line.substr(0, 4), "GET ") << r.line;
        EXPECT_EQ(r.line.substr(r.line.size() - 9), " HTTP/1.1") << r.line;
        // Start 100 and length 50 become an inclusive range, so its end is 100 + 50 - 1 = 149.
        EXPECT_EQ(r.Header("Range"), "bytes=100-149") << r.line;
        EXPECT_EQ(r.Header("If-Modified-Since"), "Sun, 06 Nov 1994 08:49:37 GMT") << r.line;
        EXPECT_EQ(r.Header("User-Agent"), "Mozilla/4.0 (compatible; MSIE 5.00; Windows 98)") << r.line;
        EXPECT_EQ(r.Header("Accept"), "*/*") << r.line;
    }
}

TEST(SinkSequenceEdges, NotModifiedLeavesNoFile) {
    std::string token = ZrUniqueToken();
    std::wstring url = ZrServerUrl("/t/" + token + "/a?ims=304");
    // Single-digit values check the padding: day 3 and 4:05:06 must go out as "03" and "04:05:06".
    SYSTEMTIME since = {2011, 1, 1, 3, 4, 5, 6, 0};
    TempDir dir;
    std::wstring save = dir.WPath("never.bin");
    RecordingSink sink;
    ASSERT_TRUE(Host()->StartWithNotify(url.c_str(), &sink, save.c_str(), 0, 0, &since));
    ASSERT_TRUE(sink.WaitComplete(kDownloadTimeout));
    Host()->RemoveByNotify(&sink);
    // An unmodified resource has its own result, 1, and reports neither length nor progress.
    EXPECT_EQ(sink.Trace(), "B C1");
    // The save path was given, so a file created before the status is known would be left behind
    // here.
    EXPECT_FALSE(std::filesystem::exists(dir.Path("never.bin")));
    std::vector<LoggedRequest> log = ZrServerLog(token);
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].Header("If-Modified-Since"), "Mon, 03 Jan 2011 04:05:06 GMT");
    // Start 0 and length 0 ask for the whole resource, which is sent without a Range header.
    EXPECT_FALSE(log[0].HasHeader("Range"));
}

TEST(SinkSequenceEdges, ResendsGoOutOnOneConnection) {
    std::string token = ZrUniqueToken();
    std::wstring url = ZrServerUrl("/t/" + token + "/a?status=404&body=gone");
    RecordingSink sink;
    ASSERT_TRUE(Host()->StartWithNotify(url.c_str(), &sink, nullptr, 0, 0, nullptr));
    ASSERT_TRUE(sink.WaitComplete(kDownloadTimeout));
    Host()->RemoveByNotify(&sink);
    std::vector<LoggedRequest> log = ZrServerLog(token);
    // The first request and three resends. This must be an ASSERT, because the loop reads log[0],
    // which an empty log does not have.
    ASSERT_EQ(log.size(), 4u);
    // Each resend has to reuse the first request's connection; opening a new one would show
    // another value here.
    for (const LoggedRequest& r : log) EXPECT_EQ(r.connection, log[0].connection) << r.line;
}

TEST(SinkSequenceEdges, NullSinkDownloadsQuietly) {
    std::string token = ZrUniqueToken();
    std::wstring url = ZrServerUrl("/t/" + token + "/a?size=10");
    TempDir dir;
    std::wstring save = dir.WPath("quiet.bin");
    ASSERT_TRUE(Host()->StartWithNotify(url.c_str(), nullptr, save.c_str(), 0, 0, nullptr));
    // With no sink there is no completion to wait for, so the file is polled. While it is missing
    // it reads as empty, and after the timeout the comparison at the end fails.
    DWORD start = NowMs();
    while (ReadFileBytes(dir.Path("quiet.bin")).size() < 10 && NowMs() - start < kDownloadTimeout) Sleep(50);
    // There is no sink to name the task by, so it is removed by its URL.
    Host()->RemoveByUrl(url.c_str());
    EXPECT_EQ(ReadFileBytes(dir.Path("quiet.bin")), PatternBytes(0, 10));
}

// A save path that mixes '\' and '/': both separate, so the directories are made and the file
// lands inside them, with nothing named after a mixed component.
TEST(SinkSequenceEdges, BackslashesInTheSavePathSeparate) {
    std::string token = ZrUniqueToken();
    std::wstring url = ZrServerUrl("/t/" + token + "/a?size=10");
    TempDir dir;
    // The literal stands for \y/z\f.bin, so the path below the temporary directory is x\y/z\f.bin,
    // with both separators in one string.
    std::wstring save = dir.WPath("x") + L"\\y/z\\f.bin";
    RecordingSink sink;
    ASSERT_TRUE(Host()->StartWithNotify(url.c_str(), &sink, save.c_str(), 0, 0, nullptr));
    ASSERT_TRUE(sink.WaitComplete(kDownloadTimeout));
    Host()->RemoveByNotify(&sink);
    // With a save path the body goes to the file, and the sink gets progress but no D entries.
    EXPECT_EQ(sink.Trace(), "B L10 P0/10 P10/10 C0");
    EXPECT_EQ(ReadFileBytes(dir.Path("x") / "y" / "z" / "f.bin"), PatternBytes(0, 10));
    std::vector<std::string> top;
    for (const auto& entry : std::filesystem::directory_iterator(dir.Path(""))) top.push_back(entry.path().filename().string());
    // Where a backslash is an ordinary character in file names, a path split at '/' alone would
    // leave an entry such as "x\y" here instead of "x".
    EXPECT_EQ(top, std::vector<std::string>{"x"});
}

TEST(WindowSequence, ReceivesAndFreesEveryBlock) {
    std::string token = ZrUniqueToken();
    std::wstring url = ZrServerUrl("/t/" + token + "/a?size=300000");
    TempDir dir;
    std::wstring save = dir.WPath("w.bin");
    WindowClient window;
    // 300000 bytes exceed the largest block of 131072, so at least three progress messages have to
    // pass through the window's queue.
    ASSERT_TRUE(Host()->StartWithWindow(url.c_str(), window.Window(), save.c_str(), 0, 0, nullptr));
    ASSERT_TRUE(window.WaitComplete(kDownloadTimeout)) << window.Trace();
    // Done while the window still exists, since its handle names the task; the WindowClient is
    // destroyed at the end of the test.
    Host()->RemoveByWindow(window.Window());
    // Window messages leave no D entries, so the block sizes are worked out from the progress
    // sums.
    EXPECT_EQ(CheckBodyTrace(window.Trace(), 300000, false, 0), "");
    for (const std::wstring& reported : window.Urls()) EXPECT_EQ(reported, url);
    EXPECT_EQ(ReadFileBytes(dir.Path("w.bin")), PatternBytes(0, 300000));
}

// Posting to a window that is gone fails; the library frees those blocks itself (the leak
// checker of the sanitizer build would report them otherwise).
TEST(WindowSequence, BlocksThatCannotBePostedAreFreed) {
    std::string token = ZrUniqueToken();
    std::wstring url = ZrServerUrl("/t/" + token + "/a?size=10");
    TempDir dir;
    std::wstring save = dir.WPath("gone.bin");
    WindowClient window;
    // Copied first, because DestroyNow clears the handle that Window() returns.
    HWND gone = window.Window();
    window.DestroyNow();
    // A dead window does not refuse the start or stop the download: the file must still be
    // complete. No message can report the end, so the file is polled.
    ASSERT_TRUE(Host()->StartWithWindow(url.c_str(), gone, save.c_str(), 0, 0, nullptr));
    DWORD start = NowMs();
    while (ReadFileBytes(dir.Path("gone.bin")).size() < 10 && NowMs() - start < kDownloadTimeout) Sleep(50);
    Host()->RemoveByUrl(url.c_str());
    EXPECT_EQ(ReadFileBytes(dir.Path("gone.bin")), PatternBytes(0, 10));
}

}  // namespace

namespace {

// Downloads `url` (a 10-byte answer) to a sink: the whole body arrives, in `requests` requests,
// the last of which asks for `target` after /t/<token>/.
void ExpectTenBytesFrom(const std::wstring& url, const std::string& token, std::size_t requests,
                        const std::string& target, const char* name) {
    RecordingSink sink;
    ASSERT_TRUE(Host()->StartWithNotify(url.c_str(), &sink, nullptr, 0, 0, nullptr));
    ASSERT_TRUE(sink.WaitComplete(kDownloadTimeout)) << name << ": " << sink.Trace();
    Host()->RemoveByNotify(&sink);
    EXPECT_EQ(sink.Trace(), "B L10 P0/10 D10 P10/10 C0") << name;
    std::vector<LoggedRequest> log = ZrServerLog(token);
    ASSERT_EQ(log.size(), requests) << name;
    EXPECT_EQ(log.back().line, "GET /t/" + token + "/" + target + " HTTP/1.1") << name;
}

// What goes on the wire for the URL's path and query: no fragment, non-ASCII as UTF-8 escapes.
struct TargetCase {
    // Also used as the test's name, so it must be unique and made of letters and digits.
    const char* name;
    std::wstring suffix;  // after /t/<token>/
    std::string target;   // expected after /t/<token>/ in the request line
};

// Lets the test framework print a case by its name instead of as raw bytes.
std::ostream& operator<<(std::ostream& out, const TargetCase& c) { return out << c.name; }

class RequestTarget : public testing::TestWithParam<TargetCase> {};

TEST_P(RequestTarget, GoesOutEncodedWithoutFragment) {
    const TargetCase& c = GetParam();
    std::string token = ZrUniqueToken();
    std::wstring url = ZrServerUrl("/t/" + token + "/") + c.suffix;
    ExpectTenBytesFrom(url, token, 1, c.target, c.name);
}

// In UTF-8, U+00FC is C3 BC, U+20AC is E2 82 AC and U+00E9 is C3 A9, each byte written as an
// escape, and a space becomes %20. The last case guards against escaping twice, which would turn
// %20 into %2520.
INSTANTIATE_TEST_SUITE_P(
    Library, RequestTarget,
    testing::Values(TargetCase{"FragmentNotSent", L"a?size=10#section", "a?size=10"},
                    TargetCase{"NonAsciiAsUtf8", L"m\u00FCnchen x\u20AC.bin?size=10&q=\u00E9",
                               "m%C3%BCnchen%20x%E2%82%AC.bin?size=10&q=%C3%A9"},
                    TargetCase{"EscapesKept", L"a%20b?size=10&x=%C3%A9", "a%20b?size=10&x=%C3%A9"}),
    [](const testing::TestParamInfo<TargetCase>& info) { return std::string(info.param.name); });

}  // namespace

namespace {

// A Location's raw bytes: valid UTF-8 is read as UTF-8 (and so escaped once); other bytes stay
// the characters they are (each escaped as the UTF-8 of that character).
struct LocationCase {
    const char* name;
    std::string location;  // percent-encoded for the server, after /t/<token>/
    std::string target;    // expected after /t/<token>/ in the second request line
};

std::ostream& operator<<(std::ostream& out, const LocationCase& c) { return out << c.name; }

class LocationBytes : public testing::TestWithParam<LocationCase> {};

TEST_P(LocationBytes, AreRequestedOnce) {
    const LocationCase& c = GetParam();
    std::string token = ZrUniqueToken();
    std::wstring url = ZrServerUrl("/t/" + token + "/r?status=302&location=/t/" + token + "/" + c.location);
    ExpectTenBytesFrom(url, token, 2, c.target, c.name);
}

INSTANTIATE_TEST_SUITE_P(
    Library, LocationBytes,
    testing::Values(LocationCase{"Utf8", "ok/%C3%A9t%C3%A9%3Fsize%3D10", "ok/%C3%A9t%C3%A9?size=10"},
                    LocationCase{"Latin1", "ok/%E9t%E9%3Fsize%3D10", "ok/%C3%A9t%C3%A9?size=10"},
                    LocationCase{"FourByteUtf8", "ok/%F0%9F%98%80%3Fsize%3D10", "ok/%F0%9F%98%80?size=10"}),
    [](const testing::TestParamInfo<LocationCase>& info) { return std::string(info.param.name); });

}  // namespace
