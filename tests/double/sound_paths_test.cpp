// Sound behaviour where the plain algorithm falls short: what a range answer may do to the file,
// directories that appear meanwhile, blocks that cannot be posted, removals that must not hold
// the host's lock, and callbacks that call the host.
#include <atomic>
#include <cstring>
#include <future>
#include <thread>

#include "dl_support.h"

using namespace dltest;
using namespace inetdouble;

namespace {

constexpr DWORD kResource = 300;  // size of the resource the answers are cut from

Response Part(const char* status, DWORD from, DWORD count, const wchar_t* contentRange) {
    Response r = Body(count);
    r.status = std::wstring(status, status + std::strlen(status));
    r.bodyStart = from;
    if (contentRange) r.contentRange = contentRange;
    return r;
}

Response WithLength(Response r, std::optional<DWORD> length) {
    r.contentLength = length;
    return r;
}
Response WithType(Response r, const wchar_t* type) {
    r.contentType = type;
    return r;
}

struct RangeCase {
    const char* name;
    std::size_t existing;  // bytes of 'Z' in the file before the download
    DWORD rangeStart, rangeLength;
    Response answer;
    bool mayFail;          // the answer cannot give the part: failing is as good as placing it right
    bool mustFail;
};
void PrintTo(const RangeCase& c, std::ostream* os) { *os << c.name; }

class RangeFile : public DoubleTest, public ::testing::WithParamInterface<RangeCase> {};

// After HTTP_RESULT_OK the file holds the requested bytes at the range start, its first bytes
// as they were, and (range length 0) nothing past the body. A failure never writes wrong bytes.
TEST_P(RangeFile, HoldsExactlyTheRequestedBytes) {
    const RangeCase& c = GetParam();
    Script script;
    script.responses = {c.answer};
    Use(script);
    std::wstring path = SavePath("f.bin");
    if (c.existing) WriteFile(path, c.existing, 'Z');
    auto events = RunSink(kUrl, &path, c.rangeStart, c.rangeLength);
    ASSERT_FALSE(events.empty());
    std::vector<BYTE> file = ReadFile(path);
    std::vector<BYTE> before(c.existing, 'Z');
    if (events.back() == "Complete 0") {
        EXPECT_FALSE(c.mustFail);
        DWORD end = c.rangeLength ? std::min(c.rangeStart + c.rangeLength, kResource) : kResource;
        std::vector<BYTE> expected = before;
        if (expected.size() < end) expected.resize(end, 0);
        for (DWORD i = c.rangeStart; i < end; ++i) expected[i] = Pattern(i);
        if (!c.rangeLength) expected.resize(end);
        EXPECT_EQ(file, expected);
    } else {
        EXPECT_TRUE(c.mayFail || c.mustFail) << Join(events);
        EXPECT_EQ(events.back(), "Complete 3");
        for (std::size_t i = 0; i < file.size(); ++i) {
            bool kept = i < before.size() && file[i] == before[i];
            ASSERT_TRUE(kept || (i >= c.rangeStart && file[i] == Pattern(i))) << "wrong byte at " << i;
        }
        for (std::size_t i = 0; i < std::min<std::size_t>(c.rangeStart, c.existing); ++i)
            ASSERT_EQ(file[i], 'Z') << "prefix changed at " << i;
    }
    ExpectCleanClose();
}

INSTANTIATE_TEST_SUITE_P(
    Table, RangeFile,
    ::testing::Values(
        RangeCase{"WholeFileCutsAnOlderTail", 500, 0, 0, Body(kResource), false, false},
        RangeCase{"ResumeCutsAnOlderTail", 500, 100, 0, Part("206", 100, 200, L"bytes 100-299/300"), false, false},
        RangeCase{"ResumeBeyondTheFile", 40, 100, 0, Part("206", 100, 200, L"bytes 100-299/300"), false, false},
        RangeCase{"PartCutsNothing", 500, 100, 50, Part("206", 100, 50, L"bytes 100-149/300"), false, false},
        RangeCase{"WholeAnswerToAResume", 100, 100, 0, Body(kResource), true, false},
        RangeCase{"WholeAnswerToAPart", 500, 100, 50, Body(kResource), true, false},
        RangeCase{"PartStartingTooEarly", 500, 100, 50, Part("206", 0, 50, L"bytes 0-49/300"), false, true},
        RangeCase{"PartStartingTooLate", 500, 100, 50, Part("206", 120, 30, L"bytes 120-149/300"), false, true},
        // A 206 must be exactly the asked part: from the start, to the asked last byte or the end.
        RangeCase{"PartShorterThanAsked", 500, 100, 100, Part("206", 100, 50, L"bytes 100-149/300"), false, true},
        RangeCase{"OpenPartEndingBeforeTheTotal", 500, 100, 0, Part("206", 100, 50, L"bytes 100-149/300"), false, true},
        RangeCase{"PartLongerThanAsked", 500, 100, 100, Part("206", 100, 150, L"bytes 100-249/300"), false, true},
        RangeCase{"PartLastBeforeFirst", 500, 100, 0, Part("206", 100, 200, L"bytes 100-99/300"), false, true},
        RangeCase{"PartLastBeyondTotal", 500, 100, 0, Part("206", 100, 200, L"bytes 100-299/250"), false, true},
        RangeCase{"PartLengthDisagrees", 500, 100, 100, WithLength(Part("206", 100, 100, L"bytes 100-199/300"), 150), false, true},
        RangeCase{"PartWithoutContentRange", 500, 100, 100, Part("206", 100, 100, nullptr), false, true},
        RangeCase{"PartUnreadableRange", 500, 100, 100, Part("206", 100, 100, L"bytes=100-199"), false, true},
        RangeCase{"MultipartPart", 500, 100, 100,
                  WithType(Part("206", 100, 100, L"bytes 100-199/300"), L"Multipart/ByteRanges; boundary=x"), false, true},
        RangeCase{"PartBodyRunsOnWithoutLength", 500, 100, 50, WithLength(Part("206", 100, 80, L"bytes 100-149/300"), {}), false, true},
        RangeCase{"PartBodyShortWithoutLength", 500, 100, 50, WithLength(Part("206", 100, 30, L"bytes 100-149/300"), {}), false, true},
        RangeCase{"PartClippedByTheResourceEnd", 500, 100, 500, Part("206", 100, 200, L"bytes 100-299/300"), false, false},
        RangeCase{"OpenPartOfUnknownTotal", 40, 100, 0, Part("206", 100, 200, L"bytes 100-299/*"), false, false},
        RangeCase{"PartOfUnknownTotalShort", 500, 100, 100, Part("206", 100, 50, L"bytes 100-149/*"), false, true},
        RangeCase{"PartBlanksAndCase", 500, 100, 50, Part("206", 100, 50, L" BYTES  100 - 149 / 300 "), false, false}),
    [](const auto& info) { return std::string(info.param.name); });

// A download to the end (range length 0) cuts an older, longer file at the range start once the
// body is coming, so one that ends part-way leaves no stale tail; anything else leaves the file.
struct TailCase {
    const char* name;
    DWORD rangeStart, rangeLength;
    Response answer;
    const char* complete;
    std::size_t size;      // of the file afterwards (it held 500 bytes of 'Z')
    std::size_t patternTo; // bytes [rangeStart, patternTo) are the body's
    const char* removeAt = nullptr;  // log entry to await, then remove the download
};
void PrintTo(const TailCase& c, std::ostream* os) { *os << c.name; }

class OlderTail : public DoubleTest, public ::testing::WithParamInterface<TailCase> {};

TEST_P(OlderTail, CutOnlyWhenTheBodyComes) {
    const TailCase& c = GetParam();
    Script script;
    script.responses = {c.answer};
    Use(script);
    std::wstring path = SavePath("f.bin");
    WriteFile(path, 500, 'Z');
    std::vector<std::string> events;
    if (c.removeAt) {
        Recorder sink(kUrl);
        ASSERT_TRUE(StartSink(kUrl, &sink, &path, c.rangeStart, c.rangeLength));
        ASSERT_TRUE(WaitFor(c.removeAt)) << Join(Log());
        m_host->RemoveByUrl(kUrl.c_str());
        events = sink.Events();
    } else {
        events = RunSink(kUrl, &path, c.rangeStart, c.rangeLength);
    }
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back(), c.complete) << Join(events);
    std::vector<BYTE> file = ReadFile(path);
    ASSERT_EQ(file.size(), c.size);
    for (std::size_t i = 0; i < file.size(); ++i) {
        bool body = i >= c.rangeStart && i < c.patternTo;
        ASSERT_EQ(file[i], body ? Pattern(i) : 'Z') << "byte " << i;
    }
    ExpectCleanClose();
}

Response Failing(Response r, DWORD firstChunk) {
    r.chunks = {firstChunk};
    r.endError = ERROR_INTERNET_CONNECTION_RESET;
    return r;
}
// The first read brings `firstChunk` bytes, the next one (for the rest) never completes.
Response Held(Response r, DWORD firstChunk) {
    r.chunks = {firstChunk, *r.contentLength - firstChunk};
    r.reads = {Now(), Hold()};
    return r;
}
// The second read asks for the rest of the length, 200 bytes.
constexpr const char* kSecondReadHeld = "InternetReadFileExA(R1, 200, 0x1, ctx1) -> pending";

INSTANTIATE_TEST_SUITE_P(
    Table, OlderTail,
    ::testing::Values(
        TailCase{"WholeFailingPartWay", 0, 0, Failing(Body(kResource), 100), "Complete 3", 100, 100},
        TailCase{"WholeRemovedPartWay", 0, 0, Held(Body(kResource), 100), "Complete 2", 100, 100, kSecondReadHeld},
        TailCase{"ResumeFailingPartWay", 100, 0, Failing(Part("206", 100, 200, L"bytes 100-299/300"), 50),
                 "Complete 3", 150, 150},
        TailCase{"WholeAnswerToAResumeFailing", 100, 0, Failing(Body(kResource), 130), "Complete 3", 130, 130},
        TailCase{"BoundedPartFailingKeepsTheTail", 100, 100, Failing(Part("206", 100, 100, L"bytes 100-199/300"), 50),
                 "Complete 3", 500, 150},
        TailCase{"NotModifiedLeavesTheFile", 0, 0, Status(304), "Complete 1", 500, 0},
        TailCase{"ErrorStatusLeavesTheFile", 0, 0, Status(503), "Complete 503", 500, 0},
        TailCase{"UnplaceablePartLeavesTheFile", 100, 0, Part("206", 100, 50, L"bytes 100-149/300"), "Complete 3",
                 500, 0},
        TailCase{"ResumeAtTheFileEndCutsNothing", 500, 0, Failing(Part("206", 500, 100, L"bytes 500-599/600"), 40),
                 "Complete 3", 540, 540}),
    [](const auto& info) { return std::string(info.param.name); });

class SoundPaths : public DoubleTest {};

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
