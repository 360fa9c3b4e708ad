// The host's list rules: argument checks, duplicates by URL or by sink, oldest match first,
// pause and resume, finished tasks staying listed.
#include <thread>

#include "dl_support.h"

using namespace dltest;
using namespace inetdouble;

namespace {

// Fixture for the list tests, which drive m_host through scripted replies and then compare call
// counts or the joined event strings of a window or sink.
class Host : public DoubleTest {
protected:
    // Sends that never complete keep every task running until it is removed.
    void HoldSends() {
        // One scripted response is enough for any number of tasks: Pick repeats the last entry
        // once the index runs past the list, so the second and third request get the held send as
        // well.
        Script script;
        script.responses = {Body(10)};
        script.responses[0].send = Hold();
        Use(script);
    }
};

// Each thread writes its own slot, and both slots are read only after the joins, so the test has
// no data race of its own.
TEST_F(Host, SameHostOnEveryCall) {
    EXPECT_EQ(ZRInternet_GetInterface(), m_host);
    IZRInternet* seen[2] = {};
    std::thread a([&] { seen[0] = ZRInternet_GetInterface(); });
    std::thread b([&] { seen[1] = ZRInternet_GetInterface(); });
    a.join();
    b.join();
    EXPECT_EQ(seen[0], m_host);
    EXPECT_EQ(seen[1], m_host);
}

// The first three calls each spoil one argument and keep the others valid, so a refusal can only
// come from that argument. The null removals, pause and resume run while nothing is listed.
TEST_F(Host, NullAndEmptyArgumentsChangeNothing) {
    HoldSends();
    WindowClient window(kUrl);
    Recorder& sink = Sink(kUrl);
    std::wstring path = SavePath("f.bin");
    EXPECT_FALSE(m_host->StartWithWindow(nullptr, window.Hwnd(), path.c_str(), 0, 0, nullptr));
    EXPECT_FALSE(m_host->StartWithWindow(kUrl.c_str(), nullptr, path.c_str(), 0, 0, nullptr));
    EXPECT_FALSE(m_host->StartWithWindow(kUrl.c_str(), window.Hwnd(), nullptr, 0, 0, nullptr));
    EXPECT_FALSE(m_host->StartWithNotify(nullptr, &sink, nullptr, 0, 0, nullptr));
    EXPECT_FALSE(m_host->StartWithWindow(kUrl.c_str(), window.Hwnd(), L"", 0, 0, nullptr));
    EXPECT_FALSE(m_host->StartWithNotify(kUrl.c_str(), &sink, L"", 0, 0, nullptr));
    EXPECT_FALSE(m_host->StartWithWindow(L"", window.Hwnd(), path.c_str(), 0, 0, nullptr));
    m_host->RemoveByUrl(nullptr);
    m_host->RemoveByWindow(nullptr);
    m_host->RemoveByNotify(nullptr);
    m_host->PauseByUrl(nullptr);
    m_host->ResumeByUrl(nullptr);
    m_host->FreeMessageData(nullptr);
    // Checked before the accepted starts below, which open sessions of their own and would raise
    // the count.
    EXPECT_EQ(Count("InternetOpenW"), 0);
    EXPECT_TRUE(sink.Events().empty());
    // A refused start left nothing listed: the same URL and sink start now.
    EXPECT_TRUE(StartSink(kUrl, &sink));
    EXPECT_TRUE(StartWindow(L"http://other/x", window.Hwnd(), path));
    // Gone before the window, so that every block it posts reaches the window and is freed.
    m_host->RemoveByWindow(window.Hwnd());
}

// The URL comparison ignores case and covers both kinds of task, so a window start is refused by a
// sink task's URL too.
TEST_F(Host, WindowStartsRefuseAListedUrlInAnyCase) {
    HoldSends();
    WindowClient window(L"");
    Recorder& sink = Sink(L"http://h/Sink");
    ASSERT_TRUE(StartWindow(L"http://h/File", window.Hwnd(), SavePath("a")));
    EXPECT_FALSE(StartWindow(L"HTTP://H/FILE", window.Hwnd(), SavePath("b")));
    ASSERT_TRUE(StartSink(L"http://h/Sink", &sink));
    EXPECT_FALSE(StartWindow(L"http://h/sink", window.Hwnd(), SavePath("c"))) << "a sink task's URL counts too";
    // Both accepted tasks have opened their sessions by the time they send, so waiting for two
    // sends settles the count. A refused start that still ran would show up as a third
    // InternetOpenW.
    EXPECT_TRUE(WaitFor("HttpSendRequestW", 2));
    EXPECT_EQ(Count("InternetOpenW"), 2) << "refused starts start nothing";
}

// Sink starts compare the sink and not the URL. A null sink counts as a value like any other, so
// one task without a sink blocks the next one.
TEST_F(Host, SinkStartsRefuseAListedSinkOnly) {
    HoldSends();
    Recorder& a = Sink(L"");
    Recorder& b = Sink(L"");
    ASSERT_TRUE(StartSink(L"http://h/1", &a));
    EXPECT_FALSE(StartSink(L"http://h/2", &a));
    EXPECT_TRUE(StartSink(L"http://h/1", &b)) << "the same URL with another sink";
    EXPECT_TRUE(StartSink(L"http://h/3", nullptr));
    EXPECT_FALSE(StartSink(L"http://h/4", nullptr)) << "a second task without a sink";
}

// A window task has no sink, so it matches a null sink and blocks this start although the URLs
// differ.
TEST_F(Host, NullSinkRefusedWhileAWindowTaskIsListed) {
    HoldSends();
    WindowClient window(kUrl);
    ASSERT_TRUE(StartWindow(kUrl, window.Hwnd(), SavePath("a")));
    EXPECT_FALSE(StartSink(L"http://h/other", nullptr));
}

// Completion alone does not free the URL: the second start is refused after the task has ended,
// and only RemoveByUrl lets the third one through.
TEST_F(Host, FinishedTaskStaysListedUntilRemoved) {
    Script script;
    script.responses = {Status(304)};
    Use(script);
    WindowClient window(kUrl);
    ASSERT_TRUE(StartWindow(kUrl, window.Hwnd(), SavePath("a")));
    ASSERT_TRUE(window.PumpUntilComplete());
    EXPECT_FALSE(StartWindow(kUrl, window.Hwnd(), SavePath("a")));
    m_host->RemoveByUrl(kUrl.c_str());
    EXPECT_TRUE(StartWindow(kUrl, window.Hwnd(), SavePath("a")));
}

TEST_F(Host, RemoveByUrlTakesTheOldestMatch) {
    HoldSends();
    WindowClient window(kUrl);
    Recorder& sink = Sink(kUrl);
    ASSERT_TRUE(StartWindow(kUrl, window.Hwnd(), SavePath("a")));
    ASSERT_TRUE(StartSink(kUrl, &sink));
    // Both tasks must be waiting in their held sends before the removal, so that each has reported
    // Begin and neither can finish by itself.
    ASSERT_TRUE(WaitFor("HttpSendRequestW", 2));
    m_host->RemoveByUrl(L"HTTP://127.0.0.1:8766/A/B?X=1");
    // The window learns of events through posted messages, so they have to be pumped before its
    // list is compared. The sink's list is read directly.
    window.Drain();
    EXPECT_EQ(Join(window.Events()), "Begin, Complete 2");
    EXPECT_EQ(Join(sink.Events()), "Begin");
    m_host->RemoveByUrl(kUrl.c_str());
    // There is no wait here: the sink must already have its Complete when RemoveByUrl returns.
    EXPECT_EQ(Join(sink.Events()), "Begin, Complete 2");
    m_host->RemoveByUrl(kUrl.c_str());  // no match: nothing happens
    ExpectCleanClose();
}

TEST_F(Host, RemoveByWindowTakesTheOlderTaskOfAWindow) {
    HoldSends();
    WindowClient window(L"");
    ASSERT_TRUE(StartWindow(L"http://h/1", window.Hwnd(), SavePath("1")));
    ASSERT_TRUE(StartWindow(L"http://h/2", window.Hwnd(), SavePath("2")));
    ASSERT_TRUE(WaitFor("HttpSendRequestW", 2));
    m_host->RemoveByWindow(window.Hwnd());
    window.Drain();
    // Both downloads report to one window and their events may interleave, so the test searches
    // for single entries instead of comparing the whole list.
    std::string events = Join(window.Events());
    EXPECT_NE(events.find("http://h/1 Complete 2"), std::string::npos) << events;
    EXPECT_EQ(events.find("http://h/2 Complete"), std::string::npos) << events;
    m_host->RemoveByWindow(window.Hwnd());
    window.Drain();
    EXPECT_NE(Join(window.Events()).find("http://h/2 Complete 2"), std::string::npos);
    ExpectCleanClose();
}

TEST_F(Host, PauseActsOnTheOldestMatchOnly) {
    Script script;
    script.responses = {Body(10)};
    script.responses[0].send = Async();
    script.delayMs = 300;  // both tasks are still sending when the pause comes
    Use(script);
    Recorder& older = Sink(kUrl);
    Recorder& newer = Sink(kUrl);
    ASSERT_TRUE(StartSink(kUrl, &older));
    ASSERT_TRUE(StartSink(kUrl, &newer));
    m_host->PauseByUrl(kUrl.c_str());
    ASSERT_TRUE(newer.WaitComplete());
    // The newer task has the same URL and runs to its end, which shows that the pause did not
    // reach it.
    EXPECT_EQ(Join(newer.Events()), "Begin, Length 10, Progress 0/10, Data 10, Progress 10/10, Complete 0");
    EXPECT_EQ(Join(older.Events()), "Begin, Length 10, Progress 0/10");
    // Resume also picks the oldest match, here the paused task. It carries on where it stopped:
    // the final list extends the earlier one with the data and has no second Begin.
    m_host->ResumeByUrl(kUrl.c_str());
    ASSERT_TRUE(older.WaitComplete());
    EXPECT_EQ(Join(older.Events()), "Begin, Length 10, Progress 0/10, Data 10, Progress 10/10, Complete 0");
}

}  // namespace
