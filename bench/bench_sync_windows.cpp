/*
 * Builds the monitor on a critical section with a condition variable, and the thread on
 * _beginthreadex. Update changes data and wakes waiters under the same lock that WaitFor holds
 * while it tests ready().
 */
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <chrono>
#include <process.h>

#include "bench_sync.h"

namespace zrbench {

struct Monitor::State {
  CRITICAL_SECTION lock;
  CONDITION_VARIABLE cv;
  State() {
    InitializeCriticalSection(&lock);
    InitializeConditionVariable(&cv);
  }
  ~State() { DeleteCriticalSection(&lock); }
};

Monitor::Monitor() : m_state(std::make_unique<State>()) {}
Monitor::~Monitor() = default;

bool Monitor::WaitFor(const std::function<bool()>& ready, long timeoutMs) {
  // Fixed once, so repeated wake-ups cannot stretch the total wait.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  EnterCriticalSection(&m_state->lock);
  bool done = ready();
  while (!done) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    deadline - std::chrono::steady_clock::now())
                    .count();
    if (left <= 0) break;
    // Releases the lock while asleep and holds it again on return. The result can be ignored
    // because ready() and the time left are checked afterwards either way.
    SleepConditionVariableCS(&m_state->cv, &m_state->lock, static_cast<DWORD>(left));
    done = ready();
  }
  LeaveCriticalSection(&m_state->lock);
  return done;
}

// Wakes under the lock: a waiter that then destroys the monitor cannot race the wake-up.
void Monitor::Update(const std::function<void()>& change) {
  EnterCriticalSection(&m_state->lock);
  change();
  WakeAllConditionVariable(&m_state->cv);
  LeaveCriticalSection(&m_state->lock);
}

struct Thread::State {
  std::function<void()> body;
  HANDLE handle = nullptr;
  static unsigned __stdcall Run(void* self) {
    static_cast<State*>(self)->body();
    return 0;
  }
};

Thread::Thread(std::function<void()> body) : m_state(std::make_unique<State>()) {
  // The body must be in place before the thread is created, as Run may call it at once. Run gets
  // the heap address of State, which stays valid until the destructor has waited for the thread.
  m_state->body = std::move(body);
  m_state->handle = reinterpret_cast<HANDLE>(
      _beginthreadex(nullptr, 0, &State::Run, m_state.get(), 0, nullptr));
}

Thread::~Thread() {
  // A null handle means that no thread was created, so there is nothing to wait for or close.
  if (m_state->handle == nullptr) return;
  WaitForSingleObject(m_state->handle, INFINITE);
  CloseHandle(m_state->handle);
}

bool Thread::Started() const { return m_state->handle != nullptr; }

}  // namespace zrbench
