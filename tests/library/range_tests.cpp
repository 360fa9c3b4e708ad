// Ranges and the file on disk: resumed and partial downloads, servers that ignore the range or
// answer another part, and what happens to an older file's tail.
#include <gtest/gtest.h>

#include "library_test_util.h"
#include "zr_test_server.h"

namespace {

constexpr DWORD kDownloadTimeout = 20000;

struct RangeCase {
    const char* name;
    std::string query;    // server options; the resource is always 1000 pattern bytes
    std::size_t oldSize;  // an existing save file of this many 'x' bytes (0: none)
    DWORD rangeStart;
    DWORD rangeLength;
    std::string trace;
    std::string rangeHeader;  // as the server saw it
    // Expected file: old bytes [0, keepHead), pattern [keepHead, patternEnd), then old bytes up
    // to oldTailEnd (the untouched tail of a partial download).
    std::size_t keepHead;
    std::size_t patternEnd;
    std::size_t oldTailEnd;
};

std::ostream& operator<<(std::ostream& out, const RangeCase& c) { return out << c.name; }

class RangeDownload : public testing::TestWithParam<RangeCase> {};

TEST_P(RangeDownload, FileHoldsExactlyTheRequestedPart) {
    const RangeCase& c = GetParam();
    std::string token = ZrUniqueToken();
    std::wstring url = ZrServerUrl("/t/" + token + "/a?size=1000" + c.query);
    TempDir dir;
    if (c.oldSize != 0) WriteFileBytes(dir.Path("f.bin"), std::string(c.oldSize, 'x'));
    std::wstring save = dir.WPath("f.bin");
    RecordingSink sink;

    ASSERT_TRUE(Host()->StartWithNotify(url.c_str(), &sink, save.c_str(), c.rangeStart, c.rangeLength, nullptr));
    ASSERT_TRUE(sink.WaitComplete(kDownloadTimeout)) << c.name << ": " << sink.Trace();
    Host()->RemoveByNotify(&sink);

    EXPECT_EQ(sink.Trace(), c.trace) << c.name;
    std::vector<LoggedRequest> log = ZrServerLog(token);
    ASSERT_EQ(log.size(), 1u) << c.name;
    EXPECT_EQ(log[0].Header("Range"), c.rangeHeader) << c.name;
    std::string expected = std::string(c.keepHead, 'x') + PatternBytes(c.keepHead, c.patternEnd - c.keepHead);
    if (c.oldTailEnd > c.patternEnd) expected += std::string(c.oldTailEnd - c.patternEnd, 'x');
    std::string actual = ReadFileBytes(dir.Path("f.bin"));
    EXPECT_EQ(actual.size(), expected.size()) << c.name;
    EXPECT_TRUE(actual == expected) << c.name << ": file differs";
}

INSTANTIATE_TEST_SUITE_P(
    Library, RangeDownload,
    testing::Values(
        // A part into an existing, longer file: head and tail stay, nothing is cut.
        RangeCase{"PartInsideOldFile", "", 1000, 100, 50, "B L50 P0/50 P50/50 C0", "bytes=100-149", 100, 150, 1000},
        // A resume (length 0) into an older, longer file: the tail beyond the body's end is cut.
        RangeCase{"ResumeCutsOlderTail", "", 2000, 400, 0, "B L600 P0/600 P600/600 C0", "bytes=400-", 400, 1000, 0},
        // A whole download over a longer file leaves exactly the body.
        RangeCase{"WholeDownloadCutsOlderTail", "", 5000, 0, 0, "B L1000 P0/1000 P1000/1000 C0", "", 0, 1000, 0},
        // The server ignores the range: what precedes the start is skipped, the part's end stops it.
        RangeCase{"IgnoredRangePart", "&range=ignore", 1000, 100, 50, "B L1000 P0/1000 P1000/1000 C0",
                  "bytes=100-149", 100, 150, 1000},
        RangeCase{"IgnoredRangeResume", "&range=ignore", 1000, 400, 0, "B L1000 P0/1000 P1000/1000 C0",
                  "bytes=400-", 400, 1000, 0},
        // A 206 for another start cannot be placed: the download fails and the file is untouched.
        RangeCase{"WrongPartStartFails", "&range=wrong", 1000, 100, 50, "B L49 P0/49 C3", "bytes=100-149", 1000,
                  1000, 0},
        // A 206 that is not exactly the asked part fails, and the file stays as it was.
        RangeCase{"ShortPartFails", "&range=short", 1000, 100, 50, "B L49 P0/49 C3", "bytes=100-149", 1000, 1000, 0},
        RangeCase{"ShortOpenPartFails", "&range=short", 2000, 400, 0, "B L599 P0/599 C3", "bytes=400-", 2000, 2000, 0},
        RangeCase{"PartWithoutContentRangeFails", "&range=norange", 1000, 100, 50, "B L50 P0/50 C3", "bytes=100-149",
                  1000, 1000, 0},
        RangeCase{"MultipartPartFails", "&range=multipart", 1000, 100, 50, "B L151 P0/151 C3",
                  "bytes=100-149", 1000, 1000, 0},
        // A range to the last 32-bit offset asks up to 4294967295; the server's answer runs to its end.
        RangeCase{"RangeEndCappedAt32Bits", "", 2, 2, 0xFFFFFFFFu, "B L998 P0/998 P998/998 C0", "bytes=2-4294967295", 2,
                  1000, 0},
        // A download to the end that stops short leaves no older tail behind the bytes it wrote.
        RangeCase{"CutShortWholeDownloadLeavesNoTail", "&cut=300", 2000, 0, 0, "B L1000 P0/1000 P300/1000 C3", "", 0,
                  300, 0},
        RangeCase{"CutShortResumeLeavesNoTail", "&cut=100", 2000, 400, 0, "B L600 P0/600 P100/600 C3", "bytes=400-",
                  400, 500, 0}),
    [](const testing::TestParamInfo<RangeCase>& info) { return std::string(info.param.name); });

// A resume into a missing file: the first bytes are a gap of zeros (the file grows from the
// start position), and the part lands at its place.
TEST(RangeDownloadEdges, ResumeIntoMissingFileWritesAtTheStart) {
    std::string token = ZrUniqueToken();
    std::wstring url = ZrServerUrl("/t/" + token + "/a?size=1000");
    TempDir dir;
    std::wstring save = dir.WPath("new.bin");
    RecordingSink sink;
    ASSERT_TRUE(Host()->StartWithNotify(url.c_str(), &sink, save.c_str(), 400, 0, nullptr));
    ASSERT_TRUE(sink.WaitComplete(kDownloadTimeout));
    Host()->RemoveByNotify(&sink);
    EXPECT_EQ(ReadFileBytes(dir.Path("new.bin")), std::string(400, '\0') + PatternBytes(400, 600));
}

// Without a file the sink receives exactly the requested part, also from a server that
// ignores the range.
TEST(RangeDownloadEdges, IgnoredRangeHandsOnlyThePartToTheSink) {
    std::string token = ZrUniqueToken();
    std::wstring url = ZrServerUrl("/t/" + token + "/a?size=1000&range=ignore");
    RecordingSink sink;
    ASSERT_TRUE(Host()->StartWithNotify(url.c_str(), &sink, nullptr, 100, 50, nullptr));
    ASSERT_TRUE(sink.WaitComplete(kDownloadTimeout));
    Host()->RemoveByNotify(&sink);
    EXPECT_EQ(sink.Trace(), "B L1000 P0/1000 D50 P1000/1000 C0");
    EXPECT_EQ(sink.Data(), PatternBytes(100, 50));
}

TEST(RangeDownloadEdges, UnsatisfiableRangeEndsWithItsStatus) {
    std::string token = ZrUniqueToken();
    std::wstring url = ZrServerUrl("/t/" + token + "/a?size=1000");
    TempDir dir;
    WriteFileBytes(dir.Path("f.bin"), "keep");
    std::wstring save = dir.WPath("f.bin");
    RecordingSink sink;
    ASSERT_TRUE(Host()->StartWithNotify(url.c_str(), &sink, save.c_str(), 5000, 0, nullptr));
    ASSERT_TRUE(sink.WaitComplete(kDownloadTimeout));
    Host()->RemoveByNotify(&sink);
    EXPECT_EQ(sink.Trace(), "B C416");
    EXPECT_EQ(ReadFileBytes(dir.Path("f.bin")), "keep");
}

}  // namespace
