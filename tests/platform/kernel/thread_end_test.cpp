// A thread's end as its waiters see it: on this platform layer its message windows are gone by
// the time its handle is signalled (user32's part of the thread end runs first).

#include <gtest/gtest.h>

#include "test_threads.h"

namespace {

using zrtest::Handle;

TEST(Thread, ItsWindowsAreGoneWhenItsHandleIsSignalled) {
    for (int round = 0; round < 20; ++round) {
        HWND window = nullptr;
        Handle thread(zrtest::StartThread([&] {
            window = CreateWindowExW(0, L"STATIC", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
            return 0u;
        }));
        ASSERT_NE(thread.get(), nullptr);
        ASSERT_EQ(WaitForSingleObject(thread.get(), 10000), WAIT_OBJECT_0);
        ASSERT_NE(window, nullptr);
        EXPECT_FALSE(IsWindow(window)) << "round " << round;
    }
}

}  // namespace
