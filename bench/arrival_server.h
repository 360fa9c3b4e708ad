// A minimal loopback HTTP server that notes, on the driver's own clock, when each request has
// arrived completely. Requests are GET /lat?i=<index>; each gets an empty 200 answer and the
// connection is closed.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>

#include "bench_socket.h"
#include "bench_sync.h"

namespace zrbench {

class ArrivalServer {
 public:
  ArrivalServer() = default;
  ~ArrivalServer();
  ArrivalServer(const ArrivalServer&) = delete;
  ArrivalServer& operator=(const ArrivalServer&) = delete;

  // Listens on 127.0.0.1 at a free port; returns the port, 0 on failure.
  int Start();
  // Arrival time (steady ns) of request `index`, or -1 when it does not come within `timeoutMs`.
  std::int64_t WaitArrival(int index, long timeoutMs);

 private:
  void Serve();
  void HandleConnection(Socket s);

  Socket m_listen = kNoSocket;  // owned; closed by the destructor after the thread has ended
  std::atomic<bool> m_stop{false};
  std::unique_ptr<Thread> m_thread;
  Monitor m_monitor;
  std::map<int, std::int64_t> m_arrivals;  // guarded by m_monitor
};

}  // namespace zrbench
