#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <vector>

#include "test_worker.h"

namespace {

using Clock = std::chrono::steady_clock;

// Cuts down to whole milliseconds. The steady clock is not moved by changes of the system time, so
// the bounds below hold while the clock is being set.
long long MillisSince(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

TEST(ThreadBase, StartWhileRunningIsRefusedAndMakesNoSecondThread) {
    std::atomic<int> runs{0};
    TestWorker worker([&](TestWorker& self) -> DWORD {
        ++runs;
        // A false return is no stop request, so the wait is repeated. The body can therefore end
        // only through a stop, which guarantees that the second Start meets a running worker.
        while (!self.WaitForStop(INFINITE)) {
        }
        return 0;
    });
    ASSERT_TRUE(worker.Start());
    EXPECT_FALSE(worker.Start());
    worker.Stop(3000);
    // Read after Stop, when the first body has returned; a second thread running the body would
    // raise this to 2.
    EXPECT_EQ(runs.load(), 1);
    EXPECT_EQ(worker.ThreadHandle(), nullptr);
}

TEST(ThreadBase, StopOnNeverStartedObjectReturnsAtOnce) {
    TestWorker worker([](TestWorker&) -> DWORD { return 0; });
    auto start = Clock::now();
    worker.Stop(3000);
    EXPECT_LT(MillisSince(start), 500);
    // The exited event tells of a thread that has ended. None has run here, so Stop must not leave
    // it signalled.
    EXPECT_NE(WaitForSingleObject(worker.ExitedEvent(), 0), WAIT_OBJECT_0);
}

TEST(ThreadBase, WorkerThatEndedByItselfCanBeStoppedAndStartedAgain) {
    std::atomic<int> runs{0};
    std::atomic<int> staleStops{0};
    TestWorker worker([&](TestWorker& self) -> DWORD {
        // The first round's Stop came after its worker had ended: its request is not the new one's.
        if (self.WaitForStop(0)) ++staleStops;
        return static_cast<DWORD>(++runs);
    });
    for (int round = 1; round <= 2; ++round) {
        ASSERT_TRUE(worker.Start()) << "round " << round;
        // Waiting for the exit first makes sure that Stop meets a worker that has already ended,
        // so nobody is left to consume its request. If round 1 left that request set, the poll at
        // the start of round 2 would see it and staleStops would become 1.
        ASSERT_EQ(WaitForSingleObject(worker.ExitedEvent(), 5000), WAIT_OBJECT_0) << "round " << round;
        auto start = Clock::now();
        worker.Stop(3000);
        EXPECT_LT(MillisSince(start), 500);
        EXPECT_NE(WaitForSingleObject(worker.ExitedEvent(), 0), WAIT_OBJECT_0) << "Stop clears it";
    }
    EXPECT_EQ(runs.load(), 2);
    EXPECT_EQ(staleStops.load(), 0);
}

// A Stop (or the destructor) that comes while the worker is in its closing steps must wait for
// them, not return and let the object go while the worker still uses it (the sanitizer builds
// see such a use).
TEST(ThreadBase, StopAsTheWorkerEndsByItselfWaitsForItsLastStep) {
    // The time between the body's return and the thread's last step is very short, so one round
    // would seldom hit it; 200 rounds give many chances.
    for (int round = 0; round < 200; ++round) {
        std::atomic<bool> returning{false};
        auto worker = std::make_unique<TestWorker>([&](TestWorker&) -> DWORD {
            returning = true;
            return 0;
        });
        ASSERT_TRUE(worker->Start());
        // Spins instead of sleeping, so that Stop follows the flag as closely as possible while
        // the worker is still on its way out.
        while (!returning) {
        }
        worker->Stop(3000);
        // A signalled event would mean that the worker set it after Stop had cleared it, that is,
        // that Stop returned before the worker's last step.
        ASSERT_NE(WaitForSingleObject(worker->ExitedEvent(), 0), WAIT_OBJECT_0) << "round " << round;
        worker.reset();
    }
}

TEST(ThreadBase, StopWakesAWorkerBlockedOnItsOwnEventAndConsumesTheRequest) {
    // An auto-reset event that is never set, so only the stop request can end the wait.
    TestEvent ownEvent(false);
    std::atomic<bool> sawStop{false};
    // Starts as true, so that a body that never gets to its poll fails the check below.
    std::atomic<bool> stopStillSet{true};
    TestWorker worker([&](TestWorker& self) -> DWORD {
        // The wait returns the handle that fired and, with true passed, also resets it. The poll
        // after it therefore finds the stop event clear again.
        HANDLE fired = self.WaitForEventOrStop(ownEvent.get(), true);
        sawStop = fired == self.StopEvent();
        stopStillSet = WaitForSingleObject(self.StopEvent(), 0) == WAIT_OBJECT_0;
        return 0;
    });
    ASSERT_TRUE(worker.Start());
    // Gives the worker time to block in its wait. Should it be late, it finds the request already
    // pending and the checks still hold.
    Sleep(50);
    auto start = Clock::now();
    worker.Stop(3000);
    EXPECT_LT(MillisSince(start), 1500);
    EXPECT_TRUE(sawStop.load());
    EXPECT_FALSE(stopStillSet.load());
}

TEST(ThreadBase, StopEventWinsWhenBothAreSignalled) {
    // Manual-reset, so it stays set unless the wait resets it explicitly; the last check relies on
    // this.
    TestEvent ownEvent(true);
    TestEvent ready;
    TestEvent go;
    // -1 means the body never got that far, 0 that neither handle came back, 1 that the stop event
    // won and 2 that the worker's own event did.
    std::atomic<int> outcome{-1};
    TestWorker worker([&](TestWorker& self) -> DWORD {
        ready.Set();
        go.Wait(INFINITE);
        HANDLE fired = self.WaitForEventOrStop(ownEvent.get(), true);
        outcome = fired == self.StopEvent() ? 1 : (fired == ownEvent.get() ? 2 : 0);
        return 0;
    });
    ASSERT_TRUE(worker.Start());
    ASSERT_TRUE(ready.Wait(5000));
    ownEvent.Set();
    // Sets the event directly, because Stop would wait for a worker that is still held at go. Both
    // events must be set before go is, or the wait could see just one of them.
    SetEvent(worker.StopEvent());
    go.Set();
    worker.Stop(3000);
    EXPECT_EQ(outcome.load(), 1);
    EXPECT_TRUE(ownEvent.IsSet()) << "only the event that fired is reset";
}

TEST(ThreadBase, WaitForEventOrStopWithNullEventFailsWithoutWaiting) {
    std::atomic<bool> gotNull{false};
    std::atomic<long long> took{-1};
    TestWorker worker([&](TestWorker& self) -> DWORD {
        // Timed inside the body, so that starting the thread does not count towards the bound.
        auto start = Clock::now();
        gotNull = self.WaitForEventOrStop(nullptr, true) == nullptr;
        took = MillisSince(start);
        return 0;
    });
    ASSERT_TRUE(worker.Start());
    ASSERT_EQ(WaitForSingleObject(worker.ExitedEvent(), 5000), WAIT_OBJECT_0);
    EXPECT_TRUE(gotNull.load());
    EXPECT_LT(took.load(), 200);
}

TEST(ThreadBase, WaitForStopZeroIsAPollThatConsumes) {
    TestEvent ready;
    TestEvent go;
    // -1 marks a poll that never ran; otherwise each holds the bool result as 0 or 1.
    std::atomic<int> polls[3] = {-1, -1, -1};
    TestWorker worker([&](TestWorker& self) -> DWORD {
        polls[0] = self.WaitForStop(0);
        ready.Set();
        go.Wait(INFINITE);
        polls[1] = self.WaitForStop(0);
        polls[2] = self.WaitForStop(0);
        return 0;
    });
    ASSERT_TRUE(worker.Start());
    ASSERT_TRUE(ready.Wait(5000));
    // The worker is held at go, so the request falls between its first and second poll. Calling
    // Stop here would block on that held worker.
    SetEvent(worker.StopEvent());
    go.Set();
    ASSERT_EQ(WaitForSingleObject(worker.ExitedEvent(), 5000), WAIT_OBJECT_0);
    EXPECT_EQ(polls[0].load(), 0) << "no request pending yet";
    EXPECT_EQ(polls[1].load(), 1) << "a pending request is seen";
    EXPECT_EQ(polls[2].load(), 0) << "and consumed by the first poll";
}

// A worker that ignores the stop request inside an abandonable call is abandoned after the
// time-out: Stop keeps its bound.
TEST(ThreadBase, StopEndsAWorkerThatIgnoresTheRequestAfterTheTimeout) {
    auto release = std::make_shared<TestEvent>();
    TestEvent inside;
    auto worker = std::make_unique<TestWorker>(
        [&inside, release](TestWorker& self) -> DWORD {
            self.CallAbandonable([&] {
                inside.Set();
                release->Wait(INFINITE);
            });
            return 0;
        },
        300);
    ASSERT_TRUE(worker->Start());
    ASSERT_TRUE(inside.Wait(5000));
    auto start = Clock::now();
    worker->Stop(300);
    long long took = MillisSince(start);
    // A little below the 300 ms time-out, to leave room for timer granularity. A much shorter time
    // would mean that Stop did not give the worker its full time.
    EXPECT_GE(took, 250);
    EXPECT_LT(took, 2500);
    EXPECT_EQ(worker->ThreadHandle(), nullptr);
    EXPECT_TRUE(WaitForSingleObject(worker->StopEvent(), 0) == WAIT_OBJECT_0) << "left signalled";
    worker.reset();
    // Comes last, when the object is gone, and lets the abandoned thread out of its endless wait.
    release->Set();
}

// A worker past the bound in library code (neither inside an abandonable call nor done) is waited
// for: abandoned once it enters such a call, or let end when it returns instead.
TEST(ThreadBase, WorkerOverrunningOutsideAnAbandonableCallIsAbandonedAtItsNextCallOrLetEnd) {
    for (bool entersCall : {true, false}) {
        SCOPED_TRACE(entersCall ? "enters an abandonable call" : "returns from Run");
        auto release = std::make_shared<TestEvent>();
        auto ended = std::make_shared<std::atomic<bool>>(false);
        auto worker = std::make_unique<TestWorker>(
            [release, ended, entersCall](TestWorker& self) -> DWORD {
                Sleep(800);  // ignores the stop request, as prompt library code would
                // The abandonable call keeps what it uses: it may run after the object is gone.
                if (entersCall) self.CallAbandonable([held = release] { held->Wait(INFINITE); });
                ended->store(true);
                return 0;
            },
            200);
        ASSERT_TRUE(worker->Start());
        auto start = Clock::now();
        worker->Stop(200);
        long long took = MillisSince(start);
        // 500 lies between the 200 ms time-out and the 800 ms sleep: a Stop that gave up at its
        // time-out would return at about 200 and fail here, while one that waits for the sleep to
        // end takes about 800.
        EXPECT_GE(took, 500) << "not abandoned outside the call";
        EXPECT_LT(took, 2500);
        // The flag is set only by a body that gets past the call. An abandoned worker is still
        // waiting on release here, so the flag is false; the one that returns has set it before
        // Stop came back.
        EXPECT_EQ(ended->load(), !entersCall);
        EXPECT_EQ(worker->ThreadHandle(), nullptr);
        worker.reset();
        release->Set();
    }
}

// Workers asked to stop together are left together: each Stop's bound counts from the first
// request, so three workers held in their calls take one bound, not three in turn. OnAbandoned
// tells a worker left in a call into the application from one left in a system call.
TEST(ThreadBase, StopsAskedTogetherKeepOneBoundAndTellWhereEachWorkerWasLeft) {
    constexpr DWORD kBound = 800;
    const bool inApplication[3] = {true, false, true};
    auto release = std::make_shared<TestEvent>();
    std::atomic<int> inside{0};
    int seen[3] = {-1, -1, -1};
    std::vector<std::unique_ptr<TestWorker>> workers;
    for (int i = 0; i < 3; ++i) {
        const bool application = inApplication[i];
        workers.push_back(std::make_unique<TestWorker>(
            [&inside, release, application](TestWorker& self) -> DWORD {
                auto hold = [&inside, held = release] {
                    ++inside;
                    held->Wait(INFINITE);
                };
                if (application) {
                    self.CallApplication(hold);
                } else {
                    self.CallAbandonable(hold);
                }
                return 0;
            },
            kBound));
        workers.back()->onAbandoned = [&seen, i](bool left) { seen[i] = left ? 1 : 0; };
        ASSERT_TRUE(workers.back()->Start());
    }
    auto start = Clock::now();
    while (inside.load() < 3 && MillisSince(start) < 5000) Sleep(5);
    ASSERT_EQ(inside.load(), 3);

    start = Clock::now();
    for (auto& worker : workers) worker->RequestStop();
    for (auto& worker : workers) worker->Stop(kBound);
    long long took = MillisSince(start);
    EXPECT_GE(took, kBound - 50);
    EXPECT_LT(took, 2 * kBound) << "one bound for all, not one after another";
    for (int i = 0; i < 3; ++i) EXPECT_EQ(seen[i], inApplication[i] ? 1 : 0) << i;
    workers.clear();
    release->Set();
}

TEST(ThreadBase, DestructorStopsARunningWorkerWithinItsBound) {
    std::atomic<bool> returned{false};
    auto start = Clock::now();
    {
        TestWorker worker([&](TestWorker& self) -> DWORD {
            // Each wait lasts at most 100 ms and then starts again; only a stop request ends the
            // loop.
            while (!self.WaitForStop(100)) {
            }
            returned = true;
            return 0;
        });
        // There is no call of Stop: leaving the block runs the destructor, which stops with the
        // default time-out of 3000 ms.
        ASSERT_TRUE(worker.Start());
    }
    EXPECT_TRUE(returned.load());
    EXPECT_LT(MillisSince(start), 3000);
}

}  // namespace
