/*
 * Implements the loopback socket calls on Winsock. ListenLoopback starts the library, so it has to
 * succeed before the other calls are of use; handles travel as Socket numbers and Native turns
 * them back.
 */
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <winsock2.h>

#include "bench_socket.h"

namespace zrbench {

namespace {

// Winsock stays started for the life of the process.
bool StartWinsock() {
  // A function-local static runs its initialiser once, even with several threads calling; a failed
  // start is remembered and not tried again.
  static const bool started = [] {
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  return started;
}

SOCKET Native(Socket s) { return static_cast<SOCKET>(s); }

}  // namespace

Socket ListenLoopback(int& port) {
  if (!StartWinsock()) return kNoSocket;
  SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (s == INVALID_SOCKET) return kNoSocket;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int len = sizeof addr;
  // Port 0 in addr asks for a free port, which getsockname reads back for the caller.
  if (bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(s, 256) != 0 ||
      getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    closesocket(s);
    return kNoSocket;
  }
  port = ntohs(addr.sin_port);
  return static_cast<Socket>(s);
}

bool WaitReadable(Socket s, int ms) {
  fd_set readable;
  FD_ZERO(&readable);
  FD_SET(Native(s), &readable);
  // select wants seconds and microseconds apart: 2500 ms becomes 2 s and 500,000 us.
  timeval tv{ms / 1000, (ms % 1000) * 1000};
  // Winsock ignores the first argument, so 0 will do; a timeout and an error both give false.
  return select(0, &readable, nullptr, nullptr, &tv) > 0;
}

Socket AcceptConnection(Socket listening) {
  SOCKET s = accept(Native(listening), nullptr, nullptr);
  return s == INVALID_SOCKET ? kNoSocket : static_cast<Socket>(s);
}

long Receive(Socket s, char* buffer, std::size_t size) {
  int n = recv(Native(s), buffer, static_cast<int>(size), 0);
  return n == SOCKET_ERROR ? -1 : n;
}

void SendAll(Socket s, const char* data, std::size_t size) {
  while (size > 0) {
    // send may accept fewer bytes than asked, so the loop advances by n until nothing is left.
    int n = send(Native(s), data, static_cast<int>(size), 0);
    if (n <= 0) return;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
}

void CloseSocket(Socket s) {
  if (s != kNoSocket) closesocket(Native(s));
}

}  // namespace zrbench
