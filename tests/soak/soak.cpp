// The soak: many application threads start, pause, resume and remove downloads at random against
// the scripted server, with its faults mixed in (stalls, resets, cut bodies, 404s, redirects, a
// 404 resend, slow trickles), for a bounded time. Checked while it runs:
// - a start that returns true gets exactly one completion (a sink: OnComplete; a window:
//   NOTIFY_COMPLETE), one that returns false none;
// - every window block arrives and is freed (LeakSanitizer sees any that are not);
// - a download is freed only once its OnComplete has returned: after a removal from inside a
//   callback, the library runs it when the removing call has long returned;
// - a download that completes with HTTP_RESULT_OK holds the server's bytes of its range, in its
//   file or as the data its sink received;
// and at the end, once everything is removed: the process's threads and descriptors back to the
// baseline taken after a warm-up, within a stated slack, its heap in use within a slack, and its
// resident memory less what a sanitizer measurably keeps for itself within a slack (not checked
// under ThreadSanitizer, whose own records cannot be told from the program's).
// Usage: soak [--minutes N] [--seconds N] [--threads N]
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <malloc.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "ZRInternet.h"
#include "zr_platform.h"
#include "zr_test_server.h"

extern "C" std::size_t __sanitizer_get_current_allocated_bytes() __attribute__((weak));
extern "C" std::size_t __sanitizer_get_heap_size() __attribute__((weak));
extern "C" void __tsan_flush_memory() __attribute__((weak));

namespace {

using Clock = std::chrono::steady_clock;

std::atomic<int> g_faults{0};
std::mutex g_printLock;

void Fault(const std::string& what) {
    std::lock_guard<std::mutex> lock(g_printLock);
    std::fprintf(stderr, "FAULT: %s\n", what.c_str());
    if (++g_faults > 20) std::abort();
}

std::string Narrow(const std::wstring& w) { return std::string(w.begin(), w.end()); }

// ThreadSanitizer with memory_limit_mb resets its shadow whenever the process outgrows the limit,
// and holds every thread while it does: a 5-minute run with a limit of 500 MiB had 21 removals
// over 3.5 s, the same run beside it without a limit none (slowest 1.8 s). Under such a runtime
// the removal bound is a measure of the sanitizer, so it is reported but not checked.
bool RuntimeHoldsThreads() {
#if defined(__SANITIZE_THREAD__)
    const char* options = std::getenv("TSAN_OPTIONS");
    const char* limit = options != nullptr ? std::strstr(options, "memory_limit_mb=") : nullptr;
    return limit != nullptr && std::atoi(limit + std::strlen("memory_limit_mb=")) > 0;
#else
    return false;
#endif
}

IZRInternet* Host() { return ZRInternet_GetInterface(); }

enum class Kind { SinkFile, SinkData, Window };

struct Download;

class SoakSink : public IInternetHttpNotify {
public:
    Download* owner = nullptr;
    void STDMETHODCALLTYPE OnBegin(BSTR) override {}
    void STDMETHODCALLTYPE OnContentLength(BSTR, DWORD) override {}
    void STDMETHODCALLTYPE OnProgress(BSTR, DWORD received, DWORD) override;
    void STDMETHODCALLTYPE OnData(BSTR, const BYTE* data, DWORD size) override;
    void STDMETHODCALLTYPE OnComplete(BSTR, DWORD result) override;
};

struct Download {
    std::wstring url;
    Kind kind = Kind::SinkData;
    std::filesystem::path path;
    DWORD rangeStart = 0, rangeLength = 0;
    std::size_t size = 0;      // the resource's size
    bool selfRemove = false;   // removes itself from a progress callback
    bool restart = false;      // starts a new download from its OnComplete
    HWND hwnd = nullptr;
    SoakSink sink;
    std::mutex lock;
    std::string data;
    int completes = 0;
    // The completion's handling has returned: a sink's OnComplete (the library may run it after
    // the task was removed from inside a callback, and the sink must outlive it), or a window's
    // NOTIFY_COMPLETE message. Only then may the download be freed.
    bool returned = false;
    DWORD result = 0;
    bool checked = false;
    // The sink call the worker is in: 0 none, 1 OnProgress, 2 OnData, 3 OnComplete, 4 a restart
    // from OnComplete. Printed when a removal waits out the stop bound.
    std::atomic<int> inCallback{0};
};

// All downloads by URL; a download leaves once it is removed and has completed.
std::mutex g_lock;
std::condition_variable g_changed;
std::map<std::wstring, std::shared_ptr<Download>> g_live;
std::atomic<long> g_starts{0}, g_refused{0}, g_completes{0}, g_ok{0}, g_removes{0}, g_selfRemoves{0},
    g_restarts{0}, g_pauses{0}, g_blocks{0}, g_forcedEnds{0}, g_slowRemoves{0}, g_slowestRemoveMs{0};
// Downloads whose removal waited out the stop bound: their worker may have been ended by force
// in one of their callbacks, which then still runs, so they are never freed.
std::vector<std::shared_ptr<Download>> g_keptAfterForcedEnd;
std::atomic<bool> g_stopping{false};
std::filesystem::path g_dir;

// Checks the bytes of a download that reported HTTP_RESULT_OK.
void CheckOk(Download& d) {
    const std::size_t end = d.rangeLength ? std::min<std::size_t>(d.size, std::size_t(d.rangeStart) + d.rangeLength)
                                          : d.size;
    const std::size_t want = end > d.rangeStart ? end - d.rangeStart : 0;
    std::string got;
    if (d.kind == Kind::SinkData) {
        got = d.data;
    } else {
        std::ifstream in(d.path, std::ios::binary);
        std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // A fresh file: zeros before the range, the server's bytes in it, nothing after.
        if (all.size() != std::max<std::size_t>(end, d.rangeStart))
            return Fault("file of " + Narrow(d.url) + " has " + std::to_string(all.size()) + " bytes, not " +
                         std::to_string(end));
        for (std::size_t i = 0; i < d.rangeStart && i < all.size(); ++i)
            if (all[i] != 0) return Fault("file of " + Narrow(d.url) + " changed before its range");
        got = all.size() > d.rangeStart ? all.substr(d.rangeStart) : std::string();
    }
    if (got.size() != want)
        return Fault(Narrow(d.url) + " ended OK with " + std::to_string(got.size()) + " bytes, not " +
                     std::to_string(want));
    if (std::size_t bad = ZrBodyMismatch(got.data(), got.size(), d.rangeStart); bad != got.size())
        Fault(Narrow(d.url) + " byte " + std::to_string(bad) + " is not the server's");
}

void Completed(Download& d, DWORD result) {
    {
        std::lock_guard<std::mutex> guard(d.lock);
        if (++d.completes > 1) Fault("second completion of " + Narrow(d.url));
        d.result = result;
    }
    ++g_completes;
    if (result == HTTP_RESULT_OK) {
        ++g_ok;
        CheckOk(d);
    }
    std::error_code ignored;
    if (!d.path.empty()) std::filesystem::remove(d.path, ignored);
    g_changed.notify_all();
}

std::shared_ptr<Download> Start(std::mt19937& rng, HWND hwnd);

void SoakSink::OnProgress(BSTR, DWORD received, DWORD) {
    owner->inCallback = 1;
    if (owner->selfRemove && received > 0) {
        owner->selfRemove = false;
        ++g_selfRemoves;
        Host()->RemoveByNotify(this);
    }
    owner->inCallback = 0;
}

void SoakSink::OnData(BSTR, const BYTE* data, DWORD size) {
    owner->inCallback = 2;
    std::lock_guard<std::mutex> guard(owner->lock);
    owner->data.append(reinterpret_cast<const char*>(data), size);
    owner->inCallback = 0;
}

void SoakSink::OnComplete(BSTR, DWORD result) {
    owner->inCallback = 3;
    Completed(*owner, result);
    if (owner->restart && !g_stopping) {
        thread_local std::mt19937 rng(std::random_device{}());
        ++g_restarts;
        owner->inCallback = 4;
        Start(rng, nullptr);
    }
    owner->inCallback = 0;
    std::lock_guard<std::mutex> guard(owner->lock);
    owner->returned = true;  // nothing of the download is touched after this
}

std::string ServerPath(std::mt19937& rng, std::size_t& size) {
    auto pick = [&](int n) { return static_cast<int>(rng() % n); };
    size = static_cast<std::size_t>(pick(4) == 0 ? 0 : rng() % 300000);
    std::string token = ZrUniqueToken();
    std::string name = "a";
    std::string query = "size=" + std::to_string(size) + "&idle_ms=500";
    switch (pick(12)) {
        case 0: query += "&stall_before=" + std::to_string(500 + pick(2500)); break;
        case 1: query += "&reset=" + std::to_string(size / 2); break;
        case 2: query += "&cut=" + std::to_string(size / 3); break;
        case 3: query += "&status=404"; break;
        case 4: name = "chain/" + std::to_string(1 + pick(3)); break;
        case 5: query += "&trickle_bytes=" + std::to_string(500 + pick(4000)) + "&trickle_ms=20"; break;
        case 6: query += "&seq=404,200"; break;
        case 7: query += "&stall_at=" + std::to_string(size / 2) + "&stall_ms=" + std::to_string(200 + pick(2000)); break;
        case 8: query += "&framing=chunked&chunk=" + std::to_string(100 + pick(20000)); break;
        case 9: query += "&conn=close"; break;
        default: break;
    }
    return "/t/" + token + "/" + name + "?" + query;
}

std::shared_ptr<Download> Start(std::mt19937& rng, HWND hwnd) {
    auto d = std::make_shared<Download>();
    d->sink.owner = d.get();
    d->url = ZrServerUrl(ServerPath(rng, d->size));
    d->kind = hwnd ? Kind::Window : (rng() % 2 ? Kind::SinkFile : Kind::SinkData);
    d->hwnd = hwnd;
    if (rng() % 3 == 0) {
        d->rangeStart = static_cast<DWORD>(rng() % 200000);
        d->rangeLength = rng() % 2 ? 0 : static_cast<DWORD>(1 + rng() % 200000);
    }
    d->selfRemove = d->kind != Kind::Window && rng() % 8 == 0;
    d->restart = d->kind != Kind::Window && rng() % 6 == 0;
    static std::atomic<long> serial{0};
    if (d->kind != Kind::SinkData) d->path = g_dir / ("f" + std::to_string(serial++) + ".bin");
    {
        std::lock_guard<std::mutex> guard(g_lock);
        g_live[d->url] = d;  // before the start: a completion may come at once
    }
    const std::wstring path = d->path.wstring();
    bool started = d->kind == Kind::Window
                       ? Host()->StartWithWindow(d->url.c_str(), hwnd, path.c_str(), d->rangeStart, d->rangeLength,
                                                 nullptr)
                       : Host()->StartWithNotify(d->url.c_str(), &d->sink,
                                                 path.empty() ? nullptr : path.c_str(), d->rangeStart,
                                                 d->rangeLength, nullptr);
    if (!started) {
        ++g_refused;
        Fault("start of " + Narrow(d->url) + " refused");
        std::lock_guard<std::mutex> guard(g_lock);
        g_live.erase(d->url);
        return nullptr;
    }
    ++g_starts;
    return d;
}

std::shared_ptr<Download> Find(const std::wstring& url) {
    std::lock_guard<std::mutex> guard(g_lock);
    auto it = g_live.find(url);
    return it == g_live.end() ? nullptr : it->second;
}

void Pump(HWND hwnd) {
    MSG msg;
    while (PeekMessageW(&msg, hwnd, 0, 0, PM_REMOVE)) {
        if (msg.message != WM_INTERNETHTTP_NOTIFY) continue;
        auto* block = reinterpret_cast<InternetNotifyData*>(msg.lParam);
        ++g_blocks;
        if (msg.wParam == NOTIFY_COMPLETE) {
            std::wstring url(block->url, SysStringLen(block->url));
            if (auto d = Find(url)) {
                Completed(*d, block->param1);
                std::lock_guard<std::mutex> guard(d->lock);
                d->returned = true;
            } else {
                Fault("NOTIFY_COMPLETE for an unknown download " + Narrow(url));
            }
        }
        Host()->FreeMessageData(block);
    }
}

// Removes a download from outside and waits for its completion (a window's arrives by message).
void Remove(const std::shared_ptr<Download>& d, std::mt19937& rng, HWND hwnd, bool soleOfWindow = false) {
    ++g_removes;
    Clock::time_point t = Clock::now();
    switch (rng() % 3) {
        case 0: Host()->RemoveByUrl(d->url.c_str()); break;
        case 1:
            // By window only when it is the window's one download: the first one listed goes.
            if (d->kind == Kind::Window && soleOfWindow) Host()->RemoveByWindow(d->hwnd);
            else if (d->kind == Kind::Window) Host()->RemoveByUrl(d->url.c_str());
            else Host()->RemoveByNotify(&d->sink);
            break;
        default: Host()->RemoveByUrl(d->url.c_str()); break;
    }
    const auto took = Clock::now() - t;
    const long long tookMs = std::chrono::duration_cast<std::chrono::milliseconds>(took).count();
    if (tookMs > 1000) ++g_slowRemoves;
    for (long prev = g_slowestRemoveMs.load(); tookMs > prev && !g_slowestRemoveMs.compare_exchange_weak(prev, tookMs);) {}
    static const bool boundChecked = !RuntimeHoldsThreads();
    if (took > std::chrono::milliseconds(3500) && boundChecked)
        Fault("removal of " + Narrow(d->url) + " took " + std::to_string(tookMs) + " ms, over 3.5 s");
    if (took >= std::chrono::milliseconds(3000)) {
        ++g_forcedEnds;
        static const char* const kIn[] = {"no sink call", "OnProgress", "OnData", "OnComplete", "a restart"};
        {
            std::lock_guard<std::mutex> print(g_printLock);
            std::fprintf(stderr, "removal of %s took the stop bound or longer (%lld ms); its worker was in %s\n",
                         Narrow(d->url).c_str(), tookMs, kIn[d->inCallback.load()]);
        }
        std::lock_guard<std::mutex> guard(g_lock);
        g_keptAfterForcedEnd.push_back(d);
    }
    t = Clock::now();
    for (;;) {
        {
            std::lock_guard<std::mutex> guard(d->lock);
            if (d->returned) break;
        }
        if (Clock::now() - t > std::chrono::seconds(5)) {
            Fault("no completion for " + Narrow(d->url) + " 5 s after its removal");
            break;
        }
        if (hwnd) Pump(hwnd);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    std::lock_guard<std::mutex> guard(g_lock);
    g_live.erase(d->url);
}

void AppThread(unsigned seed, Clock::time_point until) {
    std::mt19937 rng(seed);
    HWND hwnd = CreateWindowExW(0, L"STATIC", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
    std::vector<std::shared_ptr<Download>> mine;
    auto sole = [&](const std::shared_ptr<Download>& d) {
        return d->kind == Kind::Window &&
               std::count_if(mine.begin(), mine.end(), [](const auto& m) { return m->kind == Kind::Window; }) == 1;
    };
    while (Clock::now() < until) {
        Pump(hwnd);
        // Downloads that completed on their own are removed (they stay listed until then).
        for (auto it = mine.begin(); it != mine.end();) {
            bool done;
            {
                std::lock_guard<std::mutex> guard((*it)->lock);
                done = (*it)->completes > 0;
            }
            if (done && rng() % 2 == 0) {
                Remove(*it, rng, hwnd, sole(*it));
                it = mine.erase(it);
            } else {
                ++it;
            }
        }
        const int op = static_cast<int>(rng() % 10);
        if (op < 3 && mine.size() < 3) {
            if (auto d = Start(rng, rng() % 3 == 0 ? hwnd : nullptr)) mine.push_back(d);
        } else if (op < 5 && !mine.empty()) {
            auto& d = mine[rng() % mine.size()];
            ++g_pauses;
            Host()->PauseByUrl(d->url.c_str());
            std::this_thread::sleep_for(std::chrono::milliseconds(rng() % 400));
            Host()->ResumeByUrl(d->url.c_str());
        } else if (op < 6 && !mine.empty()) {
            std::size_t i = rng() % mine.size();
            Remove(mine[i], rng, hwnd, sole(mine[i]));
            mine.erase(mine.begin() + static_cast<long>(i));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20 + rng() % 200));
    }
    while (!mine.empty()) {
        Remove(mine.back(), rng, hwnd, sole(mine.back()));
        mine.pop_back();
    }
    Pump(hwnd);
    DestroyWindow(hwnd);
}

int CountEntries(const char* dir) {
    int n = 0;
    if (DIR* d = opendir(dir)) {
        while (readdir(d)) ++n;
        closedir(d);
    }
    return n - 2;
}

long RssKiB() {
    std::ifstream in("/proc/self/statm");
    long pages = 0, resident = 0;
    in >> pages >> resident;
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

// Bytes of the heap in use (freed blocks that a sanitizer holds back do not count).
long HeapKiB() {
    if (__sanitizer_get_current_allocated_bytes) return static_cast<long>(__sanitizer_get_current_allocated_bytes() / 1024);
    return static_cast<long>(mallinfo2().uordblks / 1024);
}

// The address ranges that the sanitizer's runtime reserves for itself at fixed places on x86-64
// (those of the compiler's runtime this suite is built with):
// - ThreadSanitizer: the shadow of application memory, the meta shadow (a record per heap
//   block and per synchronisation object ever used) and one event trace per thread id ever used
//   (thread ids are reused, so these follow the peak of threads alive at once); the shadow is
//   given back by __tsan_flush_memory, the rest stays resident once touched. Its heap has a
//   fixed range too, of which only the blocks in use are the program's: the allocator keeps
//   freed memory mapped for reuse and gives none back to the system.
// - AddressSanitizer: the shadow, whose pages for the quarantine of freed blocks stay resident.
// None of it is the program's memory.
struct Range {
    unsigned long long first, end;
};
#if defined(__x86_64__) && defined(__SANITIZE_THREAD__)
constexpr Range kSanitizerRanges[] = {
    {0x010000000000ull, 0x200000000000ull},  // shadow
    {0x300000000000ull, 0x400000000000ull},  // meta shadow
    {0x600000000000ull, 0x620000000000ull},  // traces
};
constexpr Range kHeapRange = {0x7b0000000000ull, 0x7c0000000000ull};
#elif defined(__x86_64__) && defined(__SANITIZE_ADDRESS__)
constexpr Range kSanitizerRanges[] = {{0x00007fff8000ull, 0x10007fff8000ull}};
constexpr Range kHeapRange = {0, 0};
#else
constexpr Range kSanitizerRanges[] = {{0, 0}};
constexpr Range kHeapRange = {0, 0};
#endif

#if defined(__SANITIZE_THREAD__)
// ThreadSanitizer also keeps its records of synchronisation objects and their vector clocks (an
// entry per thread id) in slabs it maps among the program's own anonymous memory and never
// unmaps; they follow the peak of such objects and of thread ids, and the runtime gives no figure
// for them. The same soak on the plain build comes back to its baseline, so under this runtime
// the resident figure is shown and not checked; the plain build checks it.
constexpr bool kResidentChecked = false;
#else
constexpr bool kResidentChecked = true;
#endif

bool Within(const Range& range, unsigned long long address) { return address >= range.first && address < range.end; }

// The ranges above hold only where the runtime's heap is where they say: a runtime of another
// layout has none of its memory left out (and the check below then fails, visibly).
bool LayoutKnown() {
    if (kHeapRange.end == 0) return true;
    std::unique_ptr<char[]> probe(new char[64]);
    return Within(kHeapRange, reinterpret_cast<unsigned long long>(probe.get()));
}

// Resident KiB of the mappings that begin inside the sanitizer's own ranges, and inside its heap.
std::pair<long, long> SanitizerRangesKiB() {
    std::ifstream in("/proc/self/smaps");
    std::string line;
    long* counted = nullptr;
    long ranges = 0, heap = 0;
    while (std::getline(in, line)) {
        if (line.compare(0, 4, "Rss:") == 0) {
            if (counted != nullptr) *counted += std::atol(line.c_str() + 4);
            continue;
        }
        std::size_t dash = line.find('-');
        if (dash == std::string::npos || dash == 0 || !std::isxdigit(static_cast<unsigned char>(line[0]))) continue;
        if (line.find(' ') < dash) continue;  // a field line, not a mapping's header
        unsigned long long first = std::strtoull(line.c_str(), nullptr, 16);
        counted = Within(kHeapRange, first) ? &heap : nullptr;
        for (const Range& range : kSanitizerRanges) {
            if (Within(range, first)) counted = &ranges;
        }
    }
    return {ranges, heap};
}

// KiB that the sanitizer's allocator holds beyond the blocks in use. Where its heap has a fixed
// range (ThreadSanitizer), what is resident there less the blocks in use (its free lists, kept
// mapped for reuse). Otherwise what the allocator reports as mapped less in use
// (AddressSanitizer: mostly the quarantine of freed blocks, 256 MiB by default, which catches a
// late use, also of large blocks mapped on their own).
long AllocatorReserveKiB(long heapRangeKiB) {
    if (!__sanitizer_get_heap_size || !__sanitizer_get_current_allocated_bytes) return 0;
    long used = static_cast<long>(__sanitizer_get_current_allocated_bytes() / 1024);
    long mapped = kHeapRange.end != 0 ? heapRangeKiB : static_cast<long>(__sanitizer_get_heap_size() / 1024);
    return std::max(0L, mapped - used);
}

struct Usage {
    int threads, fds;
    long rss, heap;
    long ranges, reserve;  // the sanitizer's own: resident in its ranges, its allocator's reserve
    long sanitizer;        // their sum, within rss
    long Program() const { return rss - sanitizer; }
};
// ThreadSanitizer's shadow of memory once touched stays resident; it is dropped before measuring.
Usage Measure() {
    if (__tsan_flush_memory) {
        __tsan_flush_memory();
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    long rss = RssKiB();
    static const bool known = LayoutKnown();
    auto [ranges, heapRange] = known ? SanitizerRangesKiB() : std::pair<long, long>(0, 0);
    long reserve = known ? AllocatorReserveKiB(heapRange) : 0;
    return {CountEntries("/proc/self/task"), CountEntries("/proc/self/fd"), rss, HeapKiB(), ranges, reserve,
            std::min(rss, ranges + reserve)};
}

// Removes what restarts from OnComplete left behind (they belong to no application thread).
void RemoveLeftovers() {
    std::mt19937 rng(1);
    for (int round = 0; round < 50; ++round) {
        std::vector<std::shared_ptr<Download>> left;
        {
            std::lock_guard<std::mutex> guard(g_lock);
            for (auto& [url, d] : g_live) left.push_back(d);
        }
        if (left.empty()) return;
        for (auto& d : left) Remove(d, rng, nullptr);
    }
}

void Phase(int threads, double seconds, unsigned seed) {
    Clock::time_point until = Clock::now() + std::chrono::milliseconds(static_cast<long>(seconds * 1000));
    std::vector<std::thread> apps;
    for (int i = 0; i < threads; ++i) apps.emplace_back(AppThread, seed + static_cast<unsigned>(i), until);
    for (auto& t : apps) t.join();
    g_stopping = true;
    RemoveLeftovers();
    g_stopping = false;
}

}  // namespace

int main(int argc, char** argv) {
    double seconds = 120;
    int threads = 64;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--minutes")) seconds = std::atof(argv[i + 1]) * 60;
        else if (!std::strcmp(argv[i], "--seconds")) seconds = std::atof(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--threads")) threads = std::atoi(argv[i + 1]);
    }
    g_dir = std::filesystem::temp_directory_path() / ("zrsoak-" + std::to_string(getpid()));
    std::filesystem::create_directories(g_dir);

    // Warm-up: the internet client's thread, its connection pool and the allocators' caches
    // come to their working size; the baseline is taken after it, with nothing listed.
    const double warm = std::max(10.0, seconds * 0.1);
    Phase(threads, warm, 1000);
    std::this_thread::sleep_for(std::chrono::seconds(3));
    const Usage base = Measure();
    Phase(threads, seconds - warm, 2000);
    // Idle pooled connections close when the server drops them (idle_ms) and the client notices.
    std::this_thread::sleep_for(std::chrono::seconds(3));
    const Usage end = Measure();

    std::printf("soak: %d threads, %.0f s: %ld starts, %ld completions (%ld OK), %ld removals, %ld self-removals, "
                "%ld restarts, %ld pauses, %ld window blocks, %ld removals that waited out the stop bound; %ld removals "
                "over 1 s, the slowest %ld ms\n",
                threads, seconds, g_starts.load(), g_completes.load(), g_ok.load(), g_removes.load(),
                g_selfRemoves.load(), g_restarts.load(), g_pauses.load(), g_blocks.load(), g_forcedEnds.load(),
                g_slowRemoves.load(), g_slowestRemoveMs.load());
    std::printf("baseline: %d threads, %d descriptors, %ld KiB resident (the sanitizer's: %ld KiB in its ranges, %ld "
                "KiB allocator reserve), %ld KiB heap in use; end: %d, %d, %ld KiB (%ld, %ld), %ld KiB\n",
                base.threads, base.fds, base.rss, base.ranges, base.reserve, base.heap, end.threads, end.fds, end.rss,
                end.ranges, end.reserve, end.heap);
    if (RuntimeHoldsThreads())
        std::printf("removal bound not checked: TSAN_OPTIONS sets memory_limit_mb, and the runtime holds every "
                    "thread while it resets its shadow\n");
    if (g_starts != g_completes) Fault("starts and completions differ");
    {
        std::lock_guard<std::mutex> guard(g_lock);
        if (!g_live.empty()) Fault(std::to_string(g_live.size()) + " downloads still listed at the end");
    }
    // Slack: the task reaper and the client's I/O thread may come and go (2 threads); pooled
    // idle connections (one per concurrent download at most, closed as the server drops them);
    // the heap in use within 16 MiB or a tenth of the baseline (a leak shows here); resident
    // memory less the sanitizer's own (its ranges and its allocator's reserve, measured) within
    // 64 MiB or a quarter of the baseline (allocator caches, thread stacks kept for reuse).
    if (end.threads > base.threads + 2) Fault("threads did not come back to the baseline");
    if (end.fds > base.fds + 8) Fault("descriptors did not come back to the baseline");
    if (end.heap > base.heap + std::max(16L * 1024, base.heap / 10)) Fault("heap in use grew past the slack");
    if (!kResidentChecked) {
        std::printf("resident memory not checked under this sanitizer (its own records lie among the program's)\n");
    } else if (end.Program() > base.Program() + std::max(64L * 1024, base.Program() / 4)) {
        Fault("resident memory (less the sanitizer's own) grew past the slack");
    }
    std::error_code ignored;
    std::filesystem::remove_all(g_dir, ignored);
    if (g_faults) {
        std::fprintf(stderr, "soak: %d faults\n", g_faults.load());
        return 1;
    }
    std::printf("soak: no faults\n");
    return 0;
}
