// The allocation-failure walk: each case runs again and again with its N-th allocation failing,
// N = 1, 2, ... until a run needs fewer than N allocations. Every N must end in the documented
// outcome: the start returns false or throws std::bad_alloc (and nothing is reported), or the
// download reports exactly one completion within a bound, HTTP_RESULT_FAILED or its normal result
// (with the right bytes); removals return within the stop bound, every internet handle is closed
// once, no byte of the file outside the range changes, and LeakSanitizer finds nothing. Inside
// the platform's synchronisation calls every allocation fails, on every thread (alloc_fault.h).
#include <gtest/gtest.h>
#include <sanitizer/lsan_interface.h>
#include <unistd.h>

#include <dlfcn.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <new>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "ZRInternet.h"
#include "alloc_exempt.h"
#include "alloc_fault.h"
#include "helper/trace.h"
#include "inet_double.h"

using namespace inetdouble;
using Clock = std::chrono::steady_clock;

namespace {
// Set inside PostMessageW, which may run on another thread, and read by the test after the run.
// RunOnce clears it before each start.
std::atomic<bool> g_completePostFailed{false};
}  // namespace

// The platform's message queue allocates; a NOTIFY_COMPLETE that the system cannot queue is lost
// on every system, so the walk notes when that happened.
extern "C" BOOL WINAPI PostMessageW(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    using Real = BOOL(WINAPI*)(HWND, UINT, WPARAM, LPARAM);
    // RTLD_NEXT finds the platform's own function behind this one, which has the same name and
    // would otherwise call itself.
    static const Real real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "PostMessageW"));
    BOOL posted = real(hwnd, msg, wParam, lParam);
    // Other messages may be lost without effect on the checks. Only a lost completion excuses a
    // window download that seems never to have completed.
    if (!posted && msg == WM_INTERNETHTTP_NOTIFY && wParam == NOTIFY_COMPLETE) g_completePostFailed = true;
    return posted;
}

namespace {

long long MsSince(Clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count();
}

// Counts what the library reports; its own work is exempt from failing.
class Sink : public IInternetHttpNotify {
public:
    void STDMETHODCALLTYPE OnBegin(BSTR) override {}
    void STDMETHODCALLTYPE OnContentLength(BSTR, DWORD) override {}
    void STDMETHODCALLTYPE OnProgress(BSTR, DWORD, DWORD) override {}
    void STDMETHODCALLTYPE OnData(BSTR, const BYTE* data, DWORD size) override {
        // Comes before the insert, since growing the vector allocates. Counted, it would shift the
        // numbering and could fail in the test's code instead of the library's.
        AllocExempt exempt;
        std::lock_guard<std::mutex> lock(m_mutex);
        m_data.insert(m_data.end(), data, data + size);
        ++m_blocks;
    }
    void STDMETHODCALLTYPE OnComplete(BSTR, DWORD result) override {
        AllocExempt exempt;
        std::lock_guard<std::mutex> lock(m_mutex);
        ++m_completes;
        m_result = result;
        m_changed.notify_all();
    }
    // The getters take the lock because the test polls them while callbacks may still be arriving
    // on other threads.
    int Completes() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_completes;
    }
    int Blocks() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_blocks;
    }
    DWORD Result() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_result;
    }
    // Returns a copy made under the lock, so the caller can read it while the sink goes on
    // receiving.
    std::vector<BYTE> Data() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_data;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<BYTE> m_data;
    int m_blocks = 0;
    int m_completes = 0;
    DWORD m_result = 0;
};

// All but Sink also write to a file. WindowGone passes the handle of a window that was destroyed
// before the start.
enum class Start { Sink, SinkToFile, Window, WindowGone };
// What happens between the start and the removal. RunOnce calls RemoveByUrl in every case, even
// after the download has ended.
enum class Then { RunToEnd, RemoveAtOnce, RemoveMidBody, RemoveWhileReadPends };

struct Case {
    const char* name;
    // A function and not a stored script, so each run of the walk starts from a fresh one.
    std::function<Script()> script;
    Start start;
    Then then;
    DWORD normal;  // the result without failures
    // A length of 0 asks for the whole resource. The check that bytes outside the range are
    // unchanged is made only when the length is not 0.
    DWORD rangeStart, rangeLength;
    DWORD bodyBytes;  // what the normal result delivers
};
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

const wchar_t kUrl[] = L"http://127.0.0.1:8766/t/file.bin";

// The connection is held, so a removal right after the start finds the download still in progress.
Script HeldConnect() {
    Script s;
    s.connects = {Hold()};
    return s;
}
Script WholeBody() {
    Script s;
    s.responses = {Body(300000, {100000, 100000, 100000})};
    // The send and the first read finish asynchronously and the second read at once, so one walk
    // passes through both ways of completing.
    s.responses[0].send = Async();
    s.responses[0].reads = {Async(), Now()};
    return s;
}
Script RangeBody() {
    Script s;
    Response r = Body(5000, {3000, 2000});
    r.status = L"206";
    // Bytes 1000 to 5999 are 5000 bytes, the body size above. bodyStart makes the pattern begin at
    // 1000 as well, so each byte matches its offset in the file.
    r.contentRange = L"bytes 1000-5999/20000";
    r.bodyStart = 1000;
    s.responses = {r};
    return s;
}
Script RedirectThen404Resend() {
    Script s;
    // Three answers for one download: the redirect, a 404 at the new place, and a body for the
    // request sent again after it.
    s.responses = {Redirect(302, std::wstring(L"http://127.0.0.1:8766/t/moved.bin")), Status(404), Body(2000)};
    return s;
}
Script ReadThatHolds() {
    Script s;
    s.responses = {Body(300000, {100000, 100000, 100000})};
    // The first read delivers data and the second stays pending, which is the state the removal
    // has to interrupt.
    s.responses[0].reads = {Now(), Hold()};
    return s;
}

std::vector<BYTE> ReadAll(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<BYTE>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class Torture : public ::testing::TestWithParam<Case> {
protected:
    void SetUp() override {
        // The process id keeps test processes that run side by side out of each other's files.
        m_dir = std::filesystem::temp_directory_path() / ("zrtorture-" + std::to_string(getpid()));
        std::filesystem::create_directories(m_dir);
    }
    void TearDown() override {
        // The overload with an error code does not throw when the folder cannot be removed.
        std::error_code ignored;
        std::filesystem::remove_all(m_dir, ignored);
    }
    // One run with allocation `n` failing; returns how many allocations it counted.
    long RunOnce(long n);

    AllocExempt m_exempt;  // the test's own thread, but for its calls into the library
    std::filesystem::path m_dir;
};

// Runs a call into the library with its allocations counted.
template <class F>
auto Counted(F&& f) {
    // Lifts one level of exemption, the one m_exempt holds for the test's thread. Call it only on
    // that thread and do not nest it, or the count would drop below zero.
    --g_allocExempt;
    struct Restore {
        // A destructor puts the exemption back even when f leaves with std::bad_alloc, which is an
        // expected outcome here.
        ~Restore() { ++g_allocExempt; }
    } restore;
    return f();
}

long Torture::RunOnce(long n) {
    const Case& c = GetParam();
    IZRInternet* host = ZRInternet_GetInterface();
    Reset(c.script());
    const std::filesystem::path file = m_dir / "file.bin";
    // The file is written anew for each run, so damage from one failing allocation cannot show up
    // in the next run. The fill value is what the untouched bytes are compared with later.
    const std::vector<BYTE> before(20000, 0xEE);
    {
        // The block closes the stream before the library opens the same file.
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(before.data()), static_cast<std::streamsize>(before.size()));
    }
    const bool toFile = c.start != Start::Sink;
    const bool window = c.start == Start::Window || c.start == Start::WindowGone;
    Sink sink;
    HWND hwnd = window ? CreateWindowExW(0, L"STATIC", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr)
                       : nullptr;
    int windowCompletes = 0;
    DWORD windowResult = 0;
    auto pump = [&] {
        MSG msg;
        // hwnd is captured by reference, so once it is set to null for WindowGone the pump does
        // nothing.
        while (hwnd && PeekMessageW(&msg, hwnd, 0, 0, PM_REMOVE)) {
            if (msg.message != WM_INTERNETHTTP_NOTIFY) continue;
            auto* block = reinterpret_cast<InternetNotifyData*>(msg.lParam);
            if (msg.wParam == NOTIFY_COMPLETE) {
                ++windowCompletes;
                // The result must be read before the block is freed just below. Each notification
                // taken from the queue carries a block that the receiver frees, or the leak check
                // at the end would report it.
                windowResult = block->param1;
            }
            host->FreeMessageData(block);
        }
    };
    auto completes = [&] { return window ? windowCompletes : sink.Completes(); };

    // Keeps the handle value for the start call after hwnd is cleared.
    HWND target = hwnd;
    if (c.start == Start::WindowGone) {
        DestroyWindow(hwnd);  // a window that is gone: every post to it fails
        hwnd = nullptr;
    }
    bool started = false, threw = false;
    // Cleared before arming, so a note from an earlier run cannot excuse a missing completion in
    // this one.
    g_completePostFailed = false;
    // Armed only after the file, sink and window exist, so the numbering begins with the start
    // call.
    torture::Arm(n);
    try {
        started = Counted([&] {
            // The path is built inside the counted call, so its allocations take numbers as well.
            // If one of them fails, the run ends like a start that threw.
            const std::wstring path = file.wstring();
            return window ? host->StartWithWindow(kUrl, target, path.c_str(), c.rangeStart, c.rangeLength, nullptr)
                          : host->StartWithNotify(kUrl, &sink, toFile ? path.c_str() : nullptr, c.rangeStart,
                                                  c.rangeLength, nullptr);
        });
    } catch (const std::bad_alloc&) {
        threw = true;
    }
    Clock::time_point t = Clock::now();
    if (started) {
        switch (c.then) {
            case Then::RunToEnd:
                // With WindowGone no completion can be seen, so the loop is skipped and the
                // removal follows at once. In the other cases the time limit turns a lost
                // completion into a failed check instead of a hang.
                while (completes() == 0 && MsSince(t) < 5000 && c.start != Start::WindowGone) {
                    pump();
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                }
                break;
            case Then::RemoveAtOnce: break;
            case Then::RemoveMidBody:
                // Also ends on a completion, because the failed allocation may end the download
                // before the first block arrives.
                while (sink.Blocks() == 0 && completes() == 0 && MsSince(t) < 5000)
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                break;
            case Then::RemoveWhileReadPends:
                // Waits for the second read to be pending. The outcome is not checked, since a
                // failed allocation can end the download before it gets that far.
                WaitFor("InternetReadFileExA(R1, 131072, 0x1, ctx1) -> pending", 1, 5000);
                break;
        }
    }
    Clock::time_point r = Clock::now();
    // Done while still armed, so the removal's own allocations are walked too, also when the start
    // failed and there may be nothing to remove.
    Counted([&] { host->RemoveByUrl(kUrl); });
    const long long removal = MsSince(r);
    // From here on nothing is counted or made to fail, so the checks can allocate freely.
    const long counted = torture::Disarm();
    // A removal from outside reports before it returns; a window's message follows in its queue.
    pump();

    SCOPED_TRACE(testing::Message() << "allocation " << n << " failing");
    EXPECT_LT(removal, 3000) << "the removal exceeded the stop bound";
    if (!started) {
        EXPECT_EQ(completes(), 0) << (threw ? "a start that threw" : "a refused start") << " reported";
    } else if (c.start != Start::WindowGone && !(window && completes() == 0 && g_completePostFailed)) {
        // Two cases are left out above: a window that is gone receives nothing, and a completion
        // that could not be queued is lost. In both, the handle and file checks below still apply.
        EXPECT_EQ(completes(), 1) << "a started download did not complete exactly once";
        const DWORD result = window ? windowResult : sink.Result();
        // A stopped result is accepted only where the case removes the download early; one that
        // runs to its end must not report it.
        const bool stopped = c.then != Then::RunToEnd && result == HTTP_RESULT_STOPPED;
        EXPECT_TRUE(result == HTTP_RESULT_FAILED || result == c.normal || stopped) << "result " << result;
        // Content is checked only for a full success. A failed or removed download may have
        // delivered just part of the body.
        if (result == c.normal && c.normal == HTTP_RESULT_OK && c.then == Then::RunToEnd) {
            if (toFile) {
                const std::vector<BYTE> after = ReadAll(file);
                for (DWORD i = 0; i < c.bodyBytes && c.rangeStart + i < after.size(); ++i)
                    if (after[c.rangeStart + i] != Pattern(c.rangeStart + i)) {
                        ADD_FAILURE() << "OK, but file byte " << c.rangeStart + i << " is wrong";
                        break;
                    }
            } else {
                EXPECT_EQ(sink.Data().size(), c.bodyBytes) << "OK, but the sink got other bytes";
            }
        }
    }
    // Made whatever the outcome, even for a refused start. With a range of 5000 from 1000, bytes 0
    // to 999 and 6000 to 19999 must still hold the fill value. A whole download replaces the
    // content, so it is left out.
    if (toFile && c.rangeLength != 0) {
        const std::vector<BYTE> after = ReadAll(file);
        EXPECT_EQ(after.size(), before.size()) << "the file changed length";
        for (std::size_t o = 0; o < after.size(); ++o) {
            // The cast makes the sum in size_t, so a large start and length do not wrap at 32
            // bits.
            if (o >= c.rangeStart && o < std::size_t(c.rangeStart) + c.rangeLength) continue;
            if (after[o] != before[o]) {
                ADD_FAILURE() << "file byte " << o << " outside the range changed";
                break;
            }
        }
    }
    // Handles may still be closing on other threads after the removal has returned, so they get a
    // bounded time to reach zero.
    t = Clock::now();
    while (LiveHandles() != 0 && MsSince(t) < 3000) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(LiveHandles(), 0) << "an internet handle left open";
    EXPECT_EQ(BadCloses(), 0) << "an internet handle closed twice";
    // Null for WindowGone, whose window was already destroyed.
    if (hwnd) DestroyWindow(hwnd);
    return counted;
}

// Walks until allocation n is no longer reached; false when a run failed.
bool Walk(const std::function<long(long)>& runOnce, const char* name) {
    long n = 1;
    const bool trace = std::getenv("ZR_TORTURE_TRACE") != nullptr;
    for (; n < 20000; ++n) {
        if (trace) std::fprintf(stderr, "allocation %ld fails\n", n);
        const long counted = runOnce(n);
        if (::testing::Test::HasFailure()) return false;
        if (counted < n) break;  // allocation n was not reached: the walk is complete
    }
    std::printf("%s: %ld allocations walked\n", name, n - 1);
    return true;
}

TEST_P(Torture, EveryAllocationFailingInTurn) {
    Walk([this](long n) { return RunOnce(n); }, GetParam().name);
    // Every allocation inside these calls failed: none may allocate. A download that gets under
    // way meets each of them but WakeConditionVariable, which the library does not use.
    const bool underWay = GetParam().then != Then::RemoveAtOnce;
    for (const torture::NoFailCall& call : torture::NoFailCalls()) {
        std::printf("  %s: %ld calls\n", call.name, call.entered);
        EXPECT_EQ(call.allocations, 0) << call.name << " allocated";
        if (underWay && std::string(call.name) != "WakeConditionVariable") {
            EXPECT_GT(call.entered, 0) << call.name << " was not met";
        }
    }
    EXPECT_EQ(__lsan_do_recoverable_leak_check(), 0) << "LeakSanitizer found leaks";
}

// The same walks with the library's trace on: a line that cannot be made is dropped, and the
// downloads end as they do without it. The process's first start decides the trace, so this
// one opens it before the walk (a process whose downloads started earlier skips).
class TracedTorture : public Torture {
protected:
    void SetUp() override {
        Torture::SetUp();
        m_trace = std::filesystem::temp_directory_path() / ("zrtorture-" + std::to_string(getpid()) + ".trace");
        setenv("ZRINTERNET_TRACE", m_trace.c_str(), 1);
        if (ZRTrace::Start(L"notify", L"-", nullptr, 0, 0, nullptr) == 0) GTEST_SKIP() << "the trace is off in this process";
    }
    void TearDown() override {
        std::error_code ignored;
        std::filesystem::remove(m_trace, ignored);
        Torture::TearDown();
    }
    std::filesystem::path m_trace;
};

TEST_P(TracedTorture, EveryAllocationFailingInTurn) {
    ASSERT_TRUE(Walk([this](long n) { return RunOnce(n); }, GetParam().name));
    std::ifstream in(m_trace);
    const std::regex whole(R"(\d+\.\d{3} t\d+ #\d+ \S.*)");
    std::size_t lines = 0;
    for (std::string line; std::getline(in, line); ++lines) ASSERT_TRUE(std::regex_match(line, whole)) << line;
    EXPECT_GT(lines, 100u);
    EXPECT_EQ(__lsan_do_recoverable_leak_check(), 0) << "LeakSanitizer found leaks";
}

// The last three numbers of a row are range start, range length and body size. The expected result
// is STOPPED where the script holds, as such a download can end only by the removal.
// RemovalMidBody expects OK instead, because the download may finish before the removal reaches
// it, and STOPPED is accepted there too.
INSTANTIATE_TEST_SUITE_P(
    Walk, Torture,
    ::testing::Values(Case{"StartWithNotify", HeldConnect, Start::Sink, Then::RemoveAtOnce, HTTP_RESULT_STOPPED, 0, 0, 0},
                      Case{"StartWithWindow", HeldConnect, Start::Window, Then::RemoveAtOnce, HTTP_RESULT_STOPPED, 0, 0, 0},
                      Case{"WholeDownloadToFile", WholeBody, Start::SinkToFile, Then::RunToEnd, HTTP_RESULT_OK, 0, 0, 300000},
                      Case{"RangeToFile", RangeBody, Start::SinkToFile, Then::RunToEnd, HTTP_RESULT_OK, 1000, 5000, 5000},
                      Case{"WholeDownloadToSink", WholeBody, Start::Sink, Then::RunToEnd, HTTP_RESULT_OK, 0, 0, 300000},
                      Case{"RedirectAnd404Resend", RedirectThen404Resend, Start::Sink, Then::RunToEnd, HTTP_RESULT_OK, 0, 0, 2000},
                      Case{"WindowDownload", WholeBody, Start::Window, Then::RunToEnd, HTTP_RESULT_OK, 0, 0, 300000},
                      Case{"WindowWhosePostsFail", RangeBody, Start::WindowGone, Then::RunToEnd, HTTP_RESULT_OK, 1000, 5000, 5000},
                      Case{"RemovalMidBody", WholeBody, Start::Sink, Then::RemoveMidBody, HTTP_RESULT_OK, 0, 0, 300000},
                      Case{"RemovalWhileReadPends", ReadThatHolds, Start::Sink, Then::RemoveWhileReadPends, HTTP_RESULT_STOPPED, 0, 0, 0}),
    [](const auto& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(
    Traced, TracedTorture,
    ::testing::Values(Case{"RangeToFile", RangeBody, Start::SinkToFile, Then::RunToEnd, HTTP_RESULT_OK, 1000, 5000, 5000},
                      Case{"RedirectAnd404Resend", RedirectThen404Resend, Start::Sink, Then::RunToEnd, HTTP_RESULT_OK, 0, 0, 2000},
                      Case{"RemovalWhileReadPends", ReadThatHolds, Start::Sink, Then::RemoveWhileReadPends, HTTP_RESULT_STOPPED, 0, 0, 0}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
