// A start whose worker is slow to be created (here: the C library's loader is busy loading a
// library, so the start's module lookup and thread set-up wait) holds up only the operations of
// its own keys; the host's other callers go on meanwhile. POSIX only: the loader is held by a
// library whose constructor waits (slow_load_module.c).
#include <dlfcn.h>
#include <poll.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <string>

#include "front/internet_host.h"
#include "library_test_util.h"
#include "zr_test_server.h"

namespace {

// How long the start is kept waiting before each check; far below the loader's hold.
constexpr DWORD kSettle = 300;
// Operations of other keys take no time of their own; the rest is slack for a loaded machine.
constexpr DWORD kOtherKeysBound = 1500;

class Signal {
public:
    Signal() : m_h(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}
    ~Signal() { CloseHandle(m_h); }
    void Set() { SetEvent(m_h); }
    void Wait() { WaitForSingleObject(m_h, INFINITE); }
    bool Wait(DWORD timeoutMs) { return WaitForSingleObject(m_h, timeoutMs) == WAIT_OBJECT_0; }

private:
    HANDLE m_h;
};

// Loads the waiting library on a thread of its own; between Hold and Release the loader is busy.
class BusyLoader {
public:
    BusyLoader() {
        if (pipe(m_entered) != 0 || pipe(m_gate) != 0) std::abort();
        setenv("ZR_SLOW_LOAD_ENTERED", std::to_string(m_entered[1]).c_str(), 1);
        setenv("ZR_SLOW_LOAD_GATE", std::to_string(m_gate[0]).c_str(), 1);
    }
    ~BusyLoader() {
        Release();
        for (int fd : {m_entered[0], m_entered[1], m_gate[0], m_gate[1]}) close(fd);
        unsetenv("ZR_SLOW_LOAD_ENTERED");
        unsetenv("ZR_SLOW_LOAD_GATE");
    }
    // True once the library's constructor runs (and waits).
    bool Hold() {
        m_loader = std::make_unique<TestThread>(
            [this] { m_module = dlopen(ZR_SLOW_LOAD_MODULE, RTLD_NOW | RTLD_LOCAL); });
        pollfd entered{m_entered[0], POLLIN, 0};
        char byte = 0;
        return poll(&entered, 1, static_cast<int>(kDownloadTimeout)) == 1 && read(m_entered[0], &byte, 1) == 1;
    }
    void Release() {
        if (!m_loader) return;
        char byte = 1;
        if (write(m_gate[1], &byte, 1) != 1) std::abort();
        EXPECT_TRUE(m_loader->Join(kDownloadTimeout));
        m_loader.reset();
        EXPECT_NE(m_module, nullptr) << dlerror();
        if (m_module != nullptr) dlclose(m_module);
        m_module = nullptr;
    }

private:
    int m_entered[2] = {-1, -1};
    int m_gate[2] = {-1, -1};
    std::unique_ptr<TestThread> m_loader;
    void* m_module = nullptr;
};

enum class By { Url, Sink };

class StartUnderWay : public testing::TestWithParam<By> {};

// While the start waits for its worker: removals, pauses and resumes of other keys return at
// once; a removal of the start's key waits for it and then finds its task, which ends with one
// stopped report; the start returns true.
TEST_P(StartUnderWay, HoldsUpOnlyTheOperationsOfItsKeys) {
    const By by = GetParam();
    std::string token = ZrUniqueToken();
    // The body stalls, so the download is still running when the removal finds it.
    std::wstring url = ZrServerUrl("/t/" + token + "/slow?size=100000&stall_at=10&stall_ms=10000");
    std::wstring otherUrl = ZrServerUrl("/t/" + token + "/other?size=10");
    RecordingSink sink;
    RecordingSink otherSink;
    // The sinks outlive the host, and the host the threads that call it.
    auto host = std::make_unique<CZRInternetHost>();
    Signal startNow;
    Signal removeNow;
    std::atomic<int> started{-1};
    std::atomic<bool> removed{false};
    // Made before the loader is held: a thread's creation may wait for it too.
    TestThread starter([&] {
        startNow.Wait();
        started = host->StartWithNotify(url.c_str(), &sink, nullptr, 0, 0, nullptr) ? 1 : 0;
    });
    TestThread remover([&] {
        removeNow.Wait();
        if (by == By::Url) {
            host->RemoveByUrl(url.c_str());
        } else {
            host->RemoveByNotify(&sink);
        }
        removed = true;
    });
    Signal otherKeysNow;
    // Set by the body itself: a thread's own end may wait for the loader too.
    Signal otherKeysDone;
    TestThread otherKeys([&] {
        otherKeysNow.Wait();
        host->RemoveByUrl(otherUrl.c_str());
        host->RemoveByNotify(&otherSink);
        host->PauseByUrl(otherUrl.c_str());
        host->ResumeByUrl(otherUrl.c_str());
        otherKeysDone.Set();
    });
    // On an early return the threads still run (once the loader is released) and are joined.
    struct LetGo {
        Signal* signals[3];
        ~LetGo() {
            for (Signal* signal : signals) signal->Set();
        }
    } letGo{{&startNow, &removeNow, &otherKeysNow}};

    BusyLoader loader;
    ASSERT_TRUE(loader.Hold());
    startNow.Set();
    Sleep(kSettle);
    ASSERT_EQ(started.load(), -1) << "the start did not wait for the loader: nothing to see";

    otherKeysNow.Set();
    EXPECT_TRUE(otherKeysDone.Wait(kOtherKeysBound)) << "operations of other keys waited for the start's worker";
    removeNow.Set();
    Sleep(kSettle);
    EXPECT_FALSE(removed.load()) << "a removal of the start's key did not wait for the start";
    EXPECT_EQ(started.load(), -1);

    loader.Release();
    EXPECT_TRUE(starter.Join(kDownloadTimeout));
    EXPECT_TRUE(remover.Join(kDownloadTimeout));
    EXPECT_TRUE(otherKeys.Join(kDownloadTimeout));
    EXPECT_EQ(started.load(), 1);
    EXPECT_EQ(sink.CompleteCount(), 1) << sink.Trace();
    EXPECT_EQ(sink.Trace().substr(sink.Trace().size() - 2), "C2") << sink.Trace();
    host.reset();
    EXPECT_EQ(sink.CompleteCount(), 1) << sink.Trace();
    EXPECT_EQ(otherSink.Trace(), "");
}

INSTANTIATE_TEST_SUITE_P(Keys, StartUnderWay, testing::Values(By::Url, By::Sink),
                         [](const testing::TestParamInfo<By>& info) {
                             return std::string(info.param == By::Url ? "ByUrl" : "BySink");
                         });

}  // namespace
