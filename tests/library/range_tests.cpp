// Ranges and the file on disk beyond the case files (tests/cases): a resume into a missing file,
// an ignored range handed to a sink, an unsatisfiable range.
#include <gtest/gtest.h>

#include "library_test_util.h"
#include "zr_test_server.h"

namespace {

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
