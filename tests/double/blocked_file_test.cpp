// A worker blocked in a file call of its own (a FIFO without a reader blocks the open without
// limit): the removal still keeps its bound with one HTTP_RESULT_STOPPED, other downloads' file
// calls go on meanwhile, and the abandoned worker later closes its file and ends by itself.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sys/syscall.h>

#include <atomic>
#include <fstream>
#include <thread>
#include <vector>

#include "dl_support.h"

using namespace dltest;
using namespace inetdouble;

namespace {

class BlockedFile : public DoubleTest {};

// Threads of this process that are inside the system call `number` (other threads come and go
// meanwhile: workers of finished downloads end after their tasks, so a count would not do).
std::vector<std::string> ThreadsInSystemCall(long number) {
    std::vector<std::string> found;
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task", ignored)) {
        std::ifstream in(entry.path() / "syscall");
        long current = -1;
        if (in >> current && current == number) found.push_back(entry.path().string());
    }
    return found;
}

// Descriptors of this process open on `path`.
int OpenDescriptorsOf(const std::string& path) {
    int count = 0;
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        if (std::filesystem::read_symlink(entry.path(), ignored) == path) ++count;
    }
    return count;
}

TEST_F(BlockedFile, RemovalOfAWorkerOpeningAFifoKeepsItsBound) {
    Script script;
    script.responses = {Body(10)};
    Use(script);
    std::wstring fifo = SavePath("pipe");
    std::string fifoPath = (m_dir / "pipe").string();
    ASSERT_EQ(::mkfifo(fifoPath.c_str(), 0600), 0);

    const std::wstring blockedUrl = L"http://127.0.0.1:8766/blocked";
    Recorder& blocked = Sink(blockedUrl);
    ASSERT_TRUE(StartSink(blockedUrl, &blocked, &fifo));
    auto start = Clock::now();
    while (MsSince(start) < 5000 && Join(blocked.Events()).find("Progress 0/10") == std::string::npos)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    ASSERT_EQ(Join(blocked.Events()), "Begin, Length 10, Progress 0/10");
    std::vector<std::string> inOpen;
    start = Clock::now();
    while (MsSince(start) < 5000 && (inOpen = ThreadsInSystemCall(SYS_openat)).empty())
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    ASSERT_EQ(inOpen.size(), 1u) << "the worker waits inside open()";
    const std::filesystem::path worker = inOpen.front();

    // Another download opens, writes and closes its file meanwhile.
    const std::wstring otherUrl = L"http://127.0.0.1:8766/other";
    std::wstring otherPath = SavePath("other.bin");
    Recorder& other = Sink(otherUrl);
    ASSERT_TRUE(StartSink(otherUrl, &other, &otherPath));
    ASSERT_TRUE(other.WaitComplete(5000)) << Join(other.Events());
    EXPECT_EQ(other.Events().back(), "Complete 0");
    EXPECT_EQ(ReadFile(otherPath), PatternBytes(0, 10));
    m_host->RemoveByUrl(otherUrl.c_str());

    start = Clock::now();
    m_host->RemoveByUrl(blockedUrl.c_str());
    long long took = MsSince(start);
    EXPECT_GE(took, 2500) << "the worker could not see the stop";
    EXPECT_LT(took, 4500) << "the 3000 ms bound, with slack";
    EXPECT_EQ(Join(blocked.Events()), "Begin, Length 10, Progress 0/10, Complete 2") << "reported before returning";
    EXPECT_EQ(blocked.Completes(), 1);

    // A reader lets the open finish: the abandoned worker unwinds, closes its end and ends.
    int reader = ::open(fifoPath.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    start = Clock::now();
    while (std::filesystem::exists(worker) && MsSince(start) < 10000)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_FALSE(std::filesystem::exists(worker)) << "the abandoned worker ended";
    EXPECT_EQ(OpenDescriptorsOf(fifoPath), 1) << "only the reader is left";
    ::close(reader);
    EXPECT_EQ(blocked.Completes(), 1);
}

// The STOPPED report of a worker left in a file call comes on the removing thread, which acts for
// the task meanwhile: a start of the same sink made from that report neither waits for the report
// itself nor is refused, and its download reports after the report has returned.
TEST_F(BlockedFile, StoppedReportOnTheRemovingThreadMayStartTheSinkAgain) {
    Script script;
    script.responses = {Body(10), Body(10)};
    Use(script);
    std::wstring fifo = SavePath("pipe");
    std::string fifoPath = (m_dir / "pipe").string();
    ASSERT_EQ(::mkfifo(fifoPath.c_str(), 0600), 0);

    const std::wstring blockedUrl = L"http://127.0.0.1:8766/blocked";
    const std::wstring againUrl = L"http://127.0.0.1:8766/again";
    std::wstring againPath = SavePath("again.bin");
    Recorder& blocked = Sink(blockedUrl);
    std::atomic<int> started{-1};
    std::atomic<bool> inReport{false};
    blocked.hook = [&](const std::string& event) {
        if (event == "Complete 2") {
            inReport = true;
            started = m_host->StartWithNotify(againUrl.c_str(), &blocked, againPath.c_str(), 0, 0, nullptr) ? 1 : 0;
            std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the new download's worker runs meanwhile; it must not call the sink yet
            inReport = false;
        } else if (event == "Begin" && inReport.load()) {
            started = 2;  // called beside the report
        }
    };
    ASSERT_TRUE(StartSink(blockedUrl, &blocked, &fifo));
    auto start = Clock::now();
    while (MsSince(start) < 5000 && ThreadsInSystemCall(SYS_openat).empty())
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    ASSERT_EQ(ThreadsInSystemCall(SYS_openat).size(), 1u) << "the worker waits inside open()";

    start = Clock::now();
    m_host->RemoveByUrl(blockedUrl.c_str());
    EXPECT_LT(MsSince(start), 4500) << "the 3000 ms bound, with slack, and the report's own 300 ms";
    EXPECT_EQ(started.load(), 1);
    start = Clock::now();
    while (blocked.Completes() < 2 && MsSince(start) < 5000) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(Join(blocked.Events()),
              "Begin, Length 10, Progress 0/10, Complete 2, Begin, Length 10, Progress 0/10, Progress 10/10, Complete 0");
    m_host->RemoveByNotify(&blocked);
    int reader = ::open(fifoPath.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    start = Clock::now();
    while (!ThreadsInSystemCall(SYS_openat).empty() && MsSince(start) < 10000)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ::close(reader);
}

}  // namespace
