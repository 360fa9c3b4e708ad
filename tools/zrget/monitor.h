// A lock with a condition, for the sink's worker threads and the main thread that waits for
// their reports. One implementation file per platform (monitor_posix.cpp, monitor_windows.cpp).
#pragma once

#include <memory>

namespace zrget {

class Monitor {
public:
    class [[nodiscard]] Guard {
    public:
        explicit Guard(Monitor& monitor) : m_monitor(monitor) { m_monitor.Enter(); }
        ~Guard() { m_monitor.Leave(); }
        Guard(const Guard&) = delete;
        Guard& operator=(const Guard&) = delete;

    private:
        Monitor& m_monitor;
    };

    Monitor();
    ~Monitor();
    Monitor(const Monitor&) = delete;
    Monitor& operator=(const Monitor&) = delete;

    // Leaves the lock while waiting, for at most ms milliseconds or until notified (or a
    // spurious wake); the caller holds the lock through a Guard.
    void WaitFor(const Guard& held, unsigned ms);
    void NotifyAll();

private:
    void Enter();
    void Leave();

    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

}  // namespace zrget
