// The host's own teardown, on a host made for the test (the module's host ends only with the
// module): starts are refused from its beginning, so it ends in bounded time.
#include <gtest/gtest.h>

#include <atomic>

#include "front/internet_host.h"
#include "library_test_util.h"
#include "zr_test_server.h"

namespace {

// One running task stops within the 3000 ms bound; the rest is slack for a loaded machine.
constexpr DWORD kTeardownBound = 8000;

// A client that retries on every result but success, from its completion callback: it removes
// its task and starts it again.
TEST(HostTeardown, EndsWhileASinkRestartsItselfAndRefusesItsStarts) {
    std::string token = ZrUniqueToken();
    std::wstring url = ZrServerUrl("/t/" + token + "/a?size=300000");
    CZRInternetHost* host = new CZRInternetHost;
    std::atomic<int> restarted{0};
    std::atomic<int> refused{0};
    std::atomic<bool> giveUp{false};
    RecordingSink sink;
    sink.hook = [&](const std::string& entry) {
        if (entry[0] != 'C' || entry == "C0" || giveUp.load()) return;
        host->RemoveByNotify(&sink);
        if (host->StartWithNotify(url.c_str(), &sink, nullptr, 0, 0, nullptr)) {
            ++restarted;
        } else {
            ++refused;
        }
    };
    ASSERT_TRUE(host->StartWithNotify(url.c_str(), &sink, nullptr, 0, 0, nullptr));
    ASSERT_TRUE(sink.WaitFor("D", kDownloadTimeout)) << sink.Trace();
    DWORD start = NowMs();
    TestThread teardown([&] { delete host; });
    bool ended = teardown.Join(kTeardownBound);
    // Without a bound the restarts go on for ever; stop them so that the test ends.
    giveUp = true;
    EXPECT_TRUE(ended) << "teardown still running after " << kTeardownBound << " ms";
    EXPECT_TRUE(teardown.Join(kDownloadTimeout));
    EXPECT_LT(NowMs() - start, kTeardownBound);
    EXPECT_EQ(restarted.load(), 0);
    EXPECT_EQ(refused.load(), 1);
    EXPECT_EQ(sink.CompleteCount(), 1) << sink.Trace();
}

// A task that removed itself is still being ended by the reaper when teardown begins; its
// stopped report starts another download, which teardown refuses (a task listed then would
// outlive the host's lock).
TEST(HostTeardown, RefusesAStartFromATaskTheReaperIsEnding) {
    std::string token = ZrUniqueToken();
    std::wstring url = ZrServerUrl("/t/" + token + "/a?size=300000");
    std::wstring next = ZrServerUrl("/t/" + token + "/next?size=10");
    CZRInternetHost* host = new CZRInternetHost;
    Signal removed;
    std::atomic<int> started{-1};
    std::atomic<bool> once{false};
    RecordingSink sink;
    RecordingSink nextSink;
    sink.hook = [&](const std::string& entry) {
        if (entry[0] == 'D' && !once.exchange(true)) {
            host->RemoveByNotify(&sink);
            removed.Set();
            Sleep(800);  // teardown begins meanwhile
        } else if (entry == "C2") {
            started = host->StartWithNotify(next.c_str(), &nextSink, nullptr, 0, 0, nullptr) ? 1 : 0;
        }
    };
    ASSERT_TRUE(host->StartWithNotify(url.c_str(), &sink, nullptr, 0, 0, nullptr));
    ASSERT_TRUE(removed.Wait(kDownloadTimeout)) << sink.Trace();
    delete host;
    EXPECT_EQ(started.load(), 0);
    EXPECT_EQ(sink.CompleteCount(), 1) << sink.Trace();
    EXPECT_EQ(nextSink.Trace(), "");
}

// Every listed task is asked to stop before the first is waited for, so several running tasks
// end together within one bound, each with one stopped report.
TEST(HostTeardown, StopsAllListedTasksTogether) {
    std::string token = ZrUniqueToken();
    CZRInternetHost* host = new CZRInternetHost;
    constexpr int kTasks = 3;
    RecordingSink sinks[kTasks];
    std::atomic<bool> slow{true};
    for (int i = 0; i < kTasks; ++i) {
        // Each worker is slow in its last report, as a client's cleanup can be.
        sinks[i].hook = [&](const std::string& entry) {
            if (entry == "C2" && slow.load()) Sleep(1000);
        };
        std::wstring url = ZrServerUrl("/t/" + token + "/" + std::to_string(i) + "?size=300000");
        ASSERT_TRUE(host->StartWithNotify(url.c_str(), &sinks[i], nullptr, 0, 0, nullptr));
    }
    for (RecordingSink& sink : sinks) ASSERT_TRUE(sink.WaitFor("D", kDownloadTimeout)) << sink.Trace();
    DWORD start = NowMs();
    delete host;
    EXPECT_LT(NowMs() - start, 2500u) << "the stops were waited for one after the other";
    for (RecordingSink& sink : sinks) EXPECT_EQ(sink.Trace().substr(sink.Trace().size() - 3), " C2") << sink.Trace();
}

}  // namespace
