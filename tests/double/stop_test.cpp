// A removal in every wait of a download: the worker sees the stop, reports HTTP_RESULT_STOPPED
// exactly once before the removal returns, and every handle is closed.
#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <functional>
#include <memory>
#include <vector>
#include <thread>

#include "dl_support.h"

using namespace dltest;
using namespace inetdouble;

namespace {

struct StopCase {
    const char* name;
    std::function<void(Script&)> edit;
    const char* waitCall;   // log entry to await before removing (empty: use waitEvent)
    const char* waitEvent;  // notification to await before removing
    bool pause;             // pause right after the start
    const char* expected;
};
void PrintTo(const StopCase& c, std::ostream* os) { *os << c.name; }

class StopIn : public DoubleTest, public ::testing::WithParamInterface<StopCase> {};

TEST_P(StopIn, EveryWait) {
    const StopCase& c = GetParam();
    Script script;
    script.responses = {Body(10)};
    c.edit(script);
    Use(script);
    Recorder sink(kUrl);
    ASSERT_TRUE(StartSink(kUrl, &sink));
    if (c.pause) m_host->PauseByUrl(kUrl.c_str());
    if (*c.waitCall) {
        ASSERT_TRUE(WaitFor(c.waitCall)) << Join(Log());
    } else {
        auto start = Clock::now();
        while (MsSince(start) < 5000 && Join(sink.Events()).find(c.waitEvent) == std::string::npos)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        ASSERT_NE(Join(sink.Events()).find(c.waitEvent), std::string::npos) << Join(sink.Events());
    }
    if (c.pause) std::this_thread::sleep_for(std::chrono::milliseconds(700));  // would have read by now
    auto start = Clock::now();
    m_host->RemoveByUrl(kUrl.c_str());
    long long took = MsSince(start);
    EXPECT_LT(took, 1500) << "the stop is seen within the 500 ms pacing, at once elsewhere";
    EXPECT_EQ(Join(sink.Events()), c.expected) << "reported before the removal returned";
    EXPECT_EQ(sink.Completes(), 1);
    if (c.pause) {
        EXPECT_EQ(Count("InternetReadFileExA"), 0) << "nothing is read while paused";
    }
    ExpectCleanClose();
}

INSTANTIATE_TEST_SUITE_P(
    Table, StopIn,
    ::testing::Values(
        StopCase{"ConnectPending", [](Script& s) { s.connects = {Hold()}; }, "InternetConnectW", "", false,
                 "Begin, Complete 2"},
        StopCase{"OpenPending", [](Script& s) { s.responses[0].open = Hold(); }, "HttpOpenRequestW", "", false,
                 "Begin, Complete 2"},
        StopCase{"SendPending", [](Script& s) { s.responses[0].send = Hold(); }, "HttpSendRequestW", "", false,
                 "Begin, Complete 2"},
        StopCase{"ReadPending", [](Script& s) { s.responses[0].reads = {Hold()}; }, "InternetReadFileExA", "", false,
                 "Begin, Length 10, Progress 0/10, Complete 2"},
        StopCase{"SecondReadPending",
                 [](Script& s) {
                     s.responses[0].chunks = {5, 5};
                     s.responses[0].reads = {Now(), Hold()};
                 },
                 "InternetReadFileExA(R1, 5, 0x1, ctx1) -> pending", "", false,
                 "Begin, Length 10, Progress 0/10, Data 5, Progress 5/10, Complete 2"},
        StopCase{"PacingWait", [](Script&) {}, "", "Progress 0/10", false, "Begin, Length 10, Progress 0/10, Complete 2"},
        // The send's late completion lets the pause come first, however late the test thread runs.
        StopCase{"Paused", [](Script& s) { s.responses[0].send = Async(); s.delayMs = 300; }, "", "Progress 0/10", true,
                 "Begin, Length 10, Progress 0/10, Complete 2"}),
    [](const auto& info) { return std::string(info.param.name); });

class Stops : public DoubleTest {};

TEST_F(Stops, WindowTaskPostsStoppedBeforeRemovalReturns) {
    Script script;
    script.responses = {Body(10)};
    script.responses[0].send = Hold();
    Use(script);
    WindowClient window(kUrl);
    ASSERT_TRUE(StartWindow(kUrl, window.Hwnd(), SavePath("f.bin")));
    ASSERT_TRUE(WaitFor("HttpSendRequestW"));
    m_host->RemoveByWindow(window.Hwnd());
    window.Drain();
    EXPECT_EQ(Join(window.Events()), "Begin, Complete 2");
    EXPECT_TRUE(window.UrlsMatched());
    ExpectCleanClose();
}

// A pending connect whose handle is created while the removed task closes its handles: the
// task had read no connection handle, and still closes the one that arrives.
TEST_F(Stops, HandleCreatedWhileClosingIsClosedToo) {
    Script script;
    script.connects = {Hold()};
    script.heldCreatedAtCallbackRemoval = true;
    Use(script);
    Recorder& sink = Sink(kUrl);
    ASSERT_TRUE(StartSink(kUrl, &sink));
    ASSERT_TRUE(WaitFor("InternetConnectW"));
    m_host->RemoveByUrl(kUrl.c_str());
    EXPECT_EQ(sink.Completes(), 1);
    // Closed while its session still holds it, and once.
    EXPECT_TRUE(InOrder(Log(), {"InternetCloseHandle(C1)", "InternetCloseHandle(S1)"}))
        << Join(Log());
    ExpectCleanClose();
}

// A removal that begins while a connect or open is announcing its new handle: the worker still
// gets that handle, uses it until it sees the stop and closes it once.
TEST_F(Stops, HandleAnnouncedAsRemovalBeginsIsClosedOnce) {
    for (const char* call : {"InternetConnectW", "HttpOpenRequestW"}) {
        SCOPED_TRACE(call);
        Script script;
        script.createdDelayMs = 200;
        Use(script);
        Recorder& sink = Sink(kUrl);
        ASSERT_TRUE(StartSink(kUrl, &sink));
        ASSERT_TRUE(WaitFor(call)) << Join(Log());
        m_host->RemoveByUrl(kUrl.c_str());
        EXPECT_EQ(sink.Completes(), 1);
        auto log = Log();
        EXPECT_TRUE(std::none_of(log.begin(), log.end(),
                                 [](const std::string& e) {
                                     // A header looked for and not there is no failed call.
                                     return e.find("-> FAIL") != std::string::npos &&
                                            e.find("-> FAIL 12150") == std::string::npos;
                                 }))
            << Join(log);
        ExpectCleanClose();
    }
}

// A pause before the response holds neither the request nor the send; reads resume on resume.
TEST_F(Stops, PauseHoldsReadsUntilResumed) {
    Script script;
    script.responses = {Body(10)};
    // The send completes only once the pause is in, however late this thread runs.
    script.responses[0].send = Hold();
    Use(script);
    Recorder sink(kUrl);
    ASSERT_TRUE(StartSink(kUrl, &sink));
    m_host->PauseByUrl(kUrl.c_str());
    m_host->PauseByUrl(kUrl.c_str());
    ASSERT_TRUE(WaitFor("HttpSendRequestW"));
    inetdouble::Release();
    auto start = Clock::now();
    while (MsSince(start) < 5000 && sink.Events().size() < 3) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    std::this_thread::sleep_for(std::chrono::milliseconds(800));
    EXPECT_EQ(Join(sink.Events()), "Begin, Length 10, Progress 0/10");
    EXPECT_EQ(Count("InternetReadFileExA"), 0);
    auto resumed = Clock::now();
    m_host->ResumeByUrl(kUrl.c_str());
    ASSERT_TRUE(sink.WaitComplete());
    EXPECT_GE(MsSince(resumed), 450) << "a resumed download still waits before its read";
    EXPECT_EQ(Join(sink.Events()), "Begin, Length 10, Progress 0/10, Data 10, Progress 10/10, Complete 0");
    m_host->RemoveByUrl(kUrl.c_str());
    ExpectCleanClose();
}

}  // namespace

namespace {

// The system's client may complete a read after its request was closed, into the buffer it was
// given, and report the request's HANDLE_CLOSING after that. The task is gone by then, so its
// read block must outlive it (under ASan a write into freed memory fails this test).
TEST_F(Stops, ReadThatOutlivesTheCloseWritesIntoALiveBlock) {
    Script script;
    script.responses = {Body(1000)};
    script.responses[0].reads = {Hold()};
    script.readsOutliveClose = true;
    script.lateMs = 100;
    Use(script);
    Recorder sink(kUrl);
    ASSERT_TRUE(StartSink(kUrl, &sink));
    ASSERT_TRUE(WaitFor("InternetReadFileExA")) << Join(Log());
    m_host->RemoveByUrl(kUrl.c_str());
    EXPECT_EQ(Join(sink.Events()), "Begin, Length 1000, Progress 0/1000, Complete 2");
    // Freed memory handed out again is what the late write would corrupt.
    std::vector<std::unique_ptr<BYTE[]>> churn;
    for (int i = 0; i < 64; ++i) churn.emplace_back(new BYTE[131072]());
    // The late read and then the request's last notification, which releases the kept block.
    ASSERT_TRUE(WaitFor("  late read and HANDLE_CLOSING delivered")) << Join(Log());
    EXPECT_TRUE(WaitFor("~100 R1")) << Join(Log());
    for (const auto& block : churn) {
        ASSERT_TRUE(std::all_of(block.get(), block.get() + 131072, [](BYTE b) { return b == 0; }))
            << "a late write hit freed memory";
    }
}

// Set by a process that exits with a late notification still to come.
std::atomic<bool> g_awaitLateClosing{false};

void AwaitLateClosing() {
    if (!g_awaitLateClosing.load()) return;
    if (!WaitFor("  late read and HANDLE_CLOSING delivered")) std::_Exit(5);
}

// Registered before any static of the library is made, so exit() runs it after their end.
__attribute__((constructor(101))) void RegisterLateClosingWait() { std::atexit(&AwaitLateClosing); }

// exit() tears the library down while the client's threads still run: a closed request's late
// read and last notification, which come after the module's statics have ended, still find
// the kept block and the callback's registry (under ASan or TSan a use of freed ones ends the
// process with an error).
TEST_F(Stops, LateNotificationsAfterExitFindTheCallbacksStatics) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            Script script;
            script.responses = {Body(1000)};
            script.responses[0].reads = {Hold()};
            script.readsOutliveClose = true;
            script.lateMs = 300;
            Use(script);
            Recorder sink(kUrl);  // exit() leaves it alive
            if (!StartSink(kUrl, &sink) || !WaitFor("InternetReadFileExA")) std::_Exit(4);
            m_host->RemoveByUrl(kUrl.c_str());
            g_awaitLateClosing = true;
            std::exit(0);
        },
        testing::ExitedWithCode(0), "");
}

}  // namespace
