#include "arrival_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "bench_clock.h"

namespace zrbench {

namespace {

// Waits up to `ms` for `fd` to become readable.
bool Readable(int fd, int ms) {
  pollfd p{fd, POLLIN, 0};
  return poll(&p, 1, ms) > 0;
}

int IndexOf(const std::string& request) {
  const char* key = "GET /lat?i=";
  if (request.rfind(key, 0) != 0) return -1;
  return std::atoi(request.c_str() + std::strlen(key));
}

}  // namespace

ArrivalServer::~ArrivalServer() {
  m_stop.store(true);
  if (m_thread.joinable()) m_thread.join();
  if (m_listenFd >= 0) close(m_listenFd);
}

int ArrivalServer::Start() {
  m_listenFd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (m_listenFd < 0) return 0;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  socklen_t len = sizeof addr;
  if (bind(m_listenFd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      listen(m_listenFd, 256) != 0 ||
      getsockname(m_listenFd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    return 0;
  }
  m_thread = std::thread([this] { Serve(); });
  return ntohs(addr.sin_port);
}

std::int64_t ArrivalServer::WaitArrival(int index, std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(m_mutex);
  if (!m_cv.wait_for(lock, timeout, [&] { return m_arrivals.count(index) != 0; })) return -1;
  return m_arrivals[index];
}

// One connection at a time: the client under test sends one request per connection here.
void ArrivalServer::Serve() {
  while (!m_stop.load()) {
    if (!Readable(m_listenFd, 100)) continue;
    int fd = accept4(m_listenFd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    HandleConnection(fd);
    close(fd);
  }
}

void ArrivalServer::HandleConnection(int fd) {
  std::string request;
  char buf[4096];
  while (request.find("\r\n\r\n") == std::string::npos) {
    if (!Readable(fd, 2000)) return;
    ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return;
    request.append(buf, static_cast<size_t>(n));
  }
  std::int64_t arrived = NowNs();
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_arrivals[IndexOf(request)] = arrived;
  }
  m_cv.notify_all();
  static const char kAnswer[] =
      "HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
  (void)send(fd, kAnswer, sizeof kAnswer - 1, MSG_NOSIGNAL);
}

}  // namespace zrbench
