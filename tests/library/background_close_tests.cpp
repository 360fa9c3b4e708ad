// Removals in the middle of bodies from a server that keeps sending: each removal returns once its
// task has reported HTTP_RESULT_STOPPED, without waiting for the close of its handles (the
// system's client reads out the rest of a body when its request is closed), and the closes that
// go on behind the removals leave no handle or connection behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>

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

}  // namespace
