// GoogleTest's customisation hook, used by the Windows build only. mingw-w64's win32 thread
// model has no std::mutex or std::condition_variable, which GoogleTest's Notification needs;
// everything else in GoogleTest uses its own Win32 primitives there. Notification serves only
// GoogleTest's own thread helper, so a flag that the waiter polls is enough.
#ifndef ZR_GTEST_CUSTOM_PORT_H
#define ZR_GTEST_CUSTOM_PORT_H

#include <atomic>

#define GTEST_HAS_NOTIFICATION_ 1

namespace testing {
namespace internal {

class Notification {
public:
    Notification() = default;
    Notification(const Notification&) = delete;
    Notification& operator=(const Notification&) = delete;

    void Notify() { m_notified.store(true, std::memory_order_release); }
    void WaitForNotification() {
        while (!m_notified.load(std::memory_order_acquire)) {
        }
    }

private:
    std::atomic<bool> m_notified{false};
};

}  // namespace internal
}  // namespace testing

#endif  // ZR_GTEST_CUSTOM_PORT_H
