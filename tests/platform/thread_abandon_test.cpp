// The forced-termination substitute: TerminateThread abandons a worker in application code.

#include <gtest/gtest.h>

#include <atomic>

#include "test_threads.h"

namespace {

using zrtest::Handle;

// Lets a test see from outside that a worker's frame was unwound. It holds only a pointer and a
// handle, so the flag and the event must outlive the worker's frame.
struct Unwound {
    std::atomic<bool>* flag;
    HANDLE event;
    ~Unwound() {
        *flag = true;
        // Comes after the flag is set, so a thread woken by the event reads true.
        SetEvent(event);
    }
};

// TerminateThread makes the handle look ended with code 99 while the worker still runs. Once
// released, the worker unwinds its locals but never reaches the code after ZRCallApplication.
TEST(Abandon, WorkerInApplicationCodeIsAbandonedAndUnwinds) {
    Handle entered(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    Handle release(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    Handle unwound(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    std::atomic<bool> destructorRan{false};
    std::atomic<bool> codeAfterLeaveRan{false};
    Handle worker(zrtest::StartThread([&] {
        Unwound local{&destructorRan, unwound.get()};
        ZRCallApplication([&] {
            SetEvent(entered.get());
            WaitForSingleObject(release.get(), 20000);  // application code that overruns
        });
        codeAfterLeaveRan = true;
        return 0u;
    }));
    // Without this wait the termination could arrive before the worker is in application code,
    // which is the case of the next test.
    ASSERT_EQ(WaitForSingleObject(entered.get(), 10000), WAIT_OBJECT_0);

    DWORD start = GetTickCount();
    EXPECT_TRUE(TerminateThread(worker.get(), 99));
    // The unsigned difference stays right even if the tick count wraps between the two reads.
    EXPECT_LT(GetTickCount() - start, 1000u) << "returns at once";
    EXPECT_EQ(WaitForSingleObject(worker.get(), 0), WAIT_OBJECT_0);
    DWORD code = 0;
    EXPECT_TRUE(GetExitCodeThread(worker.get(), &code));
    EXPECT_EQ(code, 99u);
    EXPECT_FALSE(destructorRan.load()) << "the application code is still running";

    SetEvent(release.get());
    // The worker's handle has been signalled since the termination, so only this event shows that
    // the frame is gone. The frame refers to this test's locals, which must last until then.
    ASSERT_EQ(WaitForSingleObject(unwound.get(), 10000), WAIT_OBJECT_0);
    EXPECT_TRUE(destructorRan.load());
    EXPECT_FALSE(codeAfterLeaveRan.load());
    EXPECT_TRUE(GetExitCodeThread(worker.get(), &code));
    // The late end of the worker does not replace the code set by TerminateThread.
    EXPECT_EQ(code, 99u);
}

TEST(Abandon, TerminateWaitsForAWorkerInLibraryCode) {
    struct Case {
        const char* name;
        bool entersApplication;  // after its library work, or it just ends
        // A worker that returns by itself keeps its own 5; one that goes on into application code
        // gets the terminator's 99.
        DWORD exitCode;
    } cases[] = {{"worker ends by itself", false, 5}, {"worker then enters application code", true, 99}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Handle release(CreateEventW(nullptr, TRUE, FALSE, nullptr));
        Handle unwound(CreateEventW(nullptr, TRUE, FALSE, nullptr));
        std::atomic<bool> destructorRan{false};
        Handle worker(zrtest::StartThread([&] {
            Unwound local{&destructorRan, unwound.get()};
            Sleep(200);  // library work that finishes promptly
            if (c.entersApplication) {
                ZRCallApplication([&] { WaitForSingleObject(release.get(), 20000); });
            }
            return 5u;
        }));
        DWORD start = GetTickCount();
        EXPECT_TRUE(TerminateThread(worker.get(), 99));
        // The worker sleeps 200 ms; the bound is 150 because the sleep may begin before the first
        // tick is read, and ticks are coarse.
        EXPECT_GE(GetTickCount() - start, 150u);
        EXPECT_EQ(WaitForSingleObject(worker.get(), 10000), WAIT_OBJECT_0);
        DWORD code = 0;
        EXPECT_TRUE(GetExitCodeThread(worker.get(), &code));
        EXPECT_EQ(code, c.exitCode);
        // Frees a worker that is inside the callback's wait, which could otherwise last 20
        // seconds, longer than the wait below allows.
        SetEvent(release.get());
        // The worker's frame refers to this iteration's locals until it has unwound.
        EXPECT_EQ(WaitForSingleObject(unwound.get(), 10000), WAIT_OBJECT_0);
    }
}

// Terminating an ended thread succeeds but leaves its code at 3. A thread that names itself gets
// FALSE and ERROR_INVALID_PARAMETER.
TEST(Abandon, EndedThreadKeepsItsExitCodeAndSelfTerminationIsRefused) {
    Handle ended(zrtest::StartThread([] { return 3u; }));
    ASSERT_EQ(WaitForSingleObject(ended.get(), 10000), WAIT_OBJECT_0);
    EXPECT_TRUE(TerminateThread(ended.get(), 99));
    DWORD code = 0;
    EXPECT_TRUE(GetExitCodeThread(ended.get(), &code));
    EXPECT_EQ(code, 3u);

    HANDLE self = nullptr;
    Handle ready(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    Handle worker(zrtest::StartThread([&] {
        // The handle is known only after StartThread returns, so the worker must not read self
        // until the event is set.
        WaitForSingleObject(ready.get(), 10000);
        SetLastError(0);
        BOOL result = TerminateThread(self, 1);
        // Folds both checks into the exit code: 7 only if the call failed with the expected error.
        return result == FALSE && GetLastError() == ERROR_INVALID_PARAMETER ? 7u : 0u;
    }));
    self = worker.get();
    SetEvent(ready.get());
    ASSERT_EQ(WaitForSingleObject(worker.get(), 10000), WAIT_OBJECT_0);
    EXPECT_TRUE(GetExitCodeThread(worker.get(), &code));
    EXPECT_EQ(code, 7u);
}

// Runs on the test's own thread, not a started one. Two enters are matched by two leaves, one of
// each form, so nested marks are covered too.
TEST(Abandon, ApplicationMarksAreHarmlessOnOtherThreads) {
    ZRPlatformEnterApplication();
    ZRPlatformEnterApplication();
    EXPECT_NO_THROW(ZRPlatformLeaveApplication());
    ZRPlatformLeaveApplicationNoThrow();
}

TEST(Abandon, NamedEventsAreNotSupported) {
    // Cleared so that an error left by an earlier call cannot satisfy the check below.
    SetLastError(0);
    EXPECT_EQ(CreateEventW(nullptr, TRUE, FALSE, L"name"), nullptr);
    EXPECT_EQ(GetLastError(), DWORD{ERROR_NOT_SUPPORTED});
}

}  // namespace
