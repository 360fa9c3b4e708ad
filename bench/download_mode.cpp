// N downloads at once through one host, each with its own sink and (optionally) save file.
#include <ZRInternet.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "bench_clock.h"
#include "bench_modes.h"
#include "json_out.h"
#include "recording_sink.h"

namespace zrbench {

namespace {

// One download's inputs, sink and timestamps. The host is handed the raw sink pointer, so the sink
// is removed from the host before this is destroyed.
struct Download {
  std::wstring url;
  std::wstring savePath;  // empty: blocks go to the sink and are counted there
  std::unique_ptr<RecordingSink> sink;
  std::int64_t startNs = 0;
  std::int64_t returnNs = 0;
  bool started = false;
};

// Runs one small download to its end, so that the baseline includes the library's lasting
// state (its I/O thread, the client's global set-up) but no download's own memory.
bool WarmUp(IZRInternet* host, const std::string& url) {
  // Declared before the sink that points to it, so it is destroyed after the sink.
  CompletionLatch latch;
  RecordingSink sink(&latch);
  std::wstring wideUrl = Widen(url);
  if (!host->StartWithNotify(wideUrl.c_str(), &sink, nullptr, 0, 0, nullptr)) return false;
  bool done = latch.WaitFor(1, 20000);
  // Runs after a timeout too, because the sink is a local that the host must not be left holding.
  host->RemoveByNotify(&sink);
  return done && sink.m_result.load() == HTTP_RESULT_OK;
}

// With a save path the size on disk counts, otherwise the sink's own tally. A file that is missing
// or unreadable counts as 0 bytes.
std::uint64_t BytesOf(const Download& d) {
  if (d.savePath.empty()) return d.sink->m_dataBytes.load();
  std::error_code ec;
  auto size = std::filesystem::file_size(std::filesystem::path(d.savePath), ec);
  return ec ? 0 : size;
}

}  // namespace

// Prepares all downloads, starts them in one burst, waits on a shared latch and then judges each
// one. Returns 2 for bad options, 1 if any error was noted and 0 otherwise; after the option
// check, errors are collected and the JSON is still printed.
int RunDownloads(const Options& options) {
  const std::string url = OptionString(options, "url");
  const std::string saveDir = OptionString(options, "save-dir");
  const std::string warmup = OptionString(options, "warmup");
  const int count = static_cast<int>(OptionLong(options, "count", 1));
  const long expectBytes = OptionLong(options, "expect-bytes", -1);
  const long timeoutS = OptionLong(options, "timeout-s", 120);
  std::vector<std::string> errors;
  if (url.empty() || count < 1) {
    std::fprintf(stderr, "zrbench download: --url and a positive --count are needed\n");
    return 2;
  }

  IZRInternet* host = ZRInternet_GetInterface();
  if (!warmup.empty() && !WarmUp(host, warmup)) errors.push_back("warm-up download failed");

  // Outlives the sinks in downloads, which hold its address.
  CompletionLatch latch;
  std::vector<Download> downloads(count);
  for (int i = 0; i < count; ++i) {
    // The index makes each URL distinct, and the save file below takes its name from the same
    // index.
    downloads[i].url = Widen(WithQuery(url, "i", i));
    if (!saveDir.empty()) downloads[i].savePath = Widen(saveDir + "/" + std::to_string(i) + ".bin");
    downloads[i].sink = std::make_unique<RecordingSink>(&latch);
  }

  // Read after the vector, URLs and sinks are allocated, so the driver's own bookkeeping is
  // already in the baseline.
  const long baselineKib = ResidentKib();
  const double cpuBefore = ProcessCpuSeconds();
  const std::int64_t wallBefore = NowNs();
  int started = 0;
  for (Download& d : downloads) {
    d.startNs = NowNs();
    d.started = host->StartWithNotify(d.url.c_str(), d.sink.get(),
                                      d.savePath.empty() ? nullptr : d.savePath.c_str(), 0, 0,
                                      nullptr);
    d.returnNs = NowNs();
    started += d.started ? 1 : 0;
  }
  if (started != count) errors.push_back(std::to_string(count - started) + " starts refused");
  // Waits only for accepted starts, as a refused one would never count down: with 3 of 4 accepted
  // it waits for 3, and the refusal is already in errors.
  if (!latch.WaitFor(started, timeoutS * 1000)) {
    errors.push_back("not every download completed within " + std::to_string(timeoutS) + " s");
  }
  // The kernel's high-water mark: exact, and costs nothing while the downloads run.
  const long peakKib = PeakResidentKib();
  const double cpuDownloads = ProcessCpuSeconds() - cpuBefore;
  const double wallSeconds = (NowNs() - wallBefore) / 1e9;

  std::vector<double> startReturnUs, headersS, completeS, results, bytes, reads, firstBlock;
  int failures = 0;
  for (Download& d : downloads) {
    // Detaches the sink before its figures are read; this also covers downloads still running
    // after a timeout.
    host->RemoveByNotify(d.sink.get());
    const RecordingSink& s = *d.sink;
    const bool complete = s.m_completeNs.load() != 0;
    startReturnUs.push_back((d.returnNs - d.startNs) / 1e3);
    // A timestamp of 0 means that the event never came and is reported as -1, which no real
    // duration can be mistaken for.
    headersS.push_back(s.m_lengthNs.load() ? (s.m_lengthNs.load() - d.startNs) / 1e9 : -1);
    completeS.push_back(complete ? (s.m_completeNs.load() - d.startNs) / 1e9 : -1);
    results.push_back(complete ? s.m_result.load() : -1);
    reads.push_back(s.m_reads.load());
    firstBlock.push_back(s.m_firstBlock.load());
    bytes.push_back(static_cast<double>(BytesOf(d)));
    // A negative expectBytes, the default, switches the size check off. Otherwise a download that
    // ended with HTTP_RESULT_OK but is one byte short still fails.
    const bool ok = d.started && complete && s.m_result.load() == HTTP_RESULT_OK &&
                    (expectBytes < 0 || bytes.back() == static_cast<double>(expectBytes));
    failures += ok ? 0 : 1;
  }
  if (failures != 0) {
    errors.push_back(std::to_string(failures) + " downloads failed, stopped or lost bytes");
  }

  JsonObject out;
  out.String("mode", "download");
  out.Number("count", count);
  out.Number("expect_bytes", static_cast<double>(expectBytes));
  out.Number("baseline_rss_kib", baselineKib);
  out.Number("peak_rss_kib", peakKib);
  out.Number("cpu_downloads_s", cpuDownloads);
  // Counts from process start, warm-up included, unlike cpu_downloads_s, which is a difference
  // from cpuBefore.
  out.Number("cpu_process_s", ProcessCpuSeconds());
  out.Number("wall_s", wallSeconds);
  out.Numbers("start_return_us", startReturnUs);
  out.Numbers("headers_s", headersS);
  out.Numbers("complete_s", completeS);
  out.Numbers("result", results);
  out.Numbers("bytes", bytes);
  out.Numbers("blocks", reads);
  out.Numbers("first_block_bytes", firstBlock);
  out.Strings("errors", errors);
  out.Print();
  return errors.empty() ? 0 : 1;
}

}  // namespace zrbench
