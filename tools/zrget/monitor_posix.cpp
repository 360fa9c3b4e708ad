/*
 * Implements the lock and its timed wait with a standard mutex and condition variable.
 */
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "monitor.h"

namespace zrget {

struct Monitor::Impl {
    std::mutex mutex;
    std::condition_variable condition;
};

Monitor::Monitor() : m_impl(std::make_unique<Impl>()) {}
Monitor::~Monitor() = default;

void Monitor::Enter() { m_impl->mutex.lock(); }
void Monitor::Leave() { m_impl->mutex.unlock(); }

void Monitor::WaitFor(const Guard&, unsigned ms) {
    // Adopts the mutex the Guard locked already; locking it again on this thread would be
    // undefined behaviour.
    std::unique_lock<std::mutex> lock(m_impl->mutex, std::adopt_lock);
    m_impl->condition.wait_for(lock, std::chrono::milliseconds(ms));
    lock.release();  // the Guard still owns the lock
}

void Monitor::NotifyAll() { m_impl->condition.notify_all(); }

}  // namespace zrget
