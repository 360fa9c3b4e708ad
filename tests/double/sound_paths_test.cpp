// Sound behaviour where the plain algorithm falls short: a removal's cut of an older file,
// directories that appear meanwhile, blocks that cannot be posted, removals that must not hold
// the host's lock, and callbacks that call the host.
#include <atomic>
#include <future>
#include <thread>

#include "dl_support.h"

using namespace dltest;
using namespace inetdouble;

namespace {

class SoundPaths : public DoubleTest {};

// A download to the end cuts an older, longer file at the range start once the body is coming, so
// one removed part-way leaves no stale tail. (How an answer places or fails a part, and the cuts
// on a failure, are scenarios of tests/cases.)
TEST_F(SoundPaths, WholeDownloadRemovedPartWayLeavesNoOlderTail) {
    Response answer = Body(300);
    // The first read brings 100 bytes, the next one (for the other 200) never completes.
    answer.chunks = {100, 200};
    answer.reads = {Now(), Hold()};
    Script script;
    script.responses = {answer};
    Use(script);
    std::wstring path = SavePath("f.bin");
    WriteFile(path, 500, 'Z');
    Recorder sink(kUrl);
    ASSERT_TRUE(StartSink(kUrl, &sink, &path, 0, 0));
    ASSERT_TRUE(WaitFor("InternetReadFileExA(R1, 200, 0x1, ctx1) -> pending")) << Join(Log());
    m_host->RemoveByUrl(kUrl.c_str());
    std::vector<std::string> events = sink.Events();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back(), "Complete 2") << Join(events);
    std::vector<BYTE> file = ReadFile(path);
    ASSERT_EQ(file.size(), 100u);
    for (std::size_t i = 0; i < file.size(); ++i) ASSERT_EQ(file[i], Pattern(i)) << "byte " << i;
    ExpectCleanClose();
}

TEST_F(SoundPaths, DirectoryAppearingMeanwhileIsSuccess) {
    Script script;
    script.responses = {Status(304)};
    Use(script);
    std::wstring dir = (m_dir / "made-by-someone-else").wstring();
    CreateBehindAccess(dir);
    Recorder& sink = Sink(kUrl);
    std::wstring path = dir + L"/deeper/f.bin";
    EXPECT_TRUE(StartSink(kUrl, &sink, &path));
    EXPECT_TRUE(std::filesystem::is_directory(dir + L"/deeper"));
}

// Every post fails: the library frees each block itself (LeakSanitizer would report it).
TEST_F(SoundPaths, BlocksThatCannotBePostedAreFreed) {
    Script script;
    script.responses = {Body(300000, {131072, 131072, 37856})};
    Use(script);
    HWND gone;
    {
        WindowClient window(kUrl);
        gone = window.Hwnd();
    }
    ASSERT_TRUE(StartWindow(kUrl, gone, SavePath("f.bin")));
    ASSERT_TRUE(WaitFor("InternetCloseHandle(S1)", 1, 10000));
    m_host->RemoveByUrl(kUrl.c_str());
    ExpectCleanClose();
}

// A removal that waits for a worker stuck in its sink keeps no other caller waiting.
TEST_F(SoundPaths, RemovalWaitsOutsideTheHostLock) {
    Script script;
    script.responses = {Body(10)};
    Use(script);
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::promise<void> entered;
    Recorder& stuck = Sink(L"http://h/stuck");
    stuck.hook = [&, released](const std::string& event) {
        if (event == "Begin") {
            entered.set_value();
            released.wait_for(std::chrono::seconds(5));
        }
    };
    ASSERT_TRUE(StartSink(L"http://h/stuck", &stuck));
    entered.get_future().wait();
    std::thread remover([&] { m_host->RemoveByUrl(L"http://h/stuck"); });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the remover is waiting for the worker
    auto start = Clock::now();
    Recorder& other = Sink(L"http://h/other");
    EXPECT_TRUE(StartSink(L"http://h/other", &other));
    m_host->PauseByUrl(L"http://h/other");
    m_host->RemoveByUrl(L"http://h/other");
    EXPECT_LT(MsSince(start), 1000) << "other callers went on while the removal waited";
    release.set_value();
    remover.join();
    EXPECT_LE(stuck.Completes(), 1);
    EXPECT_EQ(other.Completes(), 1);
}

TEST_F(SoundPaths, OnCompleteMayStartAnotherDownload) {
    Script script;
    script.responses = {Status(304)};
    Use(script);
    Recorder& first = Sink(L"http://h/first");
    Recorder& second = Sink(L"http://h/second");
    std::atomic<int> started{-1};
    first.hook = [&](const std::string& event) {
        if (event.rfind("Complete", 0) == 0)
            started = m_host->StartWithNotify(L"http://h/second", &second, nullptr, 0, 0, nullptr) ? 1 : 0;
    };
    ASSERT_TRUE(StartSink(L"http://h/first", &first));
    ASSERT_TRUE(second.WaitComplete());
    m_urls.push_back(L"http://h/second");
    auto start = Clock::now();
    while (started.load() < 0 && MsSince(start) < 5000) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    EXPECT_EQ(started.load(), 1);
    EXPECT_EQ(Join(second.Events()), "Begin, Complete 1");
}

struct SelfRemoval {
    const char* name;
    const char* when;  // the notification during which the task removes itself
    bool byUrl;
};
void PrintTo(const SelfRemoval& c, std::ostream* os) { *os << c.name; }

class RemovesItself : public DoubleTest, public ::testing::WithParamInterface<SelfRemoval> {};

// A task removing itself from its own callback neither deadlocks nor waits for its own end; the
// task is gone once its worker has ended.
TEST_P(RemovesItself, FromItsCallback) {
    Script script;
    script.responses = {Body(10)};
    Use(script);
    Recorder& sink = Sink(kUrl);
    std::atomic<long long> took{-1};
    std::atomic<bool> once{false};
    sink.hook = [&](const std::string& event) {
        if (event.rfind(GetParam().when, 0) != 0 || once.exchange(true)) return;
        auto start = Clock::now();
        if (GetParam().byUrl)
            m_host->RemoveByUrl(kUrl.c_str());
        else
            m_host->RemoveByNotify(&sink);
        took = MsSince(start);
    };
    ASSERT_TRUE(StartSink(kUrl, &sink));
    ASSERT_TRUE(WaitFor("InternetCloseHandle(S1)", 1, 10000)) << Join(sink.Events());
    auto start = Clock::now();
    while (took.load() < 0 && MsSince(start) < 5000) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_GE(took.load(), 0);
    EXPECT_LT(took.load(), 1000);
    EXPECT_LE(sink.Completes(), 1);
    // Once the worker has ended the task is no longer listed: its sink and URL are free again.
    bool free = false;
    for (start = Clock::now(); !free && MsSince(start) < 5000; std::this_thread::sleep_for(std::chrono::milliseconds(20)))
        free = StartSink(L"http://h/again", &sink);
    EXPECT_TRUE(free);
    // The hook refers to this body's locals: no task may call it once the body has returned.
    m_host->RemoveByNotify(&sink);
}

INSTANTIATE_TEST_SUITE_P(
    Table, RemovesItself,
    ::testing::Values(SelfRemoval{"BySinkOnBegin", "Begin", false},
                      SelfRemoval{"BySinkOnProgress", "Progress 0/10", false},
                      SelfRemoval{"ByUrlOnComplete", "Complete", true}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
