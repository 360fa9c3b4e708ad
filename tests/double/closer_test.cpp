// The handles of a download that ends with its answer's body unread are closed off its worker:
// the report comes, and a removal returns, while a slow close (the system's client reads out the
// rest of the body) goes on behind them; nothing is reported after the completion, no handle is
// left, the queue takes every hand-over, and the host's teardown waits for what is queued.
#include <algorithm>
#include <memory>
#include <thread>
#include <vector>

#include "dl_support.h"
#include "front/internet_host.h"
#include "http/pass_closer.h"

using namespace dltest;
using namespace inetdouble;

namespace {

// A removal otherwise returns within milliseconds; the close it no longer waits for takes twice
// the bound.
constexpr DWORD kSlowCloseMs = 2000;
constexpr long long kRemovalBoundMs = kSlowCloseMs / 2;

bool Logged(const std::vector<std::string>& log, const std::string& entry) {
    return std::find(log.begin(), log.end(), entry) != log.end();
}

bool WaitForEvent(Recorder& sink, const std::string& event, DWORD timeoutMs = 5000) {
    auto start = Clock::now();
    while (MsSince(start) < timeoutMs) {
        if (Join(sink.Events()).find(event) != std::string::npos) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
}

struct SlowCloseCase {
    const char* name;
    bool readPending;  // removed with a read pending, which completes after the close
};
void PrintTo(const SlowCloseCase& c, std::ostream* os) { *os << c.name; }

class SlowClose : public DoubleTest, public ::testing::WithParamInterface<SlowCloseCase> {};

TEST_P(SlowClose, RemovalReturnsBeforeTheCloseEnds) {
    Script script;
    script.responses = {Body(1000000, {131072})};
    script.requestCloseMs = kSlowCloseMs;
    if (GetParam().readPending) {
        script.responses[0].reads = {Hold()};
        script.readsOutliveClose = true;
    }
    Use(script);
    Recorder& sink = Sink(kUrl);
    ASSERT_TRUE(StartSink(kUrl, &sink));
    if (GetParam().readPending) {
        ASSERT_TRUE(WaitFor("InternetReadFileExA")) << Join(Log());
    } else {
        ASSERT_TRUE(WaitForEvent(sink, "Progress 0/")) << Join(sink.Events());
    }
    auto start = Clock::now();
    m_host->RemoveByUrl(kUrl.c_str());
    long long took = MsSince(start);
    auto log = Log();
    auto reported = sink.Events();
    EXPECT_LT(took, kRemovalBoundMs) << "the removal waited for the close";
    ASSERT_FALSE(reported.empty());
    EXPECT_EQ(reported.back(), "Complete 2") << "reported before the removal returned";
    EXPECT_FALSE(Logged(log, "InternetCloseHandle(S1)")) << "the close was still under way: " << Join(log);
    ExpectCleanClose();
    // The late read writes into the kept block after the close; the block goes at HANDLE_CLOSING.
    if (GetParam().readPending) {
        ASSERT_TRUE(WaitFor("  late read and HANDLE_CLOSING delivered")) << Join(Log());
    }
    EXPECT_EQ(sink.Events(), reported) << "nothing is reported after the completion";
}

INSTANTIATE_TEST_SUITE_P(Table, SlowClose,
                         ::testing::Values(SlowCloseCase{"InPacingWait", false}, SlowCloseCase{"ReadPending", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// Every end that leaves a body unread: its report comes before the slow close has ended, and a
// resend and a redirect go on while the close of their earlier request or pass runs.
struct UnreadEndCase {
    const char* name;
    std::vector<Response> responses;
    DWORD rangeLength;
    int requests;  // opened on the one connection of the last pass
    DWORD result;
};
void PrintTo(const UnreadEndCase& c, std::ostream* os) { *os << c.name; }

Response FailingBody() {
    Response r = Body(1000000, {131072});
    r.endError = ERROR_INTERNET_CONNECTION_RESET;
    return r;
}

class SlowCloseEnd : public DoubleTest, public ::testing::WithParamInterface<UnreadEndCase> {};

TEST_P(SlowCloseEnd, ReportsWhileTheCloseRuns) {
    const UnreadEndCase& c = GetParam();
    Script script;
    script.responses = c.responses;
    script.requestCloseMs = kSlowCloseMs;
    Use(script);
    Recorder& sink = Sink(kUrl);
    auto start = Clock::now();
    ASSERT_TRUE(StartSink(kUrl, &sink, nullptr, 0, c.rangeLength));
    ASSERT_TRUE(sink.WaitComplete()) << Join(sink.Events());
    long long took = MsSince(start);
    auto log = Log();
    auto reported = sink.Events();
    EXPECT_EQ(reported.back(), "Complete " + std::to_string(c.result)) << Join(reported);
    EXPECT_FALSE(Logged(log, "InternetCloseHandle(S1)")) << "reported after the close: " << Join(log);
    // The pacing before each read, not the close, is what the report may wait for.
    EXPECT_LT(took, kSlowCloseMs) << Join(log);
    auto removalStart = Clock::now();
    m_host->RemoveByUrl(kUrl.c_str());
    EXPECT_LT(MsSince(removalStart), kRemovalBoundMs);
    ExpectCleanClose();
    log = Log();
    const std::string last = "C" + std::to_string(Count("InternetOpenW"));
    EXPECT_EQ(Count("HttpOpenRequestW(" + last), c.requests) << Join(log);
    // Each request before its connection, each connection before its session's callback goes.
    for (int i = 1; i <= Count("InternetOpenW"); ++i) {
        const std::string n = std::to_string(i);
        std::string missing;
        EXPECT_TRUE(InOrder(log, {"InternetCloseHandle(C" + n + ")", "InternetSetStatusCallbackW(S" + n + ", null)"},
                            &missing))
            << "missing " << missing << "\n" << Join(log);
    }
    EXPECT_TRUE(InOrder(log, {"InternetCloseHandle(R" + std::to_string(Count("HttpOpenRequestW")) + ")",
                              "InternetCloseHandle(" + last + ")"}))
        << Join(log);
    EXPECT_EQ(sink.Events(), reported) << "nothing is reported after the completion";
}

INSTANTIATE_TEST_SUITE_P(
    Table, SlowCloseEnd,
    ::testing::Values(UnreadEndCase{"StatusWithBody", {Status(503)}, 0, 1, 503},
                      UnreadEndCase{"SatisfiedRange", {Body(1000000, {131072})}, 1000, 1, HTTP_RESULT_OK},
                      UnreadEndCase{"FailedInBody", {FailingBody()}, 0, 1, HTTP_RESULT_FAILED},
                      UnreadEndCase{"RedirectWithBody",
                                    {Redirect(302, std::wstring(L"http://127.0.0.1:8766/b")), Status(503)}, 0, 1, 503},
                      UnreadEndCase{"NotFoundResent", {Status(404), Status(404), Status(503)}, 0, 3, 503}),
    [](const auto& info) { return std::string(info.param.name); });

// An unwanted answer that announces a short body has it read out by the worker, so that its
// request is closed there and then, before the next request (the connection stays usable); a
// longer one goes to the closer unread.
struct ReadOutCase {
    const char* name;
    DWORD length;
    bool readOut;
};
void PrintTo(const ReadOutCase& c, std::ostream* os) { *os << c.name; }

class ShortUnwantedBody : public DoubleTest, public ::testing::WithParamInterface<ReadOutCase> {};

TEST_P(ShortUnwantedBody, IsReadOutBeforeTheResend) {
    const ReadOutCase& c = GetParam();
    Response notFound = Status(404);
    notFound.contentLength = c.length;
    notFound.chunks = {c.length};
    Script script;
    script.responses = {notFound, Body(10)};
    Use(script);
    auto events = RunSink(kUrl);
    EXPECT_EQ(events.back(), "Complete 0") << Join(events);
    ExpectCleanClose();
    auto log = Log();
    EXPECT_EQ(InOrder(log, {"InternetReadFileExA(R1", "InternetCloseHandle(R1)", "HttpOpenRequestW(C1"}), c.readOut)
        << Join(log);
    // The read asks for exactly the announced bytes: no empty read after them.
    EXPECT_EQ(Count("InternetReadFileExA(R1"), c.readOut ? 1 : 0) << Join(log);
}

INSTANTIATE_TEST_SUITE_P(Table, ShortUnwantedBody,
                         ::testing::Values(ReadOutCase{"Short", 4, true}, ReadOutCase{"AtTheLimit", 65536, true},
                                           ReadOutCase{"Longer", 65537, false}),
                         [](const auto& info) { return std::string(info.param.name); });

class BackgroundClose : public DoubleTest {};

// With the closer refusing (as while a host is torn down), the worker closes by itself after its
// report; a removal during that close still returns within its bound.
TEST_F(BackgroundClose, RefusedCloseOnTheWorkerKeepsTheRemovalBound) {
    constexpr DWORD kStuckCloseMs = 6000;
    constexpr long long kStopBoundMs = 3000 + 1500;
    Script script;
    script.responses = {Status(503)};
    script.requestCloseMs = kStuckCloseMs;
    Use(script);
    Recorder& sink = Sink(kUrl);
    {
        CPassCloser::CRefusal refusal;
        ASSERT_TRUE(StartSink(kUrl, &sink));
        ASSERT_TRUE(WaitFor("InternetCloseHandle(R1) begins")) << Join(Log());
    }
    EXPECT_EQ(Join(sink.Events()), "Begin, Complete 503") << "the report waited for the close";
    auto start = Clock::now();
    m_host->RemoveByUrl(kUrl.c_str());
    EXPECT_LT(MsSince(start), kStopBoundMs);
    EXPECT_EQ(Join(sink.Events()), "Begin, Complete 503");
    // The abandoned worker finishes the close by itself.
    ASSERT_TRUE(WaitFor("InternetCloseHandle(S1)", 1, kStuckCloseMs + 5000)) << Join(Log());
    ExpectCleanClose();
}

// The old handles are still being closed while the URL downloads again, to its end.
TEST_F(BackgroundClose, SameUrlRestartsWhileTheOldCloseRuns) {
    Script script;
    script.responses = {Body(200000, {131072, 68928})};
    script.requestCloseMs = 600;
    Use(script);
    Recorder& first = Sink(kUrl);
    ASSERT_TRUE(StartSink(kUrl, &first));
    ASSERT_TRUE(WaitForEvent(first, "Progress 0/")) << Join(first.Events());
    m_host->RemoveByUrl(kUrl.c_str());
    auto events = RunSink(kUrl);
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back(), "Complete 0") << Join(events);
    EXPECT_EQ(first.Completes(), 1);
    ExpectCleanClose();
}

// Starts and removals in a loop leave no handle open and close none twice.
TEST_F(BackgroundClose, StartsAndRemovalsLeaveNoHandle) {
    Script script;
    script.responses = {Body(1000000, {131072})};
    script.requestCloseMs = 20;
    Use(script);
    constexpr int kRounds = 30;
    std::vector<Recorder*> sinks;
    for (int i = 0; i < kRounds; ++i) {
        std::wstring url = L"http://127.0.0.1:8766/loop/" + std::to_wstring(i);
        Recorder& sink = Sink(url);
        sinks.push_back(&sink);
        ASSERT_TRUE(StartSink(url, &sink));
        // Alternately before and inside the body.
        if (i % 2 == 0) {
            ASSERT_TRUE(WaitForEvent(sink, "Progress 0/")) << Join(sink.Events());
        }
        m_host->RemoveByUrl(url.c_str());
        EXPECT_EQ(sink.Completes(), 1);
    }
    ExpectCleanClose();
    EXPECT_EQ(Count("InternetOpenW"), kRounds);
    for (Recorder* sink : sinks) EXPECT_EQ(sink->Events().back(), "Complete 2");
}

// The host's teardown closes what its tasks held before it returns, also with closes of removed
// tasks still queued.
TEST_F(BackgroundClose, HostTeardownWaitsForQueuedCloses) {
    Script script;
    script.responses = {Body(1000000, {131072})};
    script.requestCloseMs = 400;
    Use(script);
    auto* host = new CZRInternetHost;
    std::vector<Recorder*> sinks;
    for (int i = 0; i < 3; ++i) {
        std::wstring url = L"http://127.0.0.1:8766/down/" + std::to_wstring(i);
        Recorder& sink = Sink(url);
        sinks.push_back(&sink);
        ASSERT_TRUE(host->StartWithNotify(url.c_str(), &sink, nullptr, 0, 0, nullptr));
        ASSERT_TRUE(WaitForEvent(sink, "Progress 0/")) << Join(sink.Events());
        // Two removed (their closes queued), one still running at the teardown.
        if (i < 2) host->RemoveByUrl(url.c_str());
    }
    EXPECT_GT(LiveHandles(), 3) << "the removed tasks' closes are still under way";
    delete host;
    EXPECT_EQ(LiveHandles(), 0) << Join(Log());
    EXPECT_EQ(BadCloses(), 0);
    for (Recorder* sink : sinks) EXPECT_EQ(sink->Events().back(), "Complete 2");
}

// One pass of handles made on the double.
CPassSlot MakePass(int i) {
    HINTERNET session = InternetOpenW(L"t", 0, nullptr, nullptr, 0x14000000);
    HINTERNET connect = InternetConnectW(session, L"127.0.0.1", 8766, nullptr, nullptr, INTERNET_SERVICE_HTTP, 0,
                                         static_cast<DWORD_PTR>(100 + i));
    HINTERNET request =
        HttpOpenRequestW(connect, L"GET", L"/x", L"HTTP/1.1", nullptr, nullptr, 0, static_cast<DWORD_PTR>(100 + i));
    CPassSlot slot(1);
    slot.front() = CPassHandles{request, connect, session};
    return slot;
}

// Hand-overs behind a slow close are all taken, without waiting, and closed in the order given.
TEST_F(BackgroundClose, QueueTakesEveryHandOverInOrder) {
    Script script;
    script.requestCloseMs = 2;
    Use(script);
    constexpr int kPasses = 200;
    std::vector<CPassSlot> passes;
    for (int i = 0; i < kPasses; ++i) passes.push_back(MakePass(i));
    ASSERT_EQ(LiveHandles(), 3 * kPasses);
    {
        CPassCloser closer;
        auto start = Clock::now();
        for (CPassSlot& pass : passes) {
            ASSERT_TRUE(closer.Hand(pass));
            EXPECT_TRUE(pass.empty());
        }
        EXPECT_LT(MsSince(start), kRemovalBoundMs) << "a hand-over waited for a close";
        EXPECT_TRUE(closer.Drain(30000));
    }
    EXPECT_EQ(LiveHandles(), 0) << Join(Log());
    EXPECT_EQ(BadCloses(), 0);
    std::vector<std::string> order;
    for (int i = 1; i <= kPasses; ++i) {
        const std::string n = std::to_string(i);
        for (const char* kind : {"R", "C", "S"}) order.push_back("InternetCloseHandle(" + std::string(kind) + n + ")");
    }
    std::string missing;
    EXPECT_TRUE(InOrder(Log(), order, &missing)) << "missing " << missing;
}

}  // namespace
