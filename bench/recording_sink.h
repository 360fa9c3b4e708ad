// A download sink that records when each report arrives, for the benchmark driver.
#pragma once

#include <ZRInternet.h>

#include <atomic>
#include <cstdint>

#include "bench_clock.h"
#include "bench_sync.h"

namespace zrbench {

// Counts completions of many downloads so that the driver can wait for all of them, bounded.
class CompletionLatch {
 public:
  void Arrive() {
    m_monitor.Update([this] { ++m_count; });
  }
  // True when at least `count` completions arrived within `timeoutMs`.
  bool WaitFor(int count, long timeoutMs) {
    return m_monitor.WaitFor([&] { return m_count >= count; }, timeoutMs);
  }

 private:
  Monitor m_monitor;
  int m_count = 0;  // guarded by m_monitor
};

// Timestamps are steady-clock nanoseconds (0: not yet). The worker thread of the download
// writes them; the driver reads them while the download runs, hence atomics throughout.
// The sink never blocks, so it does not hold back the transfer it measures.
class RecordingSink final : public IInternetHttpNotify {
 public:
  explicit RecordingSink(CompletionLatch* latch) : m_latch(latch) {}

  void STDMETHODCALLTYPE OnBegin(BSTR) override { m_beginNs.store(NowNs()); }
  void STDMETHODCALLTYPE OnContentLength(BSTR, DWORD length) override {
    m_length.store(length);
    m_lengthNs.store(NowNs());
  }
  // Progress after a block also tells the block's size, in either reporting mode.
  void STDMETHODCALLTYPE OnProgress(BSTR, DWORD received, DWORD) override {
    const DWORD block = received - m_received.exchange(received);
    if (block == 0) return;
    if (m_reads.fetch_add(1) == 0) m_firstBlock.store(block);
    m_lastBlockNs.store(NowNs());
  }
  void STDMETHODCALLTYPE OnData(BSTR, const BYTE*, DWORD size) override {
    std::int64_t now = NowNs();
    m_dataBytes.fetch_add(size);
    m_blocks.fetch_add(1);
    std::int64_t pausedAt = m_pauseNs.load();
    if (pausedAt != 0 && now >= pausedAt) m_blocksAfterPause.fetch_add(1);
    m_lastBlockNs.store(now);
  }
  void STDMETHODCALLTYPE OnComplete(BSTR, DWORD result) override {
    m_result.store(result);
    m_completeNs.store(NowNs());
    // Last: the driver may remove the download as soon as the latch lets it go.
    if (m_latch != nullptr) m_latch->Arrive();
  }

  // Marks the moment just before the driver asks for a pause.
  void MarkPause(std::int64_t ns) { m_pauseNs.store(ns); }

  std::atomic<std::int64_t> m_beginNs{0};
  std::atomic<std::int64_t> m_lengthNs{0};
  std::atomic<std::int64_t> m_lastBlockNs{0};
  std::atomic<std::int64_t> m_completeNs{0};
  std::atomic<std::int64_t> m_pauseNs{0};
  std::atomic<DWORD> m_length{0};
  std::atomic<DWORD> m_received{0};
  std::atomic<std::uint64_t> m_dataBytes{0};
  std::atomic<int> m_blocks{0};          // OnData calls
  std::atomic<int> m_reads{0};           // progress reports that carried bytes
  std::atomic<DWORD> m_firstBlock{0};    // size of the first of them
  std::atomic<int> m_blocksAfterPause{0};
  std::atomic<DWORD> m_result{0xFFFFFFFFu};

 private:
  CompletionLatch* m_latch;  // not owned; outlives the download
};

}  // namespace zrbench
