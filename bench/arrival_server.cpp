/*
 * Runs a one-thread loopback server that stamps each request once its header end has been read.
 * Serve accepts connections and HandleConnection files the time by index through m_monitor, which
 * also wakes a caller blocked in WaitArrival.
 */
#include "arrival_server.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "bench_clock.h"

namespace zrbench {

namespace {

int IndexOf(const std::string& request) {
  const char* key = "GET /lat?i=";
  if (request.rfind(key, 0) != 0) return -1;
  // atoi stops at the blank after the number: "GET /lat?i=42 HTTP/1.1" gives 42.
  return std::atoi(request.c_str() + std::strlen(key));
}

}  // namespace

ArrivalServer::~ArrivalServer() {
  m_stop.store(true);
  // The join must come before the close, since Serve still polls m_listen until it sees m_stop.
  m_thread.reset();  // joins
  CloseSocket(m_listen);
}

int ArrivalServer::Start() {
  int port = 0;
  m_listen = ListenLoopback(port);
  if (m_listen == kNoSocket) return 0;
  m_thread = std::make_unique<Thread>([this] { Serve(); });
  return m_thread->Started() ? port : 0;
}

std::int64_t ArrivalServer::WaitArrival(int index, long timeoutMs) {
  std::int64_t arrived = -1;
  m_monitor.WaitFor(
      [&] {
        auto it = m_arrivals.find(index);
        if (it != m_arrivals.end()) arrived = it->second;
        // Stays false while the index is absent, so a timeout leaves arrived at -1.
        return arrived >= 0;
      },
      timeoutMs);
  return arrived;
}

// One connection at a time: the client under test sends one request per connection here.
void ArrivalServer::Serve() {
  while (!m_stop.load()) {
    // The 100 ms slice lets an idle loop notice m_stop.
    if (!WaitReadable(m_listen, 100)) continue;
    Socket s = AcceptConnection(m_listen);
    if (s == kNoSocket) continue;
    HandleConnection(s);
    CloseSocket(s);
  }
}

void ArrivalServer::HandleConnection(Socket s) {
  std::string request;
  char buf[4096];
  while (request.find("\r\n\r\n") == std::string::npos) {
    if (!WaitReadable(s, 2000)) return;
    long n = Receive(s, buf, sizeof buf);
    if (n <= 0) return;
    request.append(buf, static_cast<size_t>(n));
  }
  // Taken before the lock, so waiting for the monitor does not add to the arrival time.
  const std::int64_t arrived = NowNs();
  m_monitor.Update([&] { m_arrivals[IndexOf(request)] = arrived; });
  static const char kAnswer[] =
      "HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
  SendAll(s, kAnswer, sizeof kAnswer - 1);
}

}  // namespace zrbench
