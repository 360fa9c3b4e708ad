// Failing each allocation of a start in turn: the N-th allocation made on the calling thread
// during StartWithNotify or StartWithWindow fails, for N = 1, 2, ... until a start meets no
// failure. Every start must then either return false or throw std::bad_alloc, within a bounded
// time, and leave nothing behind: no thread, no listed task, no internet handle (and, under
// LeakSanitizer, no leak). Its own program, since it replaces the global operator new.
#include <cstdlib>
#include <filesystem>
#include <future>
#include <new>
#include <thread>

#include "dl_support.h"
#include "http/pass_closer.h"

namespace {

// The allocation, counted from 1 on the armed thread, that fails; 0 when disarmed.
thread_local long t_failAt = 0;
thread_local long t_seen = 0;
thread_local bool t_failed = false;

void* Allocate(std::size_t size) {
    if (t_failAt != 0 && ++t_seen == t_failAt) {
        t_failed = true;
        throw std::bad_alloc();
    }
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}

}  // namespace

void* operator new(std::size_t size) { return Allocate(size); }
void* operator new[](std::size_t size) { return Allocate(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    try {
        return Allocate(size);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept { return operator new(size, tag); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

using namespace dltest;
using namespace inetdouble;

namespace {

constexpr long kMaxSteps = 2000;
constexpr long long kStartBoundMs = 10000;

int ThreadCount() {
    int count = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
        (void)entry;
        ++count;
    }
    return count;
}

enum class Outcome { kStarted, kRefused, kThrew };

struct WalkCase {
    const char* name;
    bool window;
    bool withFile;
};
void PrintTo(const WalkCase& c, std::ostream* os) { *os << c.name; }

class StartAllocWalk : public DoubleTest, public ::testing::WithParamInterface<WalkCase> {};

TEST_P(StartAllocWalk, EveryFailureLeavesNothingBehind) {
    const WalkCase& c = GetParam();
    Script script;
    script.responses = {Body(10)};
    script.responses[0].send = Hold();  // a started task keeps running until it is removed
    Use(script);
    WindowClient window(kUrl);
    Recorder& sink = Sink(kUrl);
    const std::wstring path = SavePath("d/f.bin");
    auto start = [&]() {
        return c.window ? m_host->StartWithWindow(kUrl.c_str(), window.Hwnd(), path.c_str(), 0, 0, nullptr)
                        : m_host->StartWithNotify(kUrl.c_str(), &sink, c.withFile ? path.c_str() : nullptr, 0, 0,
                                                  nullptr);
    };
    auto remove = [&]() {
        if (c.window) m_host->RemoveByWindow(window.Hwnd());
        else m_host->RemoveByNotify(&sink);
        window.Drain();
    };
    // Warm-up: whatever is made once per process (the internet client, the reaper's state).
    ASSERT_TRUE(start());
    remove();
    ASSERT_TRUE(WaitForPassCloses(10000));
    // The removal returns once the worker is done with the task; its thread ends just after.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const int threads = ThreadCount();

    long failedSteps = 0;
    for (long n = 1; n <= kMaxSteps; ++n) {
        auto attempt = std::async(std::launch::async, [&]() {
            t_seen = 0;
            t_failed = false;
            t_failAt = n;
            Outcome outcome = Outcome::kRefused;
            try {
                outcome = start() ? Outcome::kStarted : Outcome::kRefused;
            } catch (const std::bad_alloc&) {
                outcome = Outcome::kThrew;
            }
            t_failAt = 0;
            return std::make_pair(outcome, t_failed);
        });
        ASSERT_EQ(attempt.wait_for(std::chrono::milliseconds(kStartBoundMs)), std::future_status::ready)
            << c.name << ": the start with allocation " << n << " failing did not return";
        auto [outcome, failed] = attempt.get();
        if (!failed) {
            // No allocation failed: the walk is through, and this start is an ordinary one.
            EXPECT_EQ(outcome, Outcome::kStarted) << c.name;
            remove();
            break;
        }
        ++failedSteps;
        if (outcome == Outcome::kStarted) {
            // The failure hit something the start could do without (a posted block, a name).
            remove();
        } else {
            // Nothing was listed: the same key starts at once, and its removal leaves no thread.
            ASSERT_TRUE(start()) << c.name << ": allocation " << n << " left the key taken";
            remove();
        }
        // A stopped task's handles are closed on the closer's thread, which ends once it is done.
        ASSERT_TRUE(WaitForPassCloses(10000));
        // A listing of /proc/self/task taken while another thread exits can skip a live one, so
        // the count must be low twice in a row.
        auto settle = Clock::now();
        int low = 0;
        int count = ThreadCount();
        while (low < 2 && MsSince(settle) < 5000) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            count = ThreadCount();
            low = count <= threads ? low + 1 : 0;
        }
        ASSERT_LE(count, threads) << c.name << ": allocation " << n << " left a thread";
        ASSERT_EQ(LiveHandles(), 0) << c.name << ": allocation " << n << " left a handle";
    }
    EXPECT_GT(failedSteps, 5) << "the walk reached the start's allocations";
}

INSTANTIATE_TEST_SUITE_P(Table, StartAllocWalk,
                         ::testing::Values(WalkCase{"Notify", false, false}, WalkCase{"NotifyToFile", false, true},
                                           WalkCase{"Window", true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
