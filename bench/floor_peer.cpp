// floor_peer: the floor under every figure. It does only what pacing needs and nothing else: for
// each of N downloads one plain HTTP/1.1 request on its own socket, then every 500 ms one socket
// read of up to 131072 bytes into the process's one buffer, the body's bytes written to the
// download's file, until the body (framed by its Content-Length) is whole. One thread, no
// library, no copies beyond the read and the write.
//   floor_peer --url http://127.0.0.1:P/path --count N --expect-bytes B --save-dir D
//              [--warmup U0] [--timeout-s T] [--rate R (ignored: the pacing is the 500 ms)]
// Prints one JSON object with the fields of multi_peer's (times from the moment a download's
// request is sent); problems are listed in its "errors" and make the exit code 1.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <queue>
#include <string>
#include <utility>
#include <vector>

#include "bench_clock.h"
#include "json_out.h"
#include "peer_options.h"

namespace {

using zrbench::NowNs;

constexpr std::size_t kBlock = 131072;
constexpr std::int64_t kWaitNs = 500'000'000;

struct Target {
  std::string host;
  int port = 80;
  std::string path;  // request target, query included
};

bool ParseUrl(const std::string& url, Target& t) {
  const std::string scheme = "http://";
  if (url.rfind(scheme, 0) != 0) return false;
  std::size_t slash = url.find('/', scheme.size());
  std::string authority = url.substr(scheme.size(), slash == std::string::npos ? std::string::npos
                                                                               : slash - scheme.size());
  t.path = slash == std::string::npos ? "/" : url.substr(slash);
  std::size_t colon = authority.rfind(':');
  t.host = authority.substr(0, colon);
  if (colon != std::string::npos) t.port = std::atoi(authority.c_str() + colon + 1);
  return !t.host.empty() && t.port > 0;
}

struct Download {
  int sock = -1;
  int file = -1;
  std::int64_t sentNs = 0;
  std::int64_t headNs = 0;
  std::int64_t doneNs = 0;
  std::string head;        // the answer's head, while it is incomplete
  bool headDone = false;
  long status = 0;
  long long length = -1;   // Content-Length
  std::uint64_t bytes = 0;  // body bytes written
  bool failed = false;
};

void CloseAll(Download& d) {
  if (d.sock >= 0) close(d.sock);
  if (d.file >= 0) close(d.file);
  d.sock = d.file = -1;
}

bool Start(Download& d, const Target& t, const std::string& path) {
  if (!path.empty()) {
    d.file = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (d.file < 0) return false;
  }
  d.sock = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (d.sock < 0) return false;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(t.port));
  if (inet_pton(AF_INET, t.host.c_str(), &addr.sin_addr) != 1) return false;
  if (connect(d.sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return false;
  timeval stall{30, 0};  // a server that stops sending fails the download, never hangs it
  setsockopt(d.sock, SOL_SOCKET, SO_RCVTIMEO, &stall, sizeof stall);
  const std::string request = "GET " + t.path + " HTTP/1.1\r\nHost: " + t.host + ":" +
                              std::to_string(t.port) + "\r\n\r\n";
  d.sentNs = NowNs();
  return send(d.sock, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size());
}

long long HeadNumber(const std::string& head, const char* name) {
  std::string lower;
  for (char c : head) lower += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  std::size_t at = lower.find(name);
  return at == std::string::npos ? -1 : std::atoll(head.c_str() + at + std::strlen(name));
}

bool WriteBody(Download& d, const char* data, std::size_t n) {
  if (d.length >= 0 && d.bytes + n > static_cast<std::uint64_t>(d.length)) return false;
  if (d.file >= 0 && n > 0 && write(d.file, data, n) != static_cast<ssize_t>(n)) return false;
  d.bytes += n;
  return true;
}

// One paced read of up to one block. Once the head is in, the read waits for the whole block
// (or the body's rest), as the library's reads do: a socket whose window has not yet filled
// holds less than a block after 500 ms. The first read takes what has come, head and all.
bool ReadOnce(Download& d, char* buffer) {
  std::size_t want = kBlock;
  if (d.headDone) want = static_cast<std::size_t>(std::min<long long>(kBlock, d.length - d.bytes));
  ssize_t got = recv(d.sock, buffer, want, d.headDone ? MSG_WAITALL : 0);
  if (got < 0) return errno == EINTR;
  if (got == 0) return false;  // closed before the body was whole
  std::size_t n = static_cast<std::size_t>(got);
  if (d.headDone) return WriteBody(d, buffer, n);
  d.head.append(buffer, n);
  std::size_t end = d.head.find("\r\n\r\n");
  if (end == std::string::npos) return d.head.size() < 65536;
  d.headDone = true;
  d.headNs = NowNs();
  std::sscanf(d.head.c_str(), "HTTP/%*d.%*d %ld", &d.status);
  d.length = HeadNumber(d.head.substr(0, end + 2), "\r\ncontent-length:");
  std::string rest = d.head.substr(end + 4);
  d.head.clear();
  d.head.shrink_to_fit();
  return d.status == 200 && d.length >= 0 && WriteBody(d, rest.data(), rest.size());
}

bool Whole(const Download& d) { return d.headDone && d.length >= 0 && d.bytes == static_cast<std::uint64_t>(d.length); }

void SleepUntil(std::int64_t ns) {
  timespec at{static_cast<time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000)};
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr) == EINTR) {
  }
}

// Runs every download to its end (or failure) or until the deadline: one read per download per
// 500 ms, the downloads due soonest first.
bool RunAll(std::vector<Download>& downloads, char* buffer, std::int64_t deadlineNs) {
  using Due = std::pair<std::int64_t, std::size_t>;
  std::priority_queue<Due, std::vector<Due>, std::greater<Due>> due;
  for (std::size_t i = 0; i < downloads.size(); ++i) {
    if (downloads[i].sock >= 0 && !downloads[i].failed) due.push({downloads[i].sentNs + kWaitNs, i});
  }
  while (!due.empty()) {
    const Due next = due.top();
    if (next.first > deadlineNs) return false;
    SleepUntil(next.first);
    due.pop();
    Download& d = downloads[next.second];
    if (!ReadOnce(d, buffer)) {
      d.failed = true;
      CloseAll(d);
      continue;
    }
    if (Whole(d)) {
      d.doneNs = NowNs();
      CloseAll(d);
      continue;
    }
    due.push({next.first + kWaitNs, next.second});
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const PeerRun run{PeerOptions(argc, argv)};
  const int count = run.count;
  Target target;
  if (argc % 2 != 1 || !ParseUrl(run.url, target) || count < 1) {
    std::fprintf(stderr, "usage: floor_peer --url http://HOST:PORT/PATH --count N [--expect-bytes B]"
                         " [--save-dir D] [--warmup U0] [--timeout-s T]\n");
    return 2;
  }
  std::vector<std::string> errors;
  const std::int64_t deadline = NowNs() + run.timeoutS * 1'000'000'000LL;
  std::vector<char> buffer(kBlock);  // the one read buffer, resident before the baseline
  std::memset(buffer.data(), 0, buffer.size());

  if (!run.warmup.empty()) {
    std::vector<Download> w(1);
    Target wt;
    bool ok = ParseUrl(run.warmup, wt) && Start(w[0], wt, "") && RunAll(w, buffer.data(), deadline) &&
              Whole(w[0]);
    if (!ok) errors.push_back("warm-up download failed");
    CloseAll(w[0]);
  }

  // The baseline before the downloads' own state, so that what each one holds is counted.
  const long baselineKib = zrbench::ResidentKib();
  std::vector<Download> downloads(count);
  const double cpuBefore = zrbench::ProcessCpuSeconds();
  const std::int64_t wallBefore = NowNs();
  int started = 0;
  for (int i = 0; i < count; ++i) {
    Target t = target;
    t.path = WithIndex(target.path, i);
    if (Start(downloads[i], t, run.SavePath(i))) {
      ++started;
    } else {
      downloads[i].failed = true;
      CloseAll(downloads[i]);
    }
  }
  if (started != count) errors.push_back(std::to_string(count - started) + " downloads not started");
  if (!RunAll(downloads, buffer.data(), deadline)) {
    errors.push_back("not every download completed within " + std::to_string(run.timeoutS) + " s");
  }
  const long peakKib = zrbench::PeakResidentKib();
  const double cpuDownloads = zrbench::ProcessCpuSeconds() - cpuBefore;
  const double wallSeconds = (NowNs() - wallBefore) / 1e9;

  std::vector<double> headersS, completeS, bytes;
  int failures = 0;
  for (Download& d : downloads) {
    headersS.push_back(d.headNs ? (d.headNs - d.sentNs) / 1e9 : -1);
    completeS.push_back(d.doneNs ? (d.doneNs - d.sentNs) / 1e9 : -1);
    bytes.push_back(static_cast<double>(d.bytes));
    const bool ok = d.doneNs != 0 && !d.failed && run.HasExpectedLength(d.bytes);
    failures += ok ? 0 : 1;
    CloseAll(d);
  }
  if (failures != 0) errors.push_back(std::to_string(failures) + " downloads failed or lost bytes");

  zrbench::JsonObject out;
  out.String("mode", "floor_peer");
  out.Number("count", count);
  out.Number("expect_bytes", static_cast<double>(run.expectBytes));
  out.Number("baseline_rss_kib", baselineKib);
  out.Number("peak_rss_kib", peakKib);
  out.Number("cpu_downloads_s", cpuDownloads);
  out.Number("wall_s", wallSeconds);
  out.Numbers("headers_s", headersS);
  out.Numbers("complete_s", completeS);
  out.Numbers("bytes", bytes);
  out.Strings("errors", errors);
  out.Print();
  return errors.empty() ? 0 : 1;
}
