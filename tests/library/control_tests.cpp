// Pause, removal and callbacks that call back into the host, end to end.
#include <gtest/gtest.h>

#include <atomic>
#include <cwctype>
#include <filesystem>

#include "library_test_util.h"
#include "zr_test_server.h"

namespace {

// A worker that notices its stop in time ends well before the 3000 ms bound of a removal.
constexpr DWORD kPromptStop = 2500;

TEST(Pause, HoldsReadsUntilResumed) {
    std::string token = ZrUniqueToken();
    std::wstring url = ZrServerUrl("/t/" + token + "/a?size=300000");
    RecordingSink sink;
    std::atomic<bool> paused{false};
    sink.hook = [&](const std::string& entry) {
        if (entry[0] == 'D' && !paused.exchange(true)) Host()->PauseByUrl(url.c_str());
    };
    ASSERT_TRUE(Host()->StartWithNotify(url.c_str(), &sink, nullptr, 0, 0, nullptr));
    ASSERT_TRUE(sink.WaitFor("D", kDownloadTimeout)) << sink.Trace();
    ASSERT_TRUE(sink.WaitFor("P", kDownloadTimeout));
    Sleep(300);
    std::string held = sink.Trace();
    // Paced reads would have delivered the rest within about a second.
    Sleep(1500);
    EXPECT_EQ(sink.Trace(), held);
    EXPECT_EQ(held.find(" C"), std::string::npos) << held;
    Host()->ResumeByUrl(url.c_str());
    ASSERT_TRUE(sink.WaitComplete(kDownloadTimeout));
    Host()->RemoveByNotify(&sink);
    EXPECT_EQ(CheckBodyTrace(sink.Trace(), 300000, true, 0), "");
    EXPECT_EQ(sink.Data(), PatternBytes(0, 300000));
}

TEST(Pause, PausedDownloadStopsPromptlyOnRemoval) {
    std::string token = ZrUniqueToken();
    // The held status line keeps the first read from starting before the pause is set, however
    // late this thread runs after the start.
    std::wstring url = ZrServerUrl("/t/" + token + "/a?size=300000&stall_before=500");
    RecordingSink sink;
    Host()->PauseByUrl(url.c_str());  // no such task yet: nothing happens
    ASSERT_TRUE(Host()->StartWithNotify(url.c_str(), &sink, nullptr, 0, 0, nullptr));
    Host()->PauseByUrl(url.c_str());
    ASSERT_TRUE(sink.WaitFor("P0/", kDownloadTimeout));
    Sleep(800);
    DWORD start = NowMs();
    Host()->RemoveByUrl(url.c_str());
    EXPECT_LT(NowMs() - start, kPromptStop);
    EXPECT_EQ(sink.Trace(), "B L300000 P0/300000 C2");
}

struct RemovalCase {
    const char* name;
    std::string query;
    std::string waitFor;  // the notification after which the test removes the task
};

std::ostream& operator<<(std::ostream& out, const RemovalCase& c) { return out << c.name; }

class Removal : public testing::TestWithParam<RemovalCase> {};

// The removal returns only after the worker has reported HTTP_RESULT_STOPPED.
TEST_P(Removal, ReportsStoppedBeforeReturning) {
    const RemovalCase& c = GetParam();
    std::string token = ZrUniqueToken();
    std::wstring url = ZrServerUrl("/t/" + token + "/" + c.query);
    if (c.query.find("stall") != std::string::npos) {
        // A stalled answer keeps its connection after the removal (the system's client ends the
        // pending operation only when the server answers, and allows two connections per server
        // name), so these go to another name and leave 127.0.0.1 free for the other tests.
        url.replace(url.find(L"127.0.0.1"), 9, L"localhost");
    }
    RecordingSink sink;
    ASSERT_TRUE(Host()->StartWithNotify(url.c_str(), &sink, nullptr, 0, 0, nullptr));
    ASSERT_TRUE(sink.WaitFor(c.waitFor, kDownloadTimeout)) << sink.Trace();
    if (c.waitFor == "B") {
        // Let the request reach the server, whose answer stalls.
        WaitUntil([&] { return !ZrServerLog(token).empty(); });
    }
    DWORD start = NowMs();
    Host()->RemoveByUrl(url.c_str());
    EXPECT_LT(NowMs() - start, kPromptStop) << c.name;
    std::string trace = sink.Trace();
    EXPECT_EQ(trace.substr(trace.size() - 3), " C2") << c.name << ": " << trace;
    EXPECT_EQ(sink.CompleteCount(), 1) << c.name;
    // The task is gone: the sink may start a new download.
    RecordingSink other;
    EXPECT_TRUE(Host()->StartWithNotify(url.c_str(), &other, nullptr, 0, 0, nullptr));
    Host()->RemoveByNotify(&other);
}

INSTANTIATE_TEST_SUITE_P(Library, Removal,
                         testing::Values(RemovalCase{"WhileSendPends", "a?stall_before=8000", "B"},
                                         RemovalCase{"WhileReadPends", "a?size=300000&stall_at=1000&stall_ms=8000", "D"},
                                         RemovalCase{"BetweenBlocks", "a?size=300000", "D"}),
                         [](const testing::TestParamInfo<RemovalCase>& info) { return std::string(info.param.name); });

TEST(Removal, WindowClientGetsStoppedAfterTheTaskIsGone) {
    std::string token = ZrUniqueToken();
    std::wstring url = ZrServerUrl("/t/" + token + "/a?size=300000");
    TempDir dir;
    std::wstring save = dir.WPath("w.bin");
    WindowClient window;
    ASSERT_TRUE(Host()->StartWithWindow(url.c_str(), window.Window(), save.c_str(), 0, 0, nullptr));
    WaitUntil([&] { return !ReadFileBytes(dir.Path("w.bin")).empty(); });
    Host()->RemoveByWindow(window.Window());
    ASSERT_TRUE(window.WaitComplete(kDownloadTimeout));
    std::string trace = window.Trace();
    EXPECT_EQ(trace.substr(trace.size() - 3), " C2") << trace;
}

// OnComplete starts another download: the call is made on the worker, with no host lock held.
TEST(Callbacks, StartAnotherDownloadFromOnComplete) {
    std::string token = ZrUniqueToken();
    std::wstring first = ZrServerUrl("/t/" + token + "/first?size=10");
    std::wstring second = ZrServerUrl("/t/" + token + "/second?size=20");
    RecordingSink next;
    std::atomic<bool> started{false};
    RecordingSink sink;
    sink.hook = [&](const std::string& entry) {
        if (entry[0] == 'C') started = Host()->StartWithNotify(second.c_str(), &next, nullptr, 0, 0, nullptr);
    };
    ASSERT_TRUE(Host()->StartWithNotify(first.c_str(), &sink, nullptr, 0, 0, nullptr));
    ASSERT_TRUE(next.WaitComplete(kDownloadTimeout)) << sink.Trace();
    EXPECT_TRUE(started.load());
    EXPECT_EQ(next.Trace(), "B L20 P0/20 D20 P20/20 C0");
    Host()->RemoveByNotify(&sink);
    Host()->RemoveByNotify(&next);
}

// A removal's final OnComplete(2) starts another download while the remover waits: no lock
// of the host is held during that wait, so it neither deadlocks nor runs into the bound.
TEST(Callbacks, StartFromTheStoppedReportOfARemoval) {
    std::string token = ZrUniqueToken();
    std::wstring first = ZrServerUrl("/t/" + token + "/first?size=300000");
    std::wstring second = ZrServerUrl("/t/" + token + "/second?size=20");
    RecordingSink next;
    std::atomic<bool> started{false};
    RecordingSink sink;
    sink.hook = [&](const std::string& entry) {
        if (entry == "C2") started = Host()->StartWithNotify(second.c_str(), &next, nullptr, 0, 0, nullptr);
    };
    ASSERT_TRUE(Host()->StartWithNotify(first.c_str(), &sink, nullptr, 0, 0, nullptr));
    ASSERT_TRUE(sink.WaitFor("D", kDownloadTimeout));
    DWORD start = NowMs();
    Host()->RemoveByNotify(&sink);
    EXPECT_LT(NowMs() - start, kPromptStop);
    EXPECT_TRUE(started.load());
    ASSERT_TRUE(next.WaitComplete(kDownloadTimeout));
    EXPECT_EQ(next.Trace(), "B L20 P0/20 D20 P20/20 C0");
    Host()->RemoveByNotify(&next);
}

struct SelfRemovalCase {
    const char* name;
    std::string removeAt;  // the first notification of this kind makes the sink remove its task
    std::string last;      // the one completion that follows
};

std::ostream& operator<<(std::ostream& out, const SelfRemovalCase& c) { return out << c.name; }

class SelfRemoval : public testing::TestWithParam<SelfRemovalCase> {};

// Removing one's own task from its callback returns at once; the task then ends with exactly
// one completion and is destroyed off the worker.
TEST_P(SelfRemoval, ReturnsAtOnceAndEndsWithOneCompletion) {
    const SelfRemovalCase& c = GetParam();
    std::string token = ZrUniqueToken();
    std::wstring url = ZrServerUrl("/t/" + token + "/a?size=300000");
    std::atomic<DWORD> removalMs{0xFFFFFFFF};
    std::atomic<bool> removed{false};
    RecordingSink sink;
    sink.hook = [&](const std::string& entry) {
        if (entry.rfind(c.removeAt, 0) != 0 || removed.exchange(true)) return;
        DWORD start = NowMs();
        Host()->RemoveByNotify(&sink);
        removalMs = NowMs() - start;
    };
    ASSERT_TRUE(Host()->StartWithNotify(url.c_str(), &sink, nullptr, 0, 0, nullptr));
    ASSERT_TRUE(sink.WaitComplete(kDownloadTimeout)) << sink.Trace();
    EXPECT_LT(removalMs.load(), 500u) << c.name;
    std::string trace = sink.Trace();
    EXPECT_EQ(trace.substr(trace.size() - c.last.size() - 1), " " + c.last) << c.name << ": " << trace;
    EXPECT_EQ(sink.CompleteCount(), 1) << c.name;
    // The task leaves the list at once and is destroyed off its worker: the same sink may
    // start again.
    sink.hook = nullptr;
    bool restarted = WaitUntil([&] { return Host()->StartWithNotify(url.c_str(), &sink, nullptr, 0, 0, nullptr); });
    EXPECT_TRUE(restarted) << c.name;
    Host()->RemoveByNotify(&sink);
    EXPECT_EQ(sink.CompleteCount(), 2) << c.name << ": " << sink.Trace();
}

INSTANTIATE_TEST_SUITE_P(
    Library, SelfRemoval,
    testing::Values(SelfRemovalCase{"FromOnData", "D", "C2"}, SelfRemovalCase{"FromOnComplete", "C", "C0"}),
    [](const testing::TestParamInfo<SelfRemovalCase>& info) { return std::string(info.param.name); });

// A worker whose callback is inside a host call (removing two downloads whose own callbacks
// hang) when its own task is removed: that removal keeps the bound and gives no completion beside
// the callback still running, the host stays usable meanwhile (no lock of it is held by the
// abandoned worker), and the worker later comes back, unwinds and closes its file.
TEST(Abandonment, WorkerInsideAHostCallKeepsTheBoundAndTheHostUsable) {
    std::string token = ZrUniqueToken();
    std::wstring stuckUrl[2] = {ZrServerUrl("/t/" + token + "/s0?size=300000"),
                                ZrServerUrl("/t/" + token + "/s1?size=300000")};
    std::wstring callerUrl = ZrServerUrl("/t/" + token + "/caller?size=300000");
    TempDir dir;
    std::wstring callerSave = dir.WPath("caller.bin");
    HANDLE release = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ASSERT_NE(release, nullptr);

    // The sinks outlive the test: abandoned workers return into them after it has ended.
    static RecordingSink* const stuck = new RecordingSink[2];
    static RecordingSink* const callerSink = new RecordingSink;
    RecordingSink& caller = *callerSink;
    static std::atomic<int> stuckInside{0};
    for (int i = 0; i < 2; ++i) {
        stuck[i].hook = [i, release](const std::string& entry) {
            // Only the first block hangs: the worker is inside application code for good.
            if (entry[0] == 'D' && stuck[i].Trace().find(" D") == std::string::npos) {
                ++stuckInside;
                WaitForSingleObject(release, 20000);
            }
        };
        ASSERT_TRUE(Host()->StartWithNotify(stuckUrl[i].c_str(), &stuck[i], nullptr, 0, 0, nullptr));
    }
    WaitUntil([] { return stuckInside >= 2; }, kDownloadTimeout, 10);
    ASSERT_EQ(stuckInside.load(), 2) << stuck[0].Trace() << " / " << stuck[1].Trace();

    std::atomic<bool> inside{false};
    std::atomic<bool> back{false};
    caller.hook = [&](const std::string& entry) {
        if (entry[0] != 'P' || entry == "P0/300000" || inside.exchange(true)) return;
        Host()->RemoveByUrl(stuckUrl[0].c_str());
        Host()->RemoveByUrl(stuckUrl[1].c_str());
        back = true;
    };
    ASSERT_TRUE(Host()->StartWithNotify(callerUrl.c_str(), &caller, callerSave.c_str(), 0, 0, nullptr));
    WaitUntil([&] { return inside.load(); }, kDownloadTimeout, 10);
    ASSERT_TRUE(inside.load()) << caller.Trace();
    Sleep(200);

    DWORD start = NowMs();
    Host()->RemoveByUrl(callerUrl.c_str());
    DWORD took = NowMs() - start;
    EXPECT_LT(took, 4500u) << "the 3000 ms bound, with slack";
    EXPECT_FALSE(back.load()) << "the callback was still inside the host";
    EXPECT_EQ(caller.CompleteCount(), 0) << caller.Trace();

    // The host is free for everyone else meanwhile.
    RecordingSink other;
    std::wstring otherUrl = ZrServerUrl("/t/" + token + "/other?size=10");
    start = NowMs();
    ASSERT_TRUE(Host()->StartWithNotify(otherUrl.c_str(), &other, nullptr, 0, 0, nullptr));
    ASSERT_TRUE(other.WaitComplete(kDownloadTimeout));
    Host()->RemoveByNotify(&other);
    EXPECT_LT(NowMs() - start, 2500u);
    EXPECT_EQ(other.Trace(), "B L10 P0/10 D10 P10/10 C0");

    // Each stuck download was abandoned inside its callback by the caller's removals: no
    // completion; nor does the caller get one once it is back from the host.
    WaitUntil([&] { return back.load(); }, kDownloadTimeout, 10);
    EXPECT_TRUE(back.load());
    for (int i = 0; i < 2; ++i) EXPECT_EQ(stuck[i].CompleteCount(), 0) << stuck[i].Trace();
    SetEvent(release);
    // The caller's worker unwinds and closes its save file: it can then be removed.
    std::error_code error;
    WaitUntil([&] { return std::filesystem::remove(dir.Path("caller.bin"), error); });
    EXPECT_FALSE(std::filesystem::exists(dir.Path("caller.bin")));
    EXPECT_EQ(caller.CompleteCount(), 0) << caller.Trace();
    // `release` stays open: the stuck workers may still be returning from their wait.
}

struct RestartCase {
    const char* name;
    std::string query;
    std::string at;     // the notification in which the sink removes its task and starts again
    bool started;   // what the new start returns
    int completes;  // completions the sink receives in all
};

std::ostream& operator<<(std::ostream& out, const RestartCase& c) { return out << c.name; }

class RemoveAndRestart : public testing::TestWithParam<RestartCase> {};

// A sink removes its own task and starts a new one for itself from a callback. In OnComplete the
// old task has made its last report, so the start succeeds; before that the old task would still
// report to the sink beside the new one, and the start is refused.
TEST_P(RemoveAndRestart, FromItsOwnCallback) {
    const RestartCase& c = GetParam();
    std::string token = ZrUniqueToken();
    std::wstring url = ZrServerUrl("/t/" + token + "/a?" + c.query);
    std::wstring again = ZrServerUrl("/t/" + token + "/again?size=20");
    std::atomic<int> started{-1};
    RecordingSink sink;
    sink.hook = [&](const std::string& entry) {
        if (entry.rfind(c.at, 0) != 0 || started.load() >= 0) return;
        Host()->RemoveByNotify(&sink);
        started = Host()->StartWithNotify(again.c_str(), &sink, nullptr, 0, 0, nullptr) ? 1 : 0;
        // The new download's worker runs meanwhile; its first call waits for this one to return.
        Sleep(200);
    };
    ASSERT_TRUE(Host()->StartWithNotify(url.c_str(), &sink, nullptr, 0, 0, nullptr));
    WaitUntil([&] { return sink.CompleteCount() >= c.completes; });
    EXPECT_EQ(started.load(), c.started ? 1 : 0) << c.name;
    Host()->RemoveByNotify(&sink);
    EXPECT_EQ(sink.CompleteCount(), c.completes) << c.name << ": " << sink.Trace();
    if (c.started) {
        EXPECT_EQ(sink.Data(), PatternBytes(0, 10) + PatternBytes(0, 20)) << c.name;
        // The old download's last report is recorded as it returns: the new one's calls follow it.
        EXPECT_EQ(sink.Trace(), "B L10 P0/10 D10 P10/10 C0 B L20 P0/20 D20 P20/20 C0") << c.name;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Library, RemoveAndRestart,
    testing::Values(RestartCase{"FromOnComplete", "size=10", "C", true, 2},
                    RestartCase{"FromOnBegin", "size=10", "B", false, 1}),
    [](const testing::TestParamInfo<RestartCase>& info) { return std::string(info.param.name); });

TEST(HostRules, DuplicatesAndRequiredArguments) {
    std::string token = ZrUniqueToken();
    std::wstring url = ZrServerUrl("/t/" + token + "/a?stall_before=5000");
    std::wstring upper = url;
    for (wchar_t& ch : upper) ch = static_cast<wchar_t>(towupper(ch));
    TempDir dir;
    std::wstring save = dir.WPath("d/f.bin");
    WindowClient window;
    RecordingSink sinkA;
    RecordingSink sinkB;
    EXPECT_FALSE(Host()->StartWithWindow(url.c_str(), window.Window(), nullptr, 0, 0, nullptr));
    EXPECT_FALSE(Host()->StartWithWindow(url.c_str(), nullptr, save.c_str(), 0, 0, nullptr));
    EXPECT_FALSE(Host()->StartWithNotify(nullptr, &sinkA, nullptr, 0, 0, nullptr));
    EXPECT_FALSE(Host()->StartWithNotify(L"", &sinkA, nullptr, 0, 0, nullptr));
    EXPECT_FALSE(Host()->StartWithNotify(url.c_str(), &sinkA, L"", 0, 0, nullptr));
    ASSERT_TRUE(Host()->StartWithWindow(url.c_str(), window.Window(), save.c_str(), 0, 0, nullptr));
    EXPECT_TRUE(std::filesystem::is_directory(dir.Path("d")));
    // Window starts are refused by URL (any case); sink starts by sink.
    EXPECT_FALSE(Host()->StartWithWindow(upper.c_str(), window.Window(), save.c_str(), 0, 0, nullptr));
    EXPECT_TRUE(Host()->StartWithNotify(url.c_str(), &sinkA, nullptr, 0, 0, nullptr));
    EXPECT_FALSE(Host()->StartWithNotify((url + L"&x=1").c_str(), &sinkA, nullptr, 0, 0, nullptr));
    // A listed window task has no sink, so a null sink is refused.
    EXPECT_FALSE(Host()->StartWithNotify(url.c_str(), nullptr, nullptr, 0, 0, nullptr));
    // The oldest match goes first: the window task, then the sink task.
    Host()->RemoveByUrl(upper.c_str());
    ASSERT_TRUE(window.WaitComplete(kDownloadTimeout));
    EXPECT_FALSE(sinkA.WaitComplete(0));
    Host()->RemoveByUrl(url.c_str());
    EXPECT_TRUE(sinkA.WaitComplete(0));
    EXPECT_TRUE(Host()->StartWithNotify(url.c_str(), &sinkB, nullptr, 0, 0, nullptr));
    Host()->RemoveByNotify(&sinkB);
    Host()->RemoveByUrl(nullptr);
    Host()->RemoveByNotify(nullptr);
    Host()->RemoveByWindow(nullptr);
    Host()->FreeMessageData(nullptr);
}

TEST(HostRules, SameHostOnEveryCall) {
    IZRInternet* host = ZRInternet_GetInterface();
    EXPECT_NE(host, nullptr);
    EXPECT_EQ(ZRInternet_GetInterface(), host);
}

}  // namespace
