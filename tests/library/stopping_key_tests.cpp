// Callers that meet a task which another removal is still stopping: those of the same key wait
// for its end, those of other keys do not; and callbacks that remove each other's tasks.
#include <gtest/gtest.h>

#include <atomic>

#include "library_test_util.h"
#include "zr_test_server.h"

namespace {

// How long the stopping task's last callback keeps its worker; well inside the 3000 ms bound.
constexpr DWORD kSlowReport = 1200;

enum class By { Url, Sink };

void Remove(By by, const std::wstring& url, IInternetHttpNotify* sink) {
    if (by == By::Url) {
        Host()->RemoveByUrl(url.c_str());
    } else {
        Host()->RemoveByNotify(sink);
    }
}

struct SecondRemovalCase {
    const char* name;
    By first;
    By second;
};

std::ostream& operator<<(std::ostream& out, const SecondRemovalCase& c) { return out << c.name; }

class SecondRemoval : public testing::TestWithParam<SecondRemovalCase> {};

// A second removal of the key made while the first is still stopping the task returns only once
// the task can no longer call the client (so the client may then free its sink); a caller with
// another key meanwhile goes on at once.
TEST_P(SecondRemoval, ReturnsOnlyAfterTheTasksLastReport) {
    const SecondRemovalCase& c = GetParam();
    std::string token = ZrUniqueToken();
    std::wstring url = ZrServerUrl("/t/" + token + "/a?size=300000");
    std::wstring otherUrl = ZrServerUrl("/t/" + token + "/other?size=300000");
    Signal inLastReport;
    std::atomic<bool> lastReportDone{false};
    RecordingSink sink;
    sink.hook = [&](const std::string& entry) {
        if (entry != "C2") return;
        inLastReport.Set();
        Sleep(kSlowReport);
        lastReportDone = true;
    };
    ASSERT_TRUE(Host()->StartWithNotify(url.c_str(), &sink, nullptr, 0, 0, nullptr));
    ASSERT_TRUE(sink.WaitFor("D", kDownloadTimeout)) << sink.Trace();
    TestThread first([&] { Remove(c.first, url, &sink); });
    ASSERT_TRUE(inLastReport.Wait(kDownloadTimeout)) << c.name;

    RecordingSink other;
    DWORD start = NowMs();
    EXPECT_TRUE(Host()->StartWithNotify(otherUrl.c_str(), &other, nullptr, 0, 0, nullptr));
    Host()->RemoveByNotify(&other);
    EXPECT_LT(NowMs() - start, kSlowReport / 2) << c.name << ": another key waited";
    EXPECT_FALSE(lastReportDone.load()) << c.name << ": the check came too late to tell";

    Remove(c.second, url, &sink);
    EXPECT_TRUE(lastReportDone.load()) << c.name;
    EXPECT_EQ(sink.CompleteCount(), 1) << c.name << ": " << sink.Trace();
    EXPECT_TRUE(first.Join(kDownloadTimeout));
}

INSTANTIATE_TEST_SUITE_P(Library, SecondRemoval,
                         testing::Values(SecondRemovalCase{"BySinkTwice", By::Sink, By::Sink},
                                         SecondRemovalCase{"ByUrlTwice", By::Url, By::Url},
                                         SecondRemovalCase{"BySinkThenByUrl", By::Sink, By::Url}),
                         [](const testing::TestParamInfo<SecondRemovalCase>& info) {
                             return std::string(info.param.name);
                         });

// Retries a start that a listed task of the key refuses, until the removal has taken that task
// out; from then on the start waits for the task's end. True when it started.
bool StartOnceUnlisted(const std::function<bool()>& start) { return WaitUntil(start, kDownloadTimeout, 5); }

struct SameKeyCase {
    const char* name;
    bool windowStart;  // false: a sink start with the old task's sink and another URL
};

std::ostream& operator<<(std::ostream& out, const SameKeyCase& c) { return out << c.name; }

class SameKeyStart : public testing::TestWithParam<SameKeyCase> {};

// A start whose key (the URL, or the sink) belongs to a task that a removal is still stopping
// waits for that task's end, and then succeeds with the same save file, which the old task held.
TEST_P(SameKeyStart, WaitsForTheOldTaskThenSucceeds) {
    const SameKeyCase& c = GetParam();
    std::string token = ZrUniqueToken();
    std::wstring oldUrl = ZrServerUrl("/t/" + token + "/old?size=300000");
    std::wstring newUrl = c.windowStart ? oldUrl : ZrServerUrl("/t/" + token + "/new?size=1000");
    TempDir dir;
    std::wstring save = dir.WPath("f.bin");
    Signal holding;
    std::atomic<bool> once{false};
    RecordingSink sink;
    // With the file open and part of the body written, the old worker is slow in a report.
    sink.hook = [&](const std::string& entry) {
        if (entry[0] != 'P' || entry.rfind("P0/", 0) == 0 || once.exchange(true)) return;
        holding.Set();
        Sleep(kSlowReport);
    };
    ASSERT_TRUE(Host()->StartWithNotify(oldUrl.c_str(), &sink, save.c_str(), 0, 0, nullptr));
    ASSERT_TRUE(holding.Wait(kDownloadTimeout)) << sink.Trace();
    TestThread remover([&] { Host()->RemoveByNotify(&sink); });

    WindowClient window;
    std::string traceAtStart;
    ASSERT_TRUE(StartOnceUnlisted([&] {
        bool started = c.windowStart
                           ? Host()->StartWithWindow(newUrl.c_str(), window.Window(), save.c_str(), 0, 0, nullptr)
                           : Host()->StartWithNotify(newUrl.c_str(), &sink, save.c_str(), 0, 0, nullptr);
        if (started) traceAtStart = sink.Trace();
        return started;
    })) << c.name;
    EXPECT_NE(traceAtStart.find("C2"), std::string::npos) << c.name << ": started beside the old task: " << traceAtStart;
    EXPECT_TRUE(remover.Join(kDownloadTimeout));

    DWORD size = c.windowStart ? 300000 : 1000;
    if (c.windowStart) {
        ASSERT_TRUE(window.WaitComplete(kDownloadTimeout));
        std::string trace = window.Trace();
        EXPECT_EQ(trace.substr(trace.size() - 3), " C0") << c.name << ": " << trace;
        Host()->RemoveByWindow(window.Window());
    } else {
        ASSERT_TRUE(sink.WaitFor("C0", kDownloadTimeout)) << sink.Trace();
        Host()->RemoveByNotify(&sink);
    }
    EXPECT_EQ(ReadFileBytes(dir.Path("f.bin")).substr(0, size), PatternBytes(0, size)) << c.name;
}

INSTANTIATE_TEST_SUITE_P(Library, SameKeyStart,
                         testing::Values(SameKeyCase{"WindowStartOfTheUrl", true},
                                         SameKeyCase{"SinkStartOfTheSink", false}),
                         [](const testing::TestParamInfo<SameKeyCase>& info) { return std::string(info.param.name); });

struct CrossCase {
    const char* name;
    std::string query;
    std::string at;  // the notification in which each callback removes the other's task
};

std::ostream& operator<<(std::ostream& out, const CrossCase& c) { return out << c.name; }

class CrossRemoval : public testing::TestWithParam<CrossCase> {};

// Two callbacks, each in its own worker at the same time, remove each other's task: neither
// waits for the other's end (which waits for its own), and each download completes exactly once.
TEST_P(CrossRemoval, NeitherStallsAndEachCompletesOnce) {
    const CrossCase& c = GetParam();
    std::string token = ZrUniqueToken();
    std::wstring urls[2] = {ZrServerUrl("/t/" + token + "/a?" + c.query), ZrServerUrl("/t/" + token + "/b?" + c.query)};
    RecordingSink sinks[2];
    Signal inside[2];
    std::atomic<DWORD> took[2] = {{0xFFFFFFFF}, {0xFFFFFFFF}};
    std::atomic<bool> once[2] = {{false}, {false}};
    for (int i = 0; i < 2; ++i) {
        sinks[i].hook = [&, i](const std::string& entry) {
            if (entry.rfind(c.at, 0) != 0 || once[i].exchange(true)) return;
            inside[i].Set();
            inside[1 - i].Wait(kDownloadTimeout);
            DWORD start = NowMs();
            Host()->RemoveByNotify(&sinks[1 - i]);
            took[i] = NowMs() - start;
        };
    }
    for (int i = 0; i < 2; ++i) ASSERT_TRUE(Host()->StartWithNotify(urls[i].c_str(), &sinks[i], nullptr, 0, 0, nullptr));
    for (int i = 0; i < 2; ++i) {
        EXPECT_TRUE(sinks[i].WaitComplete(kDownloadTimeout)) << c.name << " " << i << ": " << sinks[i].Trace();
    }
    WaitUntil([&] { return took[0] != 0xFFFFFFFF && took[1] != 0xFFFFFFFF; }, kDownloadTimeout, 10);
    for (int i = 0; i < 2; ++i) {
        EXPECT_LT(took[i].load(), 2000u) << c.name << " " << i;
        // Both tasks are gone: these removals find nothing, or wait for a task still ending.
        Host()->RemoveByNotify(&sinks[i]);
        EXPECT_EQ(sinks[i].CompleteCount(), 1) << c.name << " " << i << ": " << sinks[i].Trace();
    }
}

INSTANTIATE_TEST_SUITE_P(Library, CrossRemoval,
                         testing::Values(CrossCase{"FromOnData", "size=300000", "D"},
                                         CrossCase{"FromOnComplete", "size=10", "C"}),
                         [](const testing::TestParamInfo<CrossCase>& info) { return std::string(info.param.name); });

// A's callback removes its own task (so it is stopping) and then B's task, waiting for B; B's
// callback meanwhile starts a download for A's sink, which would wait for A. Whichever of the two
// waits comes second must not be made: neither callback stalls, and each task completes once.
TEST(CircleOfWaits, AStartThatWouldWaitForItsOwnWaiterDoesNotStall) {
    std::string token = ZrUniqueToken();
    std::wstring urlA = ZrServerUrl("/t/" + token + "/a?size=300000");
    std::wstring urlB = ZrServerUrl("/t/" + token + "/b?size=300000");
    std::wstring urlC = ZrServerUrl("/t/" + token + "/c?size=10");
    RecordingSink a;
    RecordingSink b;
    Signal aRemovesB;
    Signal bIn;
    std::atomic<DWORD> startMs{0xFFFFFFFF};
    std::atomic<DWORD> removeMs{0xFFFFFFFF};
    std::atomic<int> started{-1};
    std::atomic<bool> onceA{false};
    std::atomic<bool> onceB{false};
    a.hook = [&](const std::string& entry) {
        if (entry[0] != 'D' || onceA.exchange(true)) return;
        bIn.Wait(kDownloadTimeout);
        Host()->RemoveByNotify(&a);
        aRemovesB.Set();
        DWORD begun = NowMs();
        Host()->RemoveByNotify(&b);
        removeMs = NowMs() - begun;
    };
    b.hook = [&](const std::string& entry) {
        if (entry[0] != 'D' || onceB.exchange(true)) return;
        bIn.Set();
        aRemovesB.Wait(kDownloadTimeout);
        Sleep(100);  // most often A is waiting for this task by now
        DWORD begun = NowMs();
        started = Host()->StartWithNotify(urlC.c_str(), &a, nullptr, 0, 0, nullptr) ? 1 : 0;
        startMs = NowMs() - begun;
    };
    ASSERT_TRUE(Host()->StartWithNotify(urlA.c_str(), &a, nullptr, 0, 0, nullptr));
    ASSERT_TRUE(Host()->StartWithNotify(urlB.c_str(), &b, nullptr, 0, 0, nullptr));
    WaitUntil([&] { return startMs != 0xFFFFFFFF && removeMs != 0xFFFFFFFF; }, kDownloadTimeout, 10);
    EXPECT_LT(startMs.load(), 1500u);
    EXPECT_LT(removeMs.load(), 1500u);
    Host()->RemoveByNotify(&b);
    Host()->RemoveByNotify(&a);  // the task the start may have made
    EXPECT_EQ(b.CompleteCount(), 1) << b.Trace();
    EXPECT_EQ(a.CompleteCount(), started.load() == 1 ? 2 : 1) << a.Trace();
}

}  // namespace
