// Ends that leave a body unread, and removals in the middle of bodies from a server that keeps
// sending: the report and the removal come without waiting for the close of the handles (the
// system's client reads out the rest of a body when its request is closed), and the closes that
// go on behind them leave no handle or connection behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <string>

#include "front/internet_host.h"
#include "handle_count.h"
#include "http/pass_closer.h"
#include "library_test_util.h"
#include "zr_test_server.h"

namespace {

// 48 MiB: a read-out of the rest takes seconds under the system's client.
const std::string kLongBody = "a?size=50331648";
// A removal seen in the pacing wait returns within milliseconds; the bound is slack for a loaded
// machine, and below the read-out of the rest of the body.
constexpr DWORD kRemovalBound = 1000;
constexpr DWORD kClosesBound = 60000;
constexpr DWORD kSettleBound = 5000;

struct RoundFigures {
    DWORD slowestRemoval = 0;
    DWORD closesAfterLast = 0;
};

RoundFigures StartAndRemove(CZRInternetHost& host, int rounds) {
    RoundFigures figures;
    for (int i = 0; i < rounds; ++i) {
        std::wstring url = ZrServerUrl("/t/" + ZrUniqueToken() + "/" + kLongBody);
        RecordingSink sink;
        EXPECT_TRUE(host.StartWithNotify(url.c_str(), &sink, nullptr, 0, 0, nullptr));
        EXPECT_TRUE(sink.WaitFor("D", kDownloadTimeout)) << sink.Trace();
        DWORD start = NowMs();
        host.RemoveByUrl(url.c_str());
        figures.slowestRemoval = std::max(figures.slowestRemoval, NowMs() - start);
        std::string trace = sink.Trace();
        EXPECT_EQ(trace.substr(trace.size() - 3), " C2") << trace;
        EXPECT_EQ(sink.CompleteCount(), 1);
    }
    DWORD start = NowMs();
    EXPECT_TRUE(WaitForPassCloses(kClosesBound));
    figures.closesAfterLast = NowMs() - start;
    return figures;
}

TEST(BackgroundClose, RemovalsDuringTransfersReturnPromptlyAndLeaveNoHandle) {
    CZRInternetHost host;
    // Whatever the first download makes once per process (the client's threads, its pools).
    StartAndRemove(host, 1);
    int before = ZrProcessHandleCount();
    RoundFigures first = StartAndRemove(host, 3);
    int middle = ZrProcessHandleCount();
    RoundFigures second = StartAndRemove(host, 3);
    // The client may let a closed connection's descriptor go a moment after the close returned;
    // a leaked one stays.
    int after = ZrProcessHandleCount();
    for (DWORD start = NowMs(); after > middle && NowMs() - start < kSettleBound; after = ZrProcessHandleCount()) {
        Sleep(20);
    }
    std::printf("handles: before %d, after 3 rounds %d, after 6 rounds %d; slowest removal %lu ms; "
                "closes done %lu / %lu ms after the last removal\n",
                before, middle, after, static_cast<unsigned long>(std::max(first.slowestRemoval, second.slowestRemoval)),
                static_cast<unsigned long>(first.closesAfterLast), static_cast<unsigned long>(second.closesAfterLast));
    EXPECT_LT(std::max(first.slowestRemoval, second.slowestRemoval), kRemovalBound);
    // Connections the client keeps for reuse may stay; more rounds must not add to them.
    EXPECT_LE(after, middle) << "before " << before;
}

// 100 MB: the system's client takes seconds to read out the rest of it.
constexpr DWORD kHugeBody = 104857600;
// From the start to the report: a connection, at most two requests and one paced read; the
// read-out of the rest of the body takes longer.
constexpr DWORD kReportBound = 3000;

std::string PercentEncoded(const std::string& text) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        if (std::isalnum(c) || c == '/' || c == '.' || c == '-' || c == '_') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

struct UnreadEnd {
    const char* name;
    std::string query;  // of the answer with the huge body; "{ok}" stands for a small answer's URL
    DWORD rangeStart;
    DWORD rangeLength;
    bool removeInBody;  // removed after its first block, instead of after its report
    DWORD result;
};
void PrintTo(const UnreadEnd& c, std::ostream* os) { *os << c.name; }

class UnreadBodyEnd : public ::testing::TestWithParam<UnreadEnd> {};

TEST_P(UnreadBodyEnd, ReportAndRemovalDoNotWaitForTheReadOut) {
    const UnreadEnd& c = GetParam();
    const std::string token = ZrUniqueToken();
    std::string query = c.query;
    const std::string placeholder = "{ok}";
    if (std::size_t at = query.find(placeholder); at != std::string::npos) {
        query.replace(at, placeholder.size(), PercentEncoded(ZrServerUrlA("/t/" + token + "/ok?size=10")));
    }
    std::wstring url = ZrServerUrl("/t/" + token + "/a?size=" + std::to_string(kHugeBody) + "&" + query);
    CZRInternetHost host;
    RecordingSink sink;
    DWORD start = NowMs();
    ASSERT_TRUE(host.StartWithNotify(url.c_str(), &sink, nullptr, c.rangeStart, c.rangeLength, nullptr));
    ASSERT_TRUE(sink.WaitFor(c.removeInBody ? "D" : "C", kDownloadTimeout)) << sink.Trace();
    DWORD reported = NowMs() - start;
    DWORD removalStart = NowMs();
    host.RemoveByUrl(url.c_str());
    DWORD removal = NowMs() - removalStart;
    std::printf("%s: reported after %lu ms, removal %lu ms\n", c.name, static_cast<unsigned long>(reported),
                static_cast<unsigned long>(removal));
    const std::string trace = sink.Trace();
    const std::string expected = " C" + std::to_string(c.result);
    EXPECT_EQ(Tail(trace, expected.size()), expected) << trace;
    EXPECT_EQ(sink.CompleteCount(), 1);
    if (!c.removeInBody) {
        EXPECT_LT(reported, kReportBound) << "the report waited for a close";
    }
    EXPECT_LT(removal, kRemovalBound) << trace;
    // The read-outs go on behind the test; the next one starts without them.
    EXPECT_TRUE(WaitForPassCloses(kClosesBound));
}

INSTANTIATE_TEST_SUITE_P(
    Table, UnreadBodyEnd,
    ::testing::Values(UnreadEnd{"StatusWithBody", "status=503", 0, 0, false, 503},
                      UnreadEnd{"SatisfiedRange", "range=ignore", 0, 1000, false, HTTP_RESULT_OK},
                      UnreadEnd{"StoppedInBody", "", 0, 0, true, HTTP_RESULT_STOPPED},
                      UnreadEnd{"FailedPart", "range=wrong", 1000, 0, false, HTTP_RESULT_FAILED},
                      UnreadEnd{"RedirectWithBody", "status=302&location={ok}", 0, 0, false, HTTP_RESULT_OK},
                      UnreadEnd{"NotFoundResentWithBody", "seq=404,204", 0, 0, false, 204}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
