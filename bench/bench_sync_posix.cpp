/*
 * Builds the monitor on a mutex with a condition variable and the thread wrapper on std::thread,
 * both hidden behind a heap-held State.
 */
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "bench_sync.h"

namespace zrbench {

struct Monitor::State {
  std::mutex mutex;
  std::condition_variable cv;
};

Monitor::Monitor() : m_state(std::make_unique<State>()) {}
// Defined here because unique_ptr needs the complete State to delete it.
Monitor::~Monitor() = default;

bool Monitor::WaitFor(const std::function<bool()>& ready, long timeoutMs) {
  std::unique_lock<std::mutex> lock(m_state->mutex);
  // Tests ready() before sleeping and after each wake, so an earlier Update or a spurious wake-up
  // is handled; on timeout the result is a last ready().
  return m_state->cv.wait_for(lock, std::chrono::milliseconds(timeoutMs), ready);
}

// Wakes under the lock: a waiter that then destroys the monitor cannot race the wake-up.
void Monitor::Update(const std::function<void()>& change) {
  std::lock_guard<std::mutex> lock(m_state->mutex);
  change();
  m_state->cv.notify_all();
}

struct Thread::State {
  std::thread thread;
};

Thread::Thread(std::function<void()> body) : m_state(std::make_unique<State>()) {
  m_state->thread = std::thread(std::move(body));
}

Thread::~Thread() {
  if (m_state->thread.joinable()) m_state->thread.join();
}

bool Thread::Started() const { return m_state->thread.joinable(); }

}  // namespace zrbench
