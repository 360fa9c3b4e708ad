// Latencies of the host's operations, seen from the application's thread.
#include <ZRInternet.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "arrival_server.h"
#include "bench_clock.h"
#include "bench_modes.h"
#include "bench_sync.h"
#include "json_out.h"
#include "recording_sink.h"

namespace zrbench {

namespace {

using std::chrono::milliseconds;

struct Results {
  std::vector<double> threadStartUs, startReturnUs, startToRequestUs, removeIdleUs,
      removeTransferUs;
  std::vector<double> pauseToLastBlockMs, blocksAfterPause;
  std::vector<std::string> errors;
};

// A set of downloads of one large body into sinks without save files.
struct Transfers {
  std::vector<std::wstring> urls;
  std::vector<std::unique_ptr<RecordingSink>> sinks;
};

bool StartTransfers(IZRInternet* host, const std::string& url, const char* key, int count,
                    Transfers& t) {
  for (int i = 0; i < count; ++i) {
    t.urls.push_back(Widen(WithQuery(url, key, i)));
    t.sinks.push_back(std::make_unique<RecordingSink>(nullptr));
    if (!host->StartWithNotify(t.urls.back().c_str(), t.sinks.back().get(), nullptr, 0, 0,
                               nullptr)) {
      return false;
    }
  }
  return true;
}

// True once every transfer has delivered at least one block, polled for up to `timeout`.
bool AwaitFirstBlocks(const Transfers& t, milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (const auto& sink : t.sinks) {
    while (sink->m_blocks.load() == 0) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(milliseconds(5));
    }
  }
  return true;
}

// A bare thread start: from creating a thread to seeing it run its first line, the floor under
// a start that returns once its worker runs. Negative if the thread did not start.
double BareThreadStartUs() {
  Monitor monitor;
  bool running = false;
  std::int64_t t0 = NowNs();
  Thread thread([&] { monitor.Update([&] { running = true; }); });
  bool seen = thread.Started() && monitor.WaitFor([&] { return running; }, 10000);
  std::int64_t t1 = NowNs();
  return seen ? (t1 - t0) / 1e3 : -1.0;
}

// Start, arrival of the request at our own server, then removal before the body is read. Each
// start follows a bare thread start, so that both see the same load on the machine.
void MeasureStarts(IZRInternet* host, int starts, Results& r) {
  ArrivalServer server;
  int port = server.Start();
  if (port == 0) {
    r.errors.push_back("arrival server could not listen");
    return;
  }
  const std::string base = "http://127.0.0.1:" + std::to_string(port) + "/lat";
  // Iteration -1 warms up the library's lasting state and is not recorded.
  for (int i = -1; i < starts; ++i) {
    const int index = i < 0 ? 999999 : i;
    const double threadUs = BareThreadStartUs();
    if (threadUs < 0) {
      r.errors.push_back("a bare thread did not start");
      return;
    }
    std::wstring url = Widen(WithQuery(base, "i", index));
    RecordingSink sink(nullptr);
    std::int64_t t0 = NowNs();
    bool ok = host->StartWithNotify(url.c_str(), &sink, nullptr, 0, 0, nullptr);
    std::int64_t t1 = NowNs();
    std::int64_t arrived = ok ? server.WaitArrival(index, 10000) : -1;
    std::int64_t t2 = NowNs();
    host->RemoveByUrl(url.c_str());
    std::int64_t t3 = NowNs();
    if (!ok || arrived < 0) {
      r.errors.push_back(ok ? "a request never reached the server" : "a start was refused");
      return;
    }
    if (i < 0) continue;
    r.threadStartUs.push_back(threadUs);
    r.startReturnUs.push_back((t1 - t0) / 1e3);
    r.startToRequestUs.push_back((arrived - t0) / 1e3);
    r.removeIdleUs.push_back((t3 - t2) / 1e3);
  }
}

// Removals of downloads that are delivering blocks, at random phases of their pacing.
void MeasureRemovals(IZRInternet* host, const std::string& bigUrl, int count, Results& r) {
  Transfers t;
  bool started = StartTransfers(host, bigUrl, "r", count, t);
  if (!started || !AwaitFirstBlocks(t, milliseconds(20000))) {
    r.errors.push_back("removal transfers did not get going");
  }
  std::mt19937 rng(7);
  std::uniform_int_distribution<int> gapUs(0, 25000);
  for (const std::wstring& url : t.urls) {
    std::this_thread::sleep_for(std::chrono::microseconds(gapUs(rng)));
    std::int64_t t0 = NowNs();
    host->RemoveByUrl(url.c_str());
    r.removeTransferUs.push_back((NowNs() - t0) / 1e3);
  }
}

// Pauses at random phases; how long after the pause the last block still arrives.
void MeasurePauses(IZRInternet* host, const std::string& bigUrl, int count, Results& r) {
  Transfers t;
  bool started = StartTransfers(host, bigUrl, "p", count, t);
  if (!started || !AwaitFirstBlocks(t, milliseconds(20000))) {
    r.errors.push_back("pause transfers did not get going");
  }
  std::mt19937 rng(11);
  std::uniform_int_distribution<int> phaseMs(0, 500);
  std::vector<std::pair<std::int64_t, int>> plan;  // (pause time, transfer)
  const std::int64_t base = NowNs() + 20'000'000;
  for (int i = 0; i < count; ++i) plan.emplace_back(base + (i * 23LL + phaseMs(rng)) * 1'000'000, i);
  std::sort(plan.begin(), plan.end());
  for (auto [at, i] : plan) {
    while (NowNs() < at) std::this_thread::sleep_for(std::chrono::microseconds(200));
    t.sinks[i]->MarkPause(NowNs());
    host->PauseByUrl(t.urls[i].c_str());
  }
  // Held downloads must stay quiet: watch well past one pacing interval and one read.
  std::this_thread::sleep_for(milliseconds(1500));
  for (int i = 0; i < count; ++i) {
    const RecordingSink& s = *t.sinks[i];
    if (s.m_completeNs.load() != 0) r.errors.push_back("a paused transfer completed");
    std::int64_t after = std::max<std::int64_t>(0, s.m_lastBlockNs.load() - s.m_pauseNs.load());
    r.pauseToLastBlockMs.push_back(after / 1e6);
    r.blocksAfterPause.push_back(s.m_blocksAfterPause.load());
    host->RemoveByUrl(t.urls[i].c_str());
  }
}

}  // namespace

int RunLatencies(const Options& options) {
  const std::string bigUrl = OptionString(options, "big-url");
  if (bigUrl.empty()) {
    std::fprintf(stderr, "zrbench latency: --big-url is needed\n");
    return 2;
  }
  IZRInternet* host = ZRInternet_GetInterface();
  Results r;
  MeasureStarts(host, static_cast<int>(OptionLong(options, "starts", 200)), r);
  MeasureRemovals(host, bigUrl, static_cast<int>(OptionLong(options, "removals", 100)), r);
  MeasurePauses(host, bigUrl, static_cast<int>(OptionLong(options, "pauses", 20)), r);

  JsonObject out;
  out.String("mode", "latency");
  out.Numbers("thread_start_us", r.threadStartUs);
  out.Numbers("start_return_us", r.startReturnUs);
  out.Numbers("start_to_request_us", r.startToRequestUs);
  out.Numbers("remove_idle_us", r.removeIdleUs);
  out.Numbers("remove_transfer_us", r.removeTransferUs);
  out.Numbers("pause_to_last_block_ms", r.pauseToLastBlockMs);
  out.Numbers("blocks_after_pause", r.blocksAfterPause);
  out.Strings("errors", r.errors);
  out.Print();
  return r.errors.empty() ? 0 : 1;
}

}  // namespace zrbench
