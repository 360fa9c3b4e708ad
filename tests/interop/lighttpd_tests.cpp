// The library against lighttpd, which sends relative Locations and has range and conditional
// handling of its own: a whole file, ranges, conditional requests, a directory asked for without
// its slash, a non-ASCII name and a 404, each checked on disk and in lighttpd's access log.
#include <gtest/gtest.h>
#include <utime.h>

#include "library_test_util.h"
#include "lighttpd_fixture.h"

namespace {

constexpr std::size_t kFileSize = 300000;
constexpr time_t kFileTime = 1577836800;  // Wed, 01 Jan 2020 00:00:00 GMT

class Lighttpd : public testing::Test {
protected:
    void SetUp() override {
        WriteFileBytes(server.Root() / "full.bin", PatternBytes(0, kFileSize));
        utimbuf times{kFileTime, kFileTime};
        ASSERT_EQ(utime((server.Root() / "full.bin").c_str(), &times), 0);
        std::filesystem::create_directories(server.Root() / "dir");
        WriteFileBytes(server.Root() / "dir" / "index.html", "<p>index</p>\n");
        ASSERT_TRUE(server.Start()) << server.Error();
    }

    LighttpdServer server;
    TempDir dir;
};

TEST_F(Lighttpd, WholeFile) {
    WriteFileBytes(dir.Path("full.bin"), std::string(kFileSize + 5000, 'x'));  // an older, longer file
    std::string trace = DownloadTrace(server.Url("/full.bin"), dir.Path("full.bin"));
    EXPECT_EQ(trace.substr(0, 20), "B L300000 P0/300000 ") << trace;
    EXPECT_EQ(Tail(trace, 18), " P300000/300000 C0") << trace;
    EXPECT_TRUE(ReadFileBytes(dir.Path("full.bin")) == PatternBytes(0, kFileSize));
    std::vector<LighttpdServer::Access> log = server.AccessLog(1);
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].status, 200);
    EXPECT_EQ(log[0].range, "-");
}

struct RangeCase {
    const char* name;
    DWORD start, length;
    std::string range;  // as lighttpd saw it
    std::size_t end;    // the file holds the resource's bytes up to here
};
std::ostream& operator<<(std::ostream& out, const RangeCase& c) { return out << c.name; }

class LighttpdRange : public Lighttpd, public testing::WithParamInterface<RangeCase> {};

// The file already holds the bytes before the start; afterwards it holds the resource up to the
// part's end, and lighttpd answered 206.
TEST_P(LighttpdRange, PartLandsAtItsPlace) {
    const RangeCase& c = GetParam();
    WriteFileBytes(dir.Path("part.bin"), PatternBytes(0, c.start));
    std::string trace = DownloadTrace(server.Url("/full.bin"), dir.Path("part.bin"), c.start, c.length);
    std::string length = std::to_string(c.end - c.start);
    EXPECT_EQ(trace.substr(0, 7 + 2 * length.size()), "B L" + length + " P0/" + length) << trace;
    EXPECT_EQ(Tail(trace, 3), " C0") << trace;
    EXPECT_TRUE(ReadFileBytes(dir.Path("part.bin")) == PatternBytes(0, c.end)) << c.name;
    std::vector<LighttpdServer::Access> log = server.AccessLog(1);
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].status, 206);
    EXPECT_EQ(log[0].range, c.range);
}

INSTANTIATE_TEST_SUITE_P(
    Table, LighttpdRange,
    testing::Values(RangeCase{"StartOnly", 1000, 0, "bytes=1000-", kFileSize},
                    RangeCase{"StartAndEnd", 1000, 500, "bytes=1000-1499", 1500},
                    RangeCase{"LastBytes", 299900, 100, "bytes=299900-299999", kFileSize},
                    // Asked past the end: the answer is the part up to the end.
                    RangeCase{"PastTheEnd", 299000, 5000, "bytes=299000-303999", kFileSize},
                    RangeCase{"ToTheLastOffset", 2, 0xFFFFFFFFu, "bytes=2-4294967295", kFileSize}),
    [](const testing::TestParamInfo<RangeCase>& info) { return std::string(info.param.name); });

// As a download that resumes by date does it: If-Modified-Since with the file's own time gets
// 304 and leaves no file; an older date gets the whole file.
TEST_F(Lighttpd, ConditionalNotModified) {
    SYSTEMTIME since = {2020, 1, 3, 1, 0, 0, 0, 0};
    EXPECT_EQ(DownloadTrace(server.Url("/full.bin"), dir.Path("nm.bin"), 0, 0, &since), "B C1");
    EXPECT_FALSE(std::filesystem::exists(dir.Path("nm.bin")));
    std::vector<LighttpdServer::Access> log = server.AccessLog(1);
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].status, 304);
}

TEST_F(Lighttpd, ConditionalModified) {
    SYSTEMTIME since = {2019, 12, 2, 31, 0, 0, 0, 0};
    std::string trace = DownloadTrace(server.Url("/full.bin"), dir.Path("m.bin"), 0, 0, &since);
    EXPECT_EQ(Tail(trace, 18), " P300000/300000 C0") << trace;
    EXPECT_TRUE(ReadFileBytes(dir.Path("m.bin")) == PatternBytes(0, kFileSize));
    std::vector<LighttpdServer::Access> log = server.AccessLog(1);
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].status, 200);
}

// lighttpd answers a directory without its slash with a relative Location ("/dir/").
TEST_F(Lighttpd, DirectoryWithoutSlashFollowsTheRelativeRedirect) {
    std::string trace = DownloadTrace(server.Url("/dir"), dir.Path("index.html"));
    EXPECT_EQ(trace, "B L13 P0/13 P13/13 C0");
    EXPECT_EQ(ReadFileBytes(dir.Path("index.html")), "<p>index</p>\n");
    std::vector<LighttpdServer::Access> log = server.AccessLog(2);
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].request, "GET /dir HTTP/1.1");
    EXPECT_EQ(log[0].status, 301);
    EXPECT_EQ(log[1].request, "GET /dir/ HTTP/1.1");
    EXPECT_EQ(log[1].status, 200);
}

// A name outside ASCII goes out as UTF-8 escapes, which lighttpd maps to the file's name.
TEST_F(Lighttpd, NonAsciiName) {
    WriteFileBytes(server.Root() / "m\xC3\xBCnchen x\xE2\x82\xAC.bin", PatternBytes(0, 1000));
    std::string trace = DownloadTrace(server.Url("/") + L"m\u00FCnchen x\u20AC.bin", dir.Path("u.bin"));
    EXPECT_EQ(trace, "B L1000 P0/1000 P1000/1000 C0");
    EXPECT_TRUE(ReadFileBytes(dir.Path("u.bin")) == PatternBytes(0, 1000));
    std::vector<LighttpdServer::Access> log = server.AccessLog(1);
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].request, "GET /m%C3%BCnchen%20x%E2%82%AC.bin HTTP/1.1");
}

TEST_F(Lighttpd, NotFoundWithResends) {
    EXPECT_EQ(DownloadTrace(server.Url("/missing.bin"), dir.Path("missing.bin")), "B C404");
    EXPECT_FALSE(std::filesystem::exists(dir.Path("missing.bin")));
    std::vector<LighttpdServer::Access> log = server.AccessLog(4);
    ASSERT_EQ(log.size(), 4u);
    for (const LighttpdServer::Access& a : log) EXPECT_EQ(a.status, 404);
}

}  // namespace
