// A download's callbacks come from one thread at a time, and nothing of a download reaches the
// application once its removal has returned, also where a callback keeps its worker past the stop
// bound: the removal keeps its bound, gives no completion beside the callback still running, and
// a start of the key does not call the sink beside it.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <vector>

#include "library_test_util.h"
#include "zr_test_server.h"

namespace {

// Stop bound with slack for a loaded machine.
constexpr DWORD kBoundWithSlack = 4500;

// A sink that records each call as it begins, counts calls that overlap another of its calls,
// and holds the first call whose entry begins with `holdAt` until `release` is set.
class GateSink : public IInternetHttpNotify {
public:
    void STDMETHODCALLTYPE OnBegin(BSTR url) override { Call("B", url); }
    void STDMETHODCALLTYPE OnContentLength(BSTR url, DWORD length) override {
        Call("L" + std::to_string(length), url);
    }
    void STDMETHODCALLTYPE OnProgress(BSTR url, DWORD received, DWORD total) override {
        Call("P" + std::to_string(received) + "/" + std::to_string(total), url);
    }
    void STDMETHODCALLTYPE OnData(BSTR url, const BYTE*, DWORD size) override { Call("D" + std::to_string(size), url); }
    void STDMETHODCALLTYPE OnComplete(BSTR url, DWORD result) override { Call("C" + std::to_string(result), url); }

    std::string Trace() { return m_log.Trace(); }
    int Completes() {
        int count = 0;
        for (const std::string& entry : m_log.Entries()) count += entry[0] == 'C';
        return count;
    }

    std::string holdAt;
    // Run inside the held call before it waits.
    std::function<void()> onHold;
    Signal held;
    Signal release;
    Signal left;  // the held call has returned
    std::atomic<int> overlaps{0};

private:
    void Call(const std::string& entry, BSTR url) {
        if (m_depth.fetch_add(1) != 0) ++overlaps;
        m_log.Add(entry, url);
        const bool hold = !holdAt.empty() && entry.compare(0, holdAt.size(), holdAt) == 0 && !m_held.exchange(true);
        if (hold) {
            if (onHold) onHold();
            held.Set();
            release.Wait(kDownloadTimeout);
        }
        --m_depth;
        if (hold) left.Set();
    }

    NotificationLog m_log;
    std::atomic<int> m_depth{0};
    std::atomic<bool> m_held{false};
};

// A sink that outlives the test: an abandoned worker returns into it after the removal.
GateSink& KeptSink() {
    static std::vector<GateSink*>* const kept = new std::vector<GateSink*>;
    kept->push_back(new GateSink);
    return *kept->back();
}

struct HeldCallCase {
    const char* name;
    const char* query;
    const char* holdAt;
};

std::ostream& operator<<(std::ostream& out, const HeldCallCase& c) { return out << c.name; }

class HeldCallback : public testing::TestWithParam<HeldCallCase> {};

// A removal while a callback holds the worker past the bound returns within the bound with no
// completion given beside that callback (one that was in OnComplete had its own), and nothing
// more reaches the sink afterwards, also once the callback has returned.
TEST_P(HeldCallback, RemovalKeepsItsBoundAndNothingFollowsIt) {
    const HeldCallCase& c = GetParam();
    GateSink& sink = KeptSink();
    sink.holdAt = c.holdAt;
    std::wstring url = ZrServerUrl("/t/" + ZrUniqueToken() + "/held?" + c.query);
    ASSERT_TRUE(Host()->StartWithNotify(url.c_str(), &sink, nullptr, 0, 0, nullptr));
    ASSERT_TRUE(sink.held.Wait(kDownloadTimeout)) << c.name << ": " << sink.Trace();

    DWORD start = NowMs();
    Host()->RemoveByNotify(&sink);
    EXPECT_LT(NowMs() - start, kBoundWithSlack) << c.name;
    const std::string atRemoval = sink.Trace();
    EXPECT_EQ(sink.Completes(), c.holdAt[0] == 'C' ? 1 : 0) << c.name << ": " << atRemoval;

    sink.release.Set();
    ASSERT_TRUE(sink.left.Wait(kDownloadTimeout));
    // The abandoned worker unwinds meanwhile; nothing of it may reach the sink.
    Sleep(300);
    EXPECT_EQ(sink.Trace(), atRemoval) << c.name;
    EXPECT_EQ(sink.overlaps.load(), 0) << c.name << ": " << sink.Trace();
}

INSTANTIATE_TEST_SUITE_P(Library, HeldCallback,
                         testing::Values(HeldCallCase{"InOnBegin", "size=300000", "B"},
                                         HeldCallCase{"InOnContentLength", "size=300000", "L"},
                                         HeldCallCase{"InOnData", "size=300000", "D"},
                                         HeldCallCase{"InFirstOnProgress", "size=300000", "P0"},
                                         HeldCallCase{"InOnComplete", "size=10", "C"}),
                         [](const testing::TestParamInfo<HeldCallCase>& info) { return std::string(info.param.name); });

struct RestartCase {
    const char* name;
    DWORD releaseAfterMs;  // when the held callback returns, counted from the removal's return
    bool started;          // what a start of the same sink made meanwhile returns
};

std::ostream& operator<<(std::ostream& out, const RestartCase& c) { return out << c.name; }

class StartBesideHeldCallback : public testing::TestWithParam<RestartCase> {};

// A start of the sink whose earlier download was abandoned inside a callback does not call the
// sink beside that callback: it waits for the callback to return, and is refused when it does
// not return within the stop bound.
TEST_P(StartBesideHeldCallback, NeverCallsTheSinkBesideIt) {
    const RestartCase& c = GetParam();
    GateSink& sink = KeptSink();
    sink.holdAt = "D";
    std::string token = ZrUniqueToken();
    std::wstring url = ZrServerUrl("/t/" + token + "/held?size=300000");
    std::wstring again = ZrServerUrl("/t/" + token + "/again?size=20");
    ASSERT_TRUE(Host()->StartWithNotify(url.c_str(), &sink, nullptr, 0, 0, nullptr));
    ASSERT_TRUE(sink.held.Wait(kDownloadTimeout)) << sink.Trace();
    Host()->RemoveByNotify(&sink);
    const std::string atRemoval = sink.Trace();

    TestThread releaser([&] {
        Sleep(c.releaseAfterMs);
        sink.release.Set();
    });
    DWORD start = NowMs();
    EXPECT_EQ(Host()->StartWithNotify(again.c_str(), &sink, nullptr, 0, 0, nullptr), c.started) << c.name;
    EXPECT_LT(NowMs() - start, kBoundWithSlack) << c.name;
    if (c.started) {
        EXPECT_TRUE(sink.left.Wait(0)) << "the start returned before the old callback did";
        ASSERT_TRUE(WaitUntil([&] { return sink.Completes() == 1; })) << sink.Trace();
        Host()->RemoveByNotify(&sink);
        EXPECT_EQ(sink.Trace(), atRemoval + " B L20 P0/20 D20 P20/20 C0");
    }
    EXPECT_TRUE(releaser.Join(kDownloadTimeout));
    EXPECT_EQ(sink.overlaps.load(), 0) << c.name << ": " << sink.Trace();
}

INSTANTIATE_TEST_SUITE_P(Library, StartBesideHeldCallback,
                         testing::Values(RestartCase{"CallbackReturnsSoon", 1000, true},
                                         RestartCase{"CallbackStaysPastTheBound", 6000, false}),
                         [](const testing::TestParamInfo<RestartCase>& info) { return std::string(info.param.name); });

// Callbacks that each remove their own download and then stay inside the callback: their tasks
// are stopped together, so a removal of the last one's URL from another thread keeps its own
// bound instead of waiting for one bound per earlier task.
TEST(HeldCallback, SelfRemovalsThatStayInTheirCallbacksKeepEveryRemovalsBound) {
    constexpr int kCount = 3;
    GateSink* sinks[kCount];
    for (GateSink*& sink : sinks) sink = &KeptSink();
    std::string token = ZrUniqueToken();
    std::wstring urls[kCount];
    for (int i = 0; i < kCount; ++i) {
        urls[i] = ZrServerUrl("/t/" + token + "/self" + std::to_string(i) + "?size=300000");
        GateSink* sink = sinks[i];
        sink->holdAt = "D";
        sink->onHold = [sink] { Host()->RemoveByNotify(sink); };
    }
    for (int i = 0; i < kCount; ++i) {
        ASSERT_TRUE(Host()->StartWithNotify(urls[i].c_str(), sinks[i], nullptr, 0, 0, nullptr));
    }
    for (int i = 0; i < kCount; ++i) ASSERT_TRUE(sinks[i]->held.Wait(kDownloadTimeout)) << sinks[i]->Trace();

    DWORD start = NowMs();
    Host()->RemoveByUrl(urls[kCount - 1].c_str());
    EXPECT_LT(NowMs() - start, kBoundWithSlack);
    for (int i = 0; i < kCount; ++i) {
        EXPECT_EQ(sinks[i]->Completes(), 0) << sinks[i]->Trace();
        sinks[i]->release.Set();
    }
    for (int i = 0; i < kCount; ++i) {
        EXPECT_TRUE(sinks[i]->left.Wait(kDownloadTimeout));
        EXPECT_EQ(sinks[i]->overlaps.load(), 0) << sinks[i]->Trace();
    }
}

}  // namespace
