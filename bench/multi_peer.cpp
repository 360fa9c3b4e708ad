// multi_peer: what an application would write instead of the library: N transfers in one
// process on one libcurl multi handle, each held to a receive rate with
// CURLOPT_MAX_RECV_SPEED_LARGE, each written to its own file.
//   multi_peer --url U --count N --expect-bytes B --save-dir D [--rate 262144]
//              [--warmup U0] [--timeout-s T]
// Prints one JSON object with the same fields as `zrbench download` (times from the moment a
// transfer is added, process CPU and resident set around the transfers); problems are listed in
// its "errors" and make the exit code 1.
#include <curl/curl.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench_clock.h"
#include "json_out.h"
#include "peer_options.h"

namespace {

using zrbench::NowNs;

struct EasyDeleter {
  void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct MultiDeleter {
  void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
};
struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

// State of one transfer, written by OnBody and RunUntilDone. Once Prepare has run, libcurl holds
// this object's address, so it must not move. A timestamp of 0 means not yet. easy is declared
// after file and so destroyed first, while the file is still open.
struct Transfer {
  std::string url;
  std::string path;  // empty: the body is counted, not kept
  std::unique_ptr<std::FILE, FileCloser> file;
  std::unique_ptr<CURL, EasyDeleter> easy;
  std::int64_t addedNs = 0;
  std::int64_t firstByteNs = 0;
  std::int64_t doneNs = 0;
  std::uint64_t bytes = 0;
  CURLcode result = CURLE_OK;
  long status = 0;
  bool writeFailed = false;
};

// libcurl's write callback, called for each piece of body. Returning any count other than n makes
// libcurl abort the transfer.
size_t OnBody(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t n = size * count;
  // Only the first piece sets the time, so a response without a body leaves it at 0.
  if (t->firstByteNs == 0) t->firstByteNs = NowNs();
  if (t->file && std::fwrite(data, 1, n, t->file.get()) != n) {
    t->writeFailed = true;
    return 0;  // ends the transfer with CURLE_WRITE_ERROR
  }
  t->bytes += n;
  return n;
}

// Opens the file, then sets up the easy handle. A false return leaves easy null, which the later
// removal loops test for.
bool Prepare(Transfer& t, curl_off_t rate) {
  if (!t.path.empty()) {
    t.file.reset(std::fopen(t.path.c_str(), "wb"));
    if (!t.file) return false;
  }
  t.easy.reset(curl_easy_init());
  if (!t.easy) return false;
  CURL* e = t.easy.get();
  curl_easy_setopt(e, CURLOPT_URL, t.url.c_str());
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &OnBody);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, &t);
  // Lets RunUntilDone get from a finished handle back to its Transfer.
  curl_easy_setopt(e, CURLOPT_PRIVATE, &t);
  // Keeps libcurl from using signals, for instance for name-lookup timeouts.
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  // A rate of 0 leaves the speed unlimited, as the warm-up asks.
  if (rate > 0) curl_easy_setopt(e, CURLOPT_MAX_RECV_SPEED_LARGE, rate);
  return true;
}

// Runs the multi handle until every added transfer is done or the deadline passes.
bool RunUntilDone(CURLM* multi, int pending, std::int64_t deadlineNs) {
  while (pending > 0) {
    if (NowNs() > deadlineNs) return false;
    int running = 0;
    // Does whatever work is ready without blocking; the waiting is left to curl_multi_poll below.
    if (curl_multi_perform(multi, &running) != CURLM_OK) return false;
    int left = 0;
    // One perform call can finish several transfers, so the message queue is drained before
    // waiting again.
    while (CURLMsg* msg = curl_multi_info_read(multi, &left)) {
      if (msg->msg != CURLMSG_DONE) continue;
      Transfer* t = nullptr;
      curl_easy_getinfo(msg->easy_handle, CURLINFO_PRIVATE, reinterpret_cast<char**>(&t));
      t->doneNs = NowNs();
      t->result = msg->data.result;
      curl_easy_getinfo(msg->easy_handle, CURLINFO_RESPONSE_CODE, &t->status);
      // Removing the handle invalidates msg, so the result and status have to be read first.
      curl_multi_remove_handle(multi, msg->easy_handle);
      if (t->file) t->file.reset();  // flushed and closed when the transfer ends
      --pending;
    }
    // Returns early on socket activity. The 1000 ms cap makes the loop look at the deadline about
    // once a second even when nothing arrives. With nothing pending the wait is skipped.
    if (pending > 0 && curl_multi_poll(multi, nullptr, 0, 1000, nullptr) != CURLM_OK) {
      return false;
    }
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const PeerOptions options(argc, argv);
  const PeerRun run(options);
  const int count = run.count;
  const curl_off_t rate = options.Number("rate", 262144);
  if (argc % 2 != 1 || run.url.empty() || count < 1) {
    std::fprintf(stderr, "usage: multi_peer --url U --count N [--expect-bytes B] [--save-dir D]"
                         " [--rate R] [--warmup U0] [--timeout-s T]\n");
    return 2;
  }
  std::vector<std::string> errors;
  if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
    std::fprintf(stderr, "multi_peer: libcurl could not be initialised\n");
    return 1;
  }
  std::unique_ptr<CURLM, MultiDeleter> multi(curl_multi_init());
  if (!multi) {
    std::fprintf(stderr, "multi_peer: no multi handle\n");
    return 1;
  }
  const std::int64_t deadline = NowNs() + run.timeoutS * 1'000'000'000LL;

  // One unlimited transfer first, so that the baseline holds libcurl's lasting state (its
  // connection cache, the resolver) but no transfer's own memory.
  if (!run.warmup.empty()) {
    Transfer w;
    w.url = run.warmup;
    bool ok = Prepare(w, 0) && curl_multi_add_handle(multi.get(), w.easy.get()) == CURLM_OK &&
              RunUntilDone(multi.get(), 1, deadline) && w.result == CURLE_OK;
    if (!ok) errors.push_back("warm-up transfer failed");
    if (w.easy) curl_multi_remove_handle(multi.get(), w.easy.get());
  }

  std::vector<Transfer> transfers(count);
  for (int i = 0; i < count; ++i) {
    transfers[i].url = WithIndex(run.url, i);
    transfers[i].path = run.SavePath(i);
  }
  const long baselineKib = zrbench::ResidentKib();
  const double cpuBefore = zrbench::ProcessCpuSeconds();
  const std::int64_t wallBefore = NowNs();
  int added = 0;
  for (Transfer& t : transfers) {
    t.addedNs = NowNs();
    if (Prepare(t, rate) && curl_multi_add_handle(multi.get(), t.easy.get()) == CURLM_OK) ++added;
  }
  if (added != count) errors.push_back(std::to_string(count - added) + " transfers not added");
  if (!RunUntilDone(multi.get(), added, deadline)) {
    errors.push_back("not every transfer completed within " + std::to_string(run.timeoutS) + " s");
  }
  const long peakKib = zrbench::PeakResidentKib();
  const double cpuTransfers = zrbench::ProcessCpuSeconds() - cpuBefore;
  const double wallSeconds = (NowNs() - wallBefore) / 1e9;

  std::vector<double> headersS, completeS, results, bytes;
  int failures = 0;
  for (const Transfer& t : transfers) {
    const bool done = t.doneNs != 0;
    headersS.push_back(t.firstByteNs ? (t.firstByteNs - t.addedNs) / 1e9 : -1);
    completeS.push_back(done ? (t.doneNs - t.addedNs) / 1e9 : -1);
    results.push_back(done ? t.result : -1);
    bytes.push_back(static_cast<double>(t.bytes));
    const bool ok = done && t.result == CURLE_OK && t.status == 200 && !t.writeFailed &&
                    run.HasExpectedLength(t.bytes);
    failures += ok ? 0 : 1;
  }
  if (failures != 0) errors.push_back(std::to_string(failures) + " transfers failed or lost bytes");
  for (Transfer& t : transfers) {
    if (t.easy) curl_multi_remove_handle(multi.get(), t.easy.get());
  }
  transfers.clear();
  multi.reset();
  curl_global_cleanup();

  zrbench::JsonObject out;
  out.String("mode", "multi_peer");
  out.Number("count", count);
  out.Number("rate", static_cast<double>(rate));
  out.Number("expect_bytes", static_cast<double>(run.expectBytes));
  out.Number("baseline_rss_kib", baselineKib);
  out.Number("peak_rss_kib", peakKib);
  out.Number("cpu_downloads_s", cpuTransfers);
  out.Number("wall_s", wallSeconds);
  out.Numbers("headers_s", headersS);
  out.Numbers("complete_s", completeS);
  out.Numbers("result", results);
  out.Numbers("bytes", bytes);
  out.Strings("errors", errors);
  out.Print();
  return errors.empty() ? 0 : 1;
}
