// An overrunning worker is abandoned, not killed: once Stop has returned, the worker runs no more
// code of its object, and when the abandonable call it was in returns, it unwinds.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>

#include "test_worker.h"

namespace {

// Everything the abandoned worker may still touch lives here, outside the destroyed object.
struct Shared {
    TestEvent inside;
    TestEvent release;
    std::atomic<bool> ranAfterCall{false};
    std::atomic<bool> unwound{false};
};

struct UnwindProbe {
    std::shared_ptr<Shared> shared;
    ~UnwindProbe() { shared->unwound = true; }
};

TEST(ThreadAbandon, NoCodeOfTheObjectRunsAfterStopReturned) {
    auto shared = std::make_shared<Shared>();
    auto worker = std::make_unique<TestWorker>(
        [shared](TestWorker& self) -> DWORD {
            UnwindProbe probe{shared};
            self.CallAbandonable([&] {
                shared->inside.Set();
                shared->release.Wait(INFINITE);
            });
            shared->ranAfterCall = true;
            self.WaitForStop(0);  // would touch the destroyed object
            return 0;
        },
        200);
    ASSERT_TRUE(worker->Start());
    ASSERT_TRUE(shared->inside.Wait(5000));

    auto start = std::chrono::steady_clock::now();
    worker.reset();  // Stop(200), then the object is gone
    auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
                    std::chrono::steady_clock::now() - start).count();
    EXPECT_LT(took, 2500);

    shared->release.Set();
    for (int i = 0; i < 500 && !shared->unwound; ++i) Sleep(10);
    EXPECT_TRUE(shared->unwound.load()) << "the abandoned worker unwinds its frames";
    EXPECT_FALSE(shared->ranAfterCall.load()) << "no code after the application call runs";
}

TEST(ThreadAbandon, WorkerThatReturnsFromApplicationCodeInTimeIsNotAbandoned) {
    auto shared = std::make_shared<Shared>();
    TestWorker worker([shared](TestWorker& self) -> DWORD {
        self.CallAbandonable([&] { shared->inside.Set(); });
        shared->ranAfterCall = true;
        while (!self.WaitForStop(INFINITE)) {
        }
        return 0;
    });
    ASSERT_TRUE(worker.Start());
    ASSERT_TRUE(shared->inside.Wait(5000));
    worker.Stop(3000);
    EXPECT_TRUE(shared->ranAfterCall.load());
}

}  // namespace
