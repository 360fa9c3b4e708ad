// A minimal loopback HTTP server that notes, on the driver's own clock, when each request has
// arrived completely. Requests are GET /lat?i=<index>; each gets an empty 200 answer and the
// connection is closed.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <thread>

namespace zrbench {

class ArrivalServer {
 public:
  ArrivalServer() = default;
  ~ArrivalServer();
  ArrivalServer(const ArrivalServer&) = delete;
  ArrivalServer& operator=(const ArrivalServer&) = delete;

  // Listens on 127.0.0.1 at a free port; returns the port, 0 on failure.
  int Start();
  // Arrival time (steady ns) of request `index`, or -1 when it does not come within `timeout`.
  std::int64_t WaitArrival(int index, std::chrono::milliseconds timeout);

 private:
  void Serve();
  void HandleConnection(int fd);

  int m_listenFd = -1;  // owned; closed by the destructor after the thread has ended
  std::atomic<bool> m_stop{false};
  std::thread m_thread;
  std::mutex m_mutex;
  std::condition_variable m_cv;
  std::map<int, std::int64_t> m_arrivals;  // guarded by m_mutex
};

}  // namespace zrbench
