// Thread handles, thread ids, stacks and recursive critical sections.

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>

#include "test_threads.h"

namespace {

using zrtest::Handle;

// Starts short-lived threads and checks what the creator can see of them from outside: the
// handle's signal, the exit code and the thread id. The thread bodies are closures that report
// back through captured locals or through the exit code, and the creator reads those results after
// waiting on the handle, so no extra locking is needed. The critical section tests turn the
// question round and use helper threads as probes, because the owning thread could enter again at
// will and would prove nothing about exclusion.
TEST(Thread, HandleIsSignalledWhenTheThreadEndsAndKeepsItsExitCode) {
    Handle release(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    Handle thread(zrtest::StartThread([&] {
        WaitForSingleObject(release.get(), 20000);
        return 42u;
    }));
    ASSERT_NE(thread.get(), nullptr);
    DWORD code = 0;
    EXPECT_TRUE(GetExitCodeThread(thread.get(), &code));
    // A running thread reports STILL_ACTIVE (259), so the body returns a different number, 42, to
    // keep the two states apart.
    EXPECT_EQ(code, STILL_ACTIVE);
    EXPECT_EQ(WaitForSingleObject(thread.get(), 20), DWORD{WAIT_TIMEOUT});

    // The thread handle stands first, the event second: the event wins while the thread runs.
    Handle other(CreateEventW(nullptr, TRUE, TRUE, nullptr));
    HANDLE both[2] = {thread.get(), other.get()};
    EXPECT_EQ(WaitForMultipleObjects(2, both, FALSE, 0), WAIT_OBJECT_0 + 1);

    SetEvent(release.get());
    ASSERT_EQ(WaitForSingleObject(thread.get(), 10000), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(thread.get(), 0), WAIT_OBJECT_0) << "a thread handle stays signalled";
    // Both handles are signalled now, since `other` is manual-reset and kept its signal through
    // the earlier wait. The lower index wins, so the result moves from 1 to 0.
    EXPECT_EQ(WaitForMultipleObjects(2, both, FALSE, 0), WAIT_OBJECT_0);
    EXPECT_TRUE(GetExitCodeThread(thread.get(), &code));
    EXPECT_EQ(code, 42u);
}

TEST(Thread, IdsAreDistinctAndReportedToTheCreator) {
    DWORD seen = 0;
    unsigned reported = 0;
    std::function<unsigned()>* body = new std::function<unsigned()>([&] {
        seen = GetCurrentThreadId();
        return 0u;
    });
    // `reported` is filled in by the creating call, while `seen` is written by the new thread and
    // may be read only after the wait below.
    Handle thread(reinterpret_cast<HANDLE>(_beginthreadex(nullptr, 0, zrtest::RunFunction, body, 0, &reported)));
    ASSERT_NE(thread.get(), nullptr);
    ASSERT_EQ(WaitForSingleObject(thread.get(), 10000), WAIT_OBJECT_0);
    EXPECT_EQ(seen, reported);
    EXPECT_NE(seen, GetCurrentThreadId());
    EXPECT_EQ(GetCurrentThreadId(), GetCurrentThreadId());
}

// Touches `Bytes` of stack on the calling thread; returns a value that depends on all of it.
template <unsigned Bytes>
unsigned TouchStack() {
    volatile unsigned char local[Bytes];
    // One write per 256 bytes reaches every page of the array. The stored value wraps at 256: for
    // 100 KB the 400 writes are 1 to 255, 0, then 1 to 144, which add up to 43080; for 16 KB they
    // are 1 to 64, which add up to 2080.
    for (unsigned i = 0; i < Bytes; i += 256) local[i] = static_cast<unsigned char>(1 + (i >> 8));
    unsigned total = 0;
    for (unsigned i = 0; i < Bytes; i += 256) total += local[i];
    return total;
}

TEST(Thread, DefaultStackHoldsAHundredKilobytesAndSmallStacksWork) {
    struct Case {
        unsigned stackSize;
        unsigned (*touch)();
    } cases[] = {{0, TouchStack<100 * 1024>}, {64 * 1024, TouchStack<16 * 1024>}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "stack size " << c.stackSize);
        std::atomic<unsigned> sum{0};
        auto* body = new std::function<unsigned()>([&sum, &c] {
            sum = c.touch();
            return 0u;
        });
        Handle thread(reinterpret_cast<HANDLE>(_beginthreadex(nullptr, c.stackSize, zrtest::RunFunction, body, 0, nullptr)));
        ASSERT_NE(thread.get(), nullptr);
        ASSERT_EQ(WaitForSingleObject(thread.get(), 10000), WAIT_OBJECT_0);
        EXPECT_NE(sum.load(), 0u);
    }
}

TEST(CriticalSection, IsRecursiveAndExcludesOtherThreads) {
    CRITICAL_SECTION section;
    InitializeCriticalSection(&section);
    auto otherCanEnter = [&] {
        Handle probe(zrtest::StartThread([&] {
            if (!TryEnterCriticalSection(&section)) return 0u;
            LeaveCriticalSection(&section);
            return 1u;
        }));
        WaitForSingleObject(probe.get(), 10000);
        // Starts at 2, which is neither answer of the probe, so a failed exit code query counts as
        // "cannot enter".
        DWORD code = 2;
        GetExitCodeThread(probe.get(), &code);
        return code == 1;
    };
    EnterCriticalSection(&section);
    EnterCriticalSection(&section);
    EXPECT_TRUE(TryEnterCriticalSection(&section)) << "the owner enters again";
    EXPECT_FALSE(otherCanEnter());
    // Three entries are outstanding here. These two leaves bring the count to one, which must
    // still shut other threads out; the third leave frees the section.
    LeaveCriticalSection(&section);
    LeaveCriticalSection(&section);
    EXPECT_FALSE(otherCanEnter()) << "still held once";
    LeaveCriticalSection(&section);
    EXPECT_TRUE(otherCanEnter());
    DeleteCriticalSection(&section);
}

TEST(CriticalSection, SerialisesIncrementsAcrossThreads) {
    CRITICAL_SECTION section;
    InitializeCriticalSection(&section);
    // Deliberately not atomic: only the section keeps two increments from overlapping, and a lost
    // one would leave the total below 4 * 10000.
    long counter = 0;
    HANDLE threads[4];
    for (HANDLE& thread : threads) {
        thread = zrtest::StartThread([&] {
            for (int i = 0; i < 10000; ++i) {
                EnterCriticalSection(&section);
                ++counter;
                LeaveCriticalSection(&section);
            }
            return 0u;
        });
        ASSERT_NE(thread, nullptr);
    }
    for (HANDLE thread : threads) {
        EXPECT_EQ(WaitForSingleObject(thread, 20000), WAIT_OBJECT_0);
        CloseHandle(thread);
    }
    EXPECT_EQ(counter, 40000);
    DeleteCriticalSection(&section);
}

}  // namespace
