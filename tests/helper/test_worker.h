// A CZRThreadBase whose body is given by the test.
#pragma once

#include <functional>

#include "helper/zr_thread_base.h"

class TestWorker : public ZRHelper::CZRThreadBase {
public:
    explicit TestWorker(std::function<DWORD(TestWorker&)> body, DWORD stopTimeout = 3000)
        : m_body(std::move(body)), m_stopTimeout(stopTimeout) {}
    // The body uses this object, so the worker is stopped before the members go.
    ~TestWorker() override { Stop(m_stopTimeout); }

    using CZRThreadBase::WaitForEventOrStop;
    using CZRThreadBase::WaitForStop;
    HANDLE StopEvent() const { return m_hStopEvent.get(); }
    HANDLE ExitedEvent() const { return m_hExitedEvent.get(); }
    HANDLE ThreadHandle() const { return m_hThread.get(); }
    // Called on the stopping thread when the worker is abandoned, with where it was left.
    std::function<void(bool inApplication)> onAbandoned;

protected:
    DWORD Run() override { return m_body(*this); }
    void OnAbandoned(bool inApplication) noexcept override {
        if (onAbandoned) onAbandoned(inApplication);
    }

private:
    std::function<DWORD(TestWorker&)> m_body;
    DWORD m_stopTimeout;
};

// A manual-reset event owned by the test.
class TestEvent {
public:
    explicit TestEvent(bool manual = true) : m_h(CreateEventW(nullptr, manual, FALSE, nullptr)) {}
    HANDLE get() const { return m_h.get(); }
    void Set() const { SetEvent(m_h.get()); }
    bool IsSet() const { return WaitForSingleObject(m_h.get(), 0) == WAIT_OBJECT_0; }
    bool Wait(DWORD ms) const { return WaitForSingleObject(m_h.get(), ms) == WAIT_OBJECT_0; }

private:
    ZRHelper::CUniqueEvent m_h;
};
