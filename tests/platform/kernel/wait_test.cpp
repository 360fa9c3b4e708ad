// Events and waits: priorities, consumption of auto-reset signals, time-outs, bad handles; condition
// variables with their critical section.

#include <gtest/gtest.h>

#include <atomic>
#include <vector>

#include "test_threads.h"

namespace {

using zrtest::Handle;

// Exercises events, multi-object waits and condition variables through their return values,
// last-error codes and effect on later waits. Tests that need a blocked waiter run the wait on a
// helper thread, whose exit code often carries the wait's own result back to the test thread.
// Short waits that are expected to time out show that a helper is still blocked, while the long
// time-outs only keep a failure from hanging the run. Where an error code matters, the last error
// is set to a known value before the call under test.
TEST(Wait, LowestSignalledIndexWinsAndOnlyItIsConsumed) {
    // Every subset of four signalled events, times every choice of which are auto-reset.
    for (unsigned signalled = 0; signalled < 16; ++signalled) {
        for (unsigned autoReset = 0; autoReset < 16; ++autoReset) {
            SCOPED_TRACE(testing::Message() << "signalled mask " << signalled << ", auto-reset mask " << autoReset);
            HANDLE events[4];
            bool model[4];
            for (int i = 0; i < 4; ++i) {
                // A set bit in `autoReset` means bManualReset is FALSE. `model` mirrors the
                // initial signals and is the reference for the rounds below.
                events[i] = CreateEventW(nullptr, (autoReset >> i & 1) ? FALSE : TRUE, (signalled >> i & 1) ? TRUE : FALSE,
                                         nullptr);
                ASSERT_NE(events[i], nullptr);
                model[i] = (signalled >> i & 1) != 0;
            }
            // Four signalled events need at most four rounds, and the fifth must find nothing and
            // time out.
            for (int round = 0; round < 5; ++round) {
                int expected = -1;
                // Scanning downwards leaves the lowest signalled index in `expected`. With
                // signalled mask 10 (events 1 and 3) the rounds expect 1, then 3, then a time-out.
                for (int i = 3; i >= 0; --i)
                    if (model[i]) expected = i;
                DWORD result = WaitForMultipleObjects(4, events, FALSE, 0);
                if (expected < 0) {
                    EXPECT_EQ(result, DWORD{WAIT_TIMEOUT});
                    break;
                }
                ASSERT_EQ(result, WAIT_OBJECT_0 + static_cast<DWORD>(expected)) << "round " << round;
                // A manual-reset event stays signalled until reset; do that to reach the next one.
                if (!(autoReset >> expected & 1)) {
                    EXPECT_EQ(WaitForSingleObject(events[expected], 0), WAIT_OBJECT_0);
                }
                ResetEvent(events[expected]);
                model[expected] = false;
            }
            for (HANDLE event : events) CloseHandle(event);
        }
    }
}

TEST(Wait, AutoResetEventReleasesExactlyOneWaiterPerSignal) {
    Handle event(CreateEventW(nullptr, FALSE, FALSE, nullptr));
    std::atomic<int> released{0};
    std::vector<HANDLE> threads;
    for (int i = 0; i < 4; ++i) {
        threads.push_back(zrtest::StartThread([&] {
            DWORD result = WaitForSingleObject(event.get(), 20000);
            if (result == WAIT_OBJECT_0) ++released;
            return result;
        }));
        ASSERT_NE(threads.back(), nullptr);
    }
    for (int k = 1; k <= 4; ++k) {
        // The next signal is sent only after the previous one has been counted. An auto-reset
        // event holds a single signal, so two calls to SetEvent with no waiter released in between
        // would merge into one and leave a waiter blocked.
        ASSERT_TRUE(SetEvent(event.get()));
        // One signal may reach no one yet, but never two waiters.
        DWORD start = GetTickCount();
        while (released.load() < k && GetTickCount() - start < 10000) Sleep(1);
        ASSERT_EQ(released.load(), k);
        // The loop above ends as soon as one waiter is counted, so this pause gives a wrongly
        // released second one time to show up.
        if (k == 1) {
            Sleep(50);
            EXPECT_EQ(released.load(), 1);
        }
    }
    EXPECT_EQ(WaitForSingleObject(event.get(), 0), DWORD{WAIT_TIMEOUT}) << "the last waiter consumed the signal";
    for (HANDLE thread : threads) {
        EXPECT_EQ(WaitForSingleObject(thread, 10000), WAIT_OBJECT_0);
        CloseHandle(thread);
    }
}

TEST(Wait, ManualResetEventReleasesAllWaitersAndStaysSignalled) {
    Handle event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    std::vector<HANDLE> threads;
    for (int i = 0; i < 4; ++i) threads.push_back(zrtest::StartThread([&] { return WaitForSingleObject(event.get(), 20000); }));
    // Some threads may not have reached their wait yet. That does no harm, because the
    // manual-reset signal stays set for late arrivals.
    ASSERT_TRUE(SetEvent(event.get()));
    for (HANDLE thread : threads) {
        ASSERT_NE(thread, nullptr);
        EXPECT_EQ(WaitForSingleObject(thread, 10000), WAIT_OBJECT_0);
        DWORD code = 0;
        EXPECT_TRUE(GetExitCodeThread(thread, &code));
        EXPECT_EQ(code, WAIT_OBJECT_0);
        CloseHandle(thread);
    }
    EXPECT_EQ(WaitForSingleObject(event.get(), 0), WAIT_OBJECT_0);
    EXPECT_TRUE(ResetEvent(event.get()));
    EXPECT_EQ(WaitForSingleObject(event.get(), 0), DWORD{WAIT_TIMEOUT});
}

TEST(Wait, SignalWakesABlockedMultiWaitWithItsIndex) {
    Handle events[3] = {Handle(CreateEventW(nullptr, FALSE, FALSE, nullptr)), Handle(CreateEventW(nullptr, FALSE, FALSE, nullptr)),
                        Handle(CreateEventW(nullptr, FALSE, FALSE, nullptr))};
    HANDLE raw[3] = {events[0].get(), events[1].get(), events[2].get()};
    Handle waiter(zrtest::StartThread([&] { return WaitForMultipleObjects(3, raw, FALSE, INFINITE); }));
    ASSERT_NE(waiter.get(), nullptr);
    // Gives the waiter time to block, so that the signal below has to wake it and is not simply
    // found already set when the wait begins.
    EXPECT_EQ(WaitForSingleObject(waiter.get(), 50), DWORD{WAIT_TIMEOUT});
    ASSERT_TRUE(SetEvent(raw[2]));
    ASSERT_EQ(WaitForSingleObject(waiter.get(), 10000), WAIT_OBJECT_0);
    DWORD code = 0;
    EXPECT_TRUE(GetExitCodeThread(waiter.get(), &code));
    // The lambda returns the wait's result, so the thread's exit code is the index that woke it,
    // here 2.
    EXPECT_EQ(code, WAIT_OBJECT_0 + 2);
    EXPECT_EQ(WaitForSingleObject(raw[2], 0), DWORD{WAIT_TIMEOUT}) << "the wait consumed the auto-reset signal";
}

// A wait's frame is sized by its count (small waits and up to 64): a blocked wait over each size
// wakes for its last handle with that index.
TEST(Wait, BlockedWaitOfEverySizeWakesForItsLastHandle) {
    for (DWORD count : {1u, 4u, 5u, 64u}) {
        SCOPED_TRACE(count);
        std::vector<Handle> events;
        std::vector<HANDLE> raw;
        for (DWORD i = 0; i < count; ++i) {
            events.emplace_back(CreateEventW(nullptr, FALSE, FALSE, nullptr));
            // `raw` stores handle values, not pointers to elements, so it stays valid when
            // `events` grows and moves its owners. `events` must outlive the waiter's use of them.
            raw.push_back(events.back().get());
        }
        Handle waiter(zrtest::StartThread([&] { return WaitForMultipleObjects(count, raw.data(), FALSE, INFINITE); }));
        ASSERT_NE(waiter.get(), nullptr);
        EXPECT_EQ(WaitForSingleObject(waiter.get(), 20), DWORD{WAIT_TIMEOUT});
        ASSERT_TRUE(SetEvent(raw.back()));
        ASSERT_EQ(WaitForSingleObject(waiter.get(), 10000), WAIT_OBJECT_0);
        DWORD code = 0;
        EXPECT_TRUE(GetExitCodeThread(waiter.get(), &code));
        // Only the last handle was signalled, so the index is count - 1: 0 for a single handle and
        // 63 for 64 of them.
        EXPECT_EQ(code, WAIT_OBJECT_0 + count - 1);
    }
}

TEST(Wait, TimeOutsLastAboutTheirLength) {
    Handle event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    EXPECT_EQ(WaitForSingleObject(event.get(), 0), DWORD{WAIT_TIMEOUT});
    DWORD start = GetTickCount();
    EXPECT_EQ(WaitForSingleObject(event.get(), 200), DWORD{WAIT_TIMEOUT});
    // Unsigned subtraction stays right when the tick counter wraps: from 0xFFFFFFF0 to 0xB8 it
    // gives 200.
    DWORD elapsed = GetTickCount() - start;
    EXPECT_GE(elapsed, 180u);  // the tick may be coarse
    // The upper bound is loose because a busy machine may resume the thread late.
    EXPECT_LT(elapsed, 3000u);
}

TEST(Wait, BadHandlesFailTheWholeWait) {
    // Windows reuses a closed handle's value for the next object: nothing is created after it.
    Handle signalled(CreateEventW(nullptr, TRUE, TRUE, nullptr));
    HANDLE closed = CreateEventW(nullptr, TRUE, TRUE, nullptr);
    ASSERT_TRUE(CloseHandle(closed));
    struct Case {
        const char* name;
        HANDLE bad;
    } cases[] = {{"null", nullptr}, {"closed", closed}, {"forged", reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(0x7FFFFF0))}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetLastError(0);
        EXPECT_EQ(WaitForSingleObject(c.bad, 0), WAIT_FAILED);
        EXPECT_EQ(GetLastError(), DWORD{ERROR_INVALID_HANDLE});
        // The good handle is signalled and stands first, so it would satisfy the wait at index 0
        // if handles were checked only as they were reached. The whole array has to be valid
        // before any result counts.
        HANDLE pair[2] = {signalled.get(), c.bad};
        SetLastError(0);
        EXPECT_EQ(WaitForMultipleObjects(2, pair, FALSE, 0), WAIT_FAILED);
        EXPECT_EQ(GetLastError(), DWORD{ERROR_INVALID_HANDLE});
        SetLastError(0);
        EXPECT_FALSE(SetEvent(c.bad));
        EXPECT_EQ(GetLastError(), DWORD{ERROR_INVALID_HANDLE});
        SetLastError(0);
        EXPECT_FALSE(CloseHandle(c.bad));
        EXPECT_EQ(GetLastError(), DWORD{ERROR_INVALID_HANDLE});
    }
}

TEST(Wait, CountOutsideOneToSixtyFourIsRefused) {
    std::vector<HANDLE> events(65);
    for (HANDLE& event : events) event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    // Index 63 is the last one a wait can return, so the largest accepted count is checked right
    // up to its final handle before 65 is tried.
    SetEvent(events[63]);
    EXPECT_EQ(WaitForMultipleObjects(64, events.data(), FALSE, 0), WAIT_OBJECT_0 + 63);
    SetLastError(0);
    EXPECT_EQ(WaitForMultipleObjects(65, events.data(), FALSE, 0), WAIT_FAILED);
    EXPECT_EQ(GetLastError(), DWORD{ERROR_INVALID_PARAMETER});
    SetLastError(0);
    EXPECT_EQ(WaitForMultipleObjects(0, events.data(), FALSE, 0), WAIT_FAILED);
    EXPECT_EQ(GetLastError(), DWORD{ERROR_INVALID_PARAMETER});
    for (HANDLE event : events) CloseHandle(event);
}

TEST(Wait, LastErrorIsPerThread) {
    Handle go(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    Handle other(zrtest::StartThread([&] {
        // Holds the thread until the creator has set its own last error. Otherwise `seen` could be
        // read too early and would say nothing about a leak from one thread to the other.
        WaitForSingleObject(go.get(), 10000);
        DWORD seen = GetLastError();
        SetLastError(42);
        return seen;
    }));
    SetLastError(1234);
    SetEvent(go.get());
    ASSERT_EQ(WaitForSingleObject(other.get(), 10000), WAIT_OBJECT_0);
    // Starts at 1 so that a failed exit code query cannot pass for the expected 0.
    DWORD seen = 1;
    GetExitCodeThread(other.get(), &seen);
    EXPECT_EQ(seen, 0u);
    // The thread's 42 must not show up here. This also relies on the successful calls since
    // SetLastError(1234) leaving the value alone.
    EXPECT_EQ(GetLastError(), 1234u);
}

TEST(ConditionVariable, WakeAllReleasesEveryWaiterAndAnUnwokenWaitTimesOutHoldingTheSection) {
    CRITICAL_SECTION section;
    InitializeCriticalSection(&section);
    CONDITION_VARIABLE changed;
    InitializeConditionVariable(&changed);
    // A plain bool, read and written by the threads only while they hold `section`.
    bool go = false;
    std::atomic<int> waiting{0};
    std::vector<HANDLE> threads;
    for (int i = 0; i < 3; ++i) {
        threads.push_back(zrtest::StartThread([&] {
            EnterCriticalSection(&section);
            // Counted while the section is held, and the section is given up only inside the
            // sleep. Once the count is 3 and the creator gets in, all three are therefore asleep
            // on `changed`. The loop checks `go` again after each wake, since a condition variable
            // may wake without cause.
            ++waiting;
            while (!go) SleepConditionVariableCS(&changed, &section, INFINITE);
            LeaveCriticalSection(&section);
            return 0u;
        }));
        ASSERT_NE(threads.back(), nullptr);
    }
    DWORD start = GetTickCount();
    while (waiting.load() < 3 && GetTickCount() - start < 10000) Sleep(1);
    // Entering the section here shows that every waiter left it while it sleeps.
    EnterCriticalSection(&section);
    // Changed under the section, so no waiter can test the old value and then fall asleep after
    // the wake has passed.
    go = true;
    WakeAllConditionVariable(&changed);
    LeaveCriticalSection(&section);
    for (HANDLE thread : threads) {
        EXPECT_EQ(WaitForSingleObject(thread, 10000), WAIT_OBJECT_0);
        CloseHandle(thread);
    }

    EnterCriticalSection(&section);
    start = GetTickCount();
    SetLastError(0);
    // Nobody wakes the variable this time, so the call must fail with a time-out, yet still take
    // the section back before it returns.
    EXPECT_FALSE(SleepConditionVariableCS(&changed, &section, 200));
    EXPECT_EQ(GetLastError(), DWORD{ERROR_TIMEOUT});
    DWORD elapsed = GetTickCount() - start;
    EXPECT_GE(elapsed, 180u);
    EXPECT_LT(elapsed, 3000u);
    // The check needs another thread: the section is recursive, so this thread could enter whether
    // or not it already held it. Exit code 1 means the entry was refused.
    Handle other(zrtest::StartThread([&] {
        if (!TryEnterCriticalSection(&section)) return 1u;
        LeaveCriticalSection(&section);
        return 0u;
    }));
    ASSERT_EQ(WaitForSingleObject(other.get(), 10000), WAIT_OBJECT_0);
    DWORD code = 0;
    GetExitCodeThread(other.get(), &code);
    EXPECT_EQ(code, 1u) << "the timed-out wait returned with the section entered again";
    LeaveCriticalSection(&section);
    DeleteCriticalSection(&section);
}

}  // namespace
