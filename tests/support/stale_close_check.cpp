// Linked into the POSIX test programs that run the library on the platform layer: fails every
// test during which a kernel or internet handle that named no live object was closed. Here such
// a close only fails; on Windows the value may have been handed out again, and the close ends
// another object's handle (a fault that shows once in many runs, far from its cause).
#include <gtest/gtest.h>

#include "zr_platform.h"

namespace zrinet {
// The internet client's count; absent from programs that link a stand-in for the client.
__attribute__((weak)) DWORD StaleHandleCloses();
}  // namespace zrinet

namespace {

DWORD InternetStaleCloses() { return zrinet::StaleHandleCloses != nullptr ? zrinet::StaleHandleCloses() : 0; }

class StaleCloseCheck : public testing::EmptyTestEventListener {
    void OnTestStart(const testing::TestInfo&) override {
        m_kernel = ZRPlatformStaleHandleCloses();
        m_internet = InternetStaleCloses();
    }
    // Runs while the test is still the current one, so the failure is the test's.
    void OnTestEnd(const testing::TestInfo&) override {
        const DWORD kernel = ZRPlatformStaleHandleCloses() - m_kernel;
        const DWORD internet = InternetStaleCloses() - m_internet;
        EXPECT_EQ(kernel, 0u) << "CloseHandle of a handle that was already closed or never made";
        EXPECT_EQ(internet, 0u) << "InternetCloseHandle of a handle that was already closed or never made";
    }

    DWORD m_kernel = 0;
    DWORD m_internet = 0;
};

const bool g_installed = [] {
    testing::UnitTest::GetInstance()->listeners().Append(new StaleCloseCheck);
    return true;
}();

}  // namespace
