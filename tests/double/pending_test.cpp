// The same download with each call completing at once and pending, and notifications that the
// library must ignore: other statuses, unknown contexts, a destroyed task's context.
#include <functional>

#include <chrono>
#include <thread>

#include "dl_support.h"

using namespace dltest;
using namespace inetdouble;

namespace {

// Without a length, so that the body ends the way a read tells it: an empty read.
const char* const kOneBlock = "Begin, Length 0, Progress 0/0, Data 10, Progress 10/0, Complete 0";

struct WayCase {
    const char* name;
    // Runs after the responses are set and before Use, so it may index responses[0] but must make
    // its changes to the script here.
    std::function<void(Script&)> edit;
    const char* pendingCall;  // log entry that shows the call pended (empty: none pends)
};
void PrintTo(const WayCase& c, std::ostream* os) { *os << c.name; }

class BothWays : public DoubleTest, public ::testing::WithParamInterface<WayCase> {};

TEST_P(BothWays, SameNotificationsAndCalls) {
    Script script;
    script.responses = {Body(10)};
    script.responses[0].contentLength.reset();
    GetParam().edit(script);
    Use(script);
    EXPECT_EQ(Join(RunSink(kUrl)), kOneBlock);
    if (*GetParam().pendingCall) {
        EXPECT_GE(Count(GetParam().pendingCall), 1) << Join(Log());
    }
    EXPECT_EQ(Count("InternetConnectW"), 1);
    EXPECT_EQ(Count("HttpOpenRequestW"), 1);
    EXPECT_EQ(Count("HttpSendRequestW"), 1);
    EXPECT_EQ(Count("InternetReadFileExA"), 2);
    ExpectCleanClose();
}

void AllAsync(Script& s) {
    s.connects = {Async()};
    s.responses[0].open = Async();
    s.responses[0].send = Async();
    // The last step repeats, so this one entry makes the closing empty read pend as well.
    s.responses[0].reads = {Async()};
}

// The log entry need not be a pended call: FirstReadPendsLastAtOnce looks for the second read
// returning 0 at once, because read 0 uses Async() and read 1 uses Now(), and the two noise rows
// look for a delivered notification, written with a leading tilde.
INSTANTIATE_TEST_SUITE_P(
    Table, BothWays,
    ::testing::Values(
        WayCase{"AllAtOnce", [](Script&) {}, ""},
        WayCase{"ConnectPends", [](Script& s) { s.connects = {Async()}; }, "InternetConnectW(S1, \"127.0.0.1\", 8766, null, null, 3, 0x0, ctx1) -> pending"},
        WayCase{"OpenPends", [](Script& s) { s.responses[0].open = Async(); }, "HttpOpenRequestW(C1, \"GET\", \"/a/b?x=1\", \"HTTP/1.1\", null, [\"*/*\"], 0x84600300, ctx1) -> pending"},
        WayCase{"SendPends", [](Script& s) { s.responses[0].send = Async(); }, "HttpSendRequestW(R1, null, 0, null, 0) -> pending"},
        WayCase{"SendCompletesDuringCall", [](Script& s) { s.responses[0].send = AsyncInline(); }, "HttpSendRequestW(R1, null, 0, null, 0) -> pending (inline)"},
        WayCase{"ReadsPend", [](Script& s) { s.responses[0].reads = {Async()}; }, "InternetReadFileExA(R1, 131072, 0x1, ctx1) -> pending 10"},
        WayCase{"ReadsCompleteDuringCall", [](Script& s) { s.responses[0].reads = {AsyncInline()}; }, "InternetReadFileExA(R1, 131072, 0x1, ctx1) -> pending (inline) 10"},
        WayCase{"FirstReadPendsLastAtOnce", [](Script& s) { s.responses[0].reads = {Async(), Now()}; }, "InternetReadFileExA(R1, 131072, 0x1, ctx1) -> 0"},
        WayCase{"EverythingPends", AllAsync, "InternetReadFileExA(R1, 131072, 0x1, ctx1) -> pending 0"},
        // Statuses other than 60 and 100 and notifications with unknown contexts change nothing.
        WayCase{"IgnoresOtherStatusesAndStrangers",
                [](Script& s) {
                    AllAsync(s);
                    // Leaves out 60 and 100, the two statuses the library acts on.
                    s.noise = {10, 11, 20, 21, 30, 31, 40, 41, 70};
                    s.strayContexts = true;
                },
                "~60 C1 ctx1"},
        WayCase{"IgnoresNoiseDuringCalls",
                [](Script& s) {
                    s.noise = {21, 31, 41};
                    s.strayContexts = true;
                    // The noise and the completion now arrive before HttpSendRequestW has returned
                    // to the library.
                    s.responses[0].send = AsyncInline();
                },
                "~100 R1 ctx1"}),
    [](const auto& info) { return std::string(info.param.name); });

// A pending call that completes with an error fails the download, whichever call it is.
struct AsyncErrorCase {
    const char* name;
    std::function<void(Script&)> edit;
    const char* expected;
};
void PrintTo(const AsyncErrorCase& c, std::ostream* os) { *os << c.name; }

class AsyncErrors : public DoubleTest, public ::testing::WithParamInterface<AsyncErrorCase> {};

TEST_P(AsyncErrors, FailTheDownload) {
    Script script;
    // Two blocks of 10 let a row fail before, between or after them, and the expected line shows
    // how far the download got.
    script.responses = {Body(20, {10, 10})};
    GetParam().edit(script);
    Use(script);
    EXPECT_EQ(Join(RunSink(kUrl)), GetParam().expected);
    ExpectCleanClose();
}

INSTANTIATE_TEST_SUITE_P(
    Table, AsyncErrors,
    ::testing::Values(
        AsyncErrorCase{"Send", [](Script& s) { s.responses[0].send = AsyncFail(); }, "Begin, Complete 3"},
        AsyncErrorCase{"SendFailsAtOnce", [](Script& s) { s.responses[0].send = Fail(); }, "Begin, Complete 3"},
        AsyncErrorCase{"FirstRead", [](Script& s) { s.responses[0].reads = {AsyncFail()}; },
                       "Begin, Length 20, Progress 0/20, Complete 3"},
        AsyncErrorCase{"SecondReadFailsAtOnce", [](Script& s) { s.responses[0].reads = {Now(), Fail()}; },
                       "Begin, Length 20, Progress 0/20, Data 10, Progress 10/20, Complete 3"},
        // Without a length only the empty read ends the body; an error in its place fails it.
        AsyncErrorCase{"ErrorAfterTheBody",
                       [](Script& s) {
                           s.responses[0].contentLength.reset();
                           s.responses[0].endError = ERROR_INTERNET_CONNECTION_RESET;
                       },
                       "Begin, Length 0, Progress 0/0, Data 10, Progress 10/0, Data 10, Progress 20/0, Complete 3"}),
    [](const auto& info) { return std::string(info.param.name); });

class Strangers : public DoubleTest {};

// Completions for a task that is gone, or for no task at all, touch nothing (ASan would see it).
TEST_F(Strangers, NotificationsForADestroyedTaskAreIgnored) {
    Script script;
    script.responses = {Status(304)};
    Use(script);
    EXPECT_EQ(Join(RunSink(kUrl)), "Begin, Complete 1");
    // The download has completed, so this context is now stale.
    DWORD_PTR gone = LastContext();
    ASSERT_NE(gone, 0u);
    INTERNET_ASYNC_RESULT created{0x1234, 0};
    Deliver(gone, INTERNET_STATUS_HANDLE_CREATED, reinterpret_cast<DWORD_PTR>(&created), 0);
    Deliver(gone, INTERNET_STATUS_REQUEST_COMPLETE, 1, 0);
    Deliver(0, INTERNET_STATUS_REQUEST_COMPLETE, 1, 0);
    Deliver(0xDEAD0, INTERNET_STATUS_HANDLE_CREATED, 0x5E000, 0);
    Deliver(gone, INTERNET_STATUS_CONNECTED_TO_SERVER, 0, 0);
    // The count covers the whole log, including the download itself, so a stray notification that
    // was acted on with a query would raise it above 2.
    EXPECT_EQ(Count("InternetQueryOptionW"), 2) << "only the task's own two handles were asked about";
    ExpectCleanClose();
}

// The system's client may complete an operation of a closed handle late; a new task that got
// the old task's address (its context) must not take that completion for its own.
TEST_F(Strangers, ACompletionForAHandleTheTaskDoesNotHoldIsIgnored) {
    Script script;
    script.responses = {Body(10)};
    // The held send keeps the task alive and waiting for exactly the kind of completion that is
    // delivered below.
    script.responses[0].send = Hold();
    Use(script);
    Recorder sink(kUrl);
    ASSERT_TRUE(StartSink(kUrl, &sink));
    // Once the send is logged, the task's context is known and its request is under way.
    ASSERT_TRUE(WaitFor("HttpSendRequestW")) << Join(Log());
    // Context, status and result all fit the waiting task; only the handle is foreign, so the
    // handle alone must decide.
    Deliver(LastContext(), INTERNET_STATUS_REQUEST_COMPLETE, 1, 0, reinterpret_cast<HINTERNET>(0x7A11));
    // Gives a wrongly accepted completion time to show up as a status query, the step that follows
    // a finished send.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(Count("HttpQueryInfoW"), 0) << "the send is still pending";
    m_host->RemoveByUrl(kUrl.c_str());
    // Result 2 comes from the removal, as the send itself never completed.
    EXPECT_EQ(Join(sink.Events()), "Begin, Complete 2");
    ExpectCleanClose();
}

}  // namespace
