// The driver's own threads and waiting, the same on both builds: a monitor (a lock with one
// condition) and a joinable thread. Each build has its implementation file.
#pragma once

#include <functional>
#include <memory>

namespace zrbench {

class Monitor {
 public:
  Monitor();
  ~Monitor();
  Monitor(const Monitor&) = delete;
  Monitor& operator=(const Monitor&) = delete;

  // Waits up to `timeoutMs` for `ready()` to hold, evaluated under the lock.
  bool WaitFor(const std::function<bool()>& ready, long timeoutMs);
  // Runs `change` under the lock, then wakes every waiter.
  void Update(const std::function<void()>& change);

 private:
  struct State;
  std::unique_ptr<State> m_state;
};

class Thread {
 public:
  explicit Thread(std::function<void()> body);
  ~Thread();  // joins
  Thread(const Thread&) = delete;
  Thread& operator=(const Thread&) = delete;
  bool Started() const;

 private:
  struct State;
  std::unique_ptr<State> m_state;
};

}  // namespace zrbench
