/*
 * Implements the loopback socket calls on POSIX descriptors, folding system failures into
 * kNoSocket, false or -1.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "bench_socket.h"

namespace zrbench {

Socket ListenLoopback(int& port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return kNoSocket;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  // The port in addr is still 0, so bind lets the kernel pick a free one; getsockname then writes
  // the chosen port back into addr.
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd, 256) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    close(fd);
    return kNoSocket;
  }
  port = ntohs(addr.sin_port);
  return fd;
}

bool WaitReadable(Socket s, int ms) {
  pollfd p{static_cast<int>(s), POLLIN, 0};
  // A timeout (0) and a poll error (-1) both read as not ready.
  return poll(&p, 1, ms) > 0;
}

Socket AcceptConnection(Socket listening) {
  int fd = accept4(static_cast<int>(listening), nullptr, nullptr, SOCK_CLOEXEC);
  return fd < 0 ? kNoSocket : fd;
}

long Receive(Socket s, char* buffer, std::size_t size) {
  return static_cast<long>(recv(static_cast<int>(s), buffer, size, 0));
}

void SendAll(Socket s, const char* data, std::size_t size) {
  while (size > 0) {
    // MSG_NOSIGNAL turns a write to a closed peer into an error return; otherwise SIGPIPE could
    // end the process.
    ssize_t n = send(static_cast<int>(s), data, size, MSG_NOSIGNAL);
    if (n <= 0) return;
    // send may take only part: after 60 of 100 bytes, the next round sends the other 40.
    data += n;
    size -= static_cast<std::size_t>(n);
  }
}

void CloseSocket(Socket s) {
  if (s != kNoSocket) close(static_cast<int>(s));
}

}  // namespace zrbench
