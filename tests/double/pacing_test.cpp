// The pacing waits pass through the library's seam: every read is preceded by one wait of the
// promised 500 ms, and a test that shortens the seam shortens the download, nothing else.
#include <gmock/gmock.h>

#include <mutex>
#include <vector>

#include "dl_support.h"
#include "http/pacing.h"

using namespace dltest;
using namespace inetdouble;

namespace {

std::mutex g_askedLock;
std::vector<DWORD> g_asked;

DWORD RecordAndSkip(DWORD milliseconds) {
    std::lock_guard<std::mutex> lock(g_askedLock);
    g_asked.push_back(milliseconds);
    return 0;
}

class Pacing : public DoubleTest {
protected:
    void SetUp() override {
        DoubleTest::SetUp();
        g_asked.clear();
        SetPacingWaitLength(&RecordAndSkip);
    }
    void TearDown() override {
        DoubleTest::TearDown();
        SetPacingWaitLength(nullptr);
    }
};

TEST_F(Pacing, EveryReadAndTheBodysEndWaitThroughTheSeam) {
    Script script;
    script.responses = {Body(300000)};
    Use(script);
    const Clock::time_point start = Clock::now();
    auto events = RunSink(kUrl);
    const long long elapsed = MsSince(start);
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back(), "Complete 0");
    const int reads = Count("InternetReadFileExA");
    EXPECT_EQ(reads, 3);  // 131072, 131072 and the last 37856 bytes
    std::lock_guard<std::mutex> lock(g_askedLock);
    // One wait before each read and one before the end that the whole length gives.
    EXPECT_THAT(g_asked, ::testing::Each(500u));
    EXPECT_EQ(g_asked.size(), static_cast<std::size_t>(reads) + 1);
    // Four unshortened waits would take two seconds.
    EXPECT_LT(elapsed, 1500);
}

}  // namespace
