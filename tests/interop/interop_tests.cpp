// The library against nginx: a whole file, a resumed range, 304, a 301 chain and a 404 with its
// resends, each checked on disk and in nginx's access log.
#include <gtest/gtest.h>

#include "library_test_util.h"
#include "nginx_fixture.h"

namespace {

// The trace checks below spell this size out and cut by character counts that suit six digits, so
// they change with it.
constexpr std::size_t kFileSize = 300000;

// Each test gets its own nginx and its own target folder, so log entries and files of one test
// can't show up in another.
class Nginx : public testing::Test {
protected:
    void SetUp() override {
        WriteFileBytes(server.Root() / "full.bin", PatternBytes(0, kFileSize));
        ASSERT_TRUE(server.Start()) << server.Error();
    }

    NginxServer server;
    TempDir dir;
};

TEST_F(Nginx, WholeFile) {
    std::string trace = DownloadTrace(server.Url("/full.bin"), dir.Path("full.bin"));
    // How much of the body each read finds buffered is the client's business; the ends are fixed.
    EXPECT_EQ(trace.substr(0, 20), "B L300000 P0/300000 ") << trace;
    // Together with the start checked above, this requires the last progress to equal the full
    // length before the closing C0.
    EXPECT_EQ(Tail(trace, 18), " P300000/300000 C0") << trace;
    EXPECT_TRUE(ReadFileBytes(dir.Path("full.bin")) == PatternBytes(0, kFileSize));
    std::vector<NginxServer::Access> log = server.AccessLog(1);
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].status, 200);
}

TEST_F(Nginx, ResumedRange) {
    // The target holds 1000 right bytes and 500 wrong ones. Resuming at 1000 has to overwrite the
    // wrong ones, or the comparison with the whole pattern fails.
    WriteFileBytes(dir.Path("part.bin"), PatternBytes(0, 1000) + std::string(500, 'x'));
    std::string trace = DownloadTrace(server.Url("/full.bin"), dir.Path("part.bin"), 1000);
    // The length and progress count the part, not the file: 300000 - 1000 = 299000. The 18
    // characters compared stop one digit before the end of that total.
    EXPECT_EQ(trace.substr(0, 18), "B L299000 P0/29900") << trace;
    EXPECT_EQ(Tail(trace, 3), " C0") << trace;
    EXPECT_TRUE(ReadFileBytes(dir.Path("part.bin")) == PatternBytes(0, kFileSize));
    std::vector<NginxServer::Access> log = server.AccessLog(1);
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].status, 206);
    EXPECT_EQ(log[0].range, "bytes=1000-");
}

TEST_F(Nginx, NotModified) {
    // The third field is the day of the week: this is Thursday, 1 January 2037. It lies after the
    // time of the file just written, and nginx is configured to answer 304 for any date not
    // earlier than the file's.
    SYSTEMTIME since = {2037, 1, 4, 1, 0, 0, 0, 0};
    std::string trace = DownloadTrace(server.Url("/full.bin"), dir.Path("nm.bin"), 0, 0, &since);
    EXPECT_EQ(trace, "B C1");
    EXPECT_FALSE(std::filesystem::exists(dir.Path("nm.bin")));
    std::vector<NginxServer::Access> log = server.AccessLog(1);
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].status, 304);
}

TEST_F(Nginx, MovedPermanentlyChain) {
    std::string trace = DownloadTrace(server.Url("/r1"), dir.Path("chain.bin"));
    EXPECT_EQ(Tail(trace, 3), " C0") << trace;
    EXPECT_TRUE(ReadFileBytes(dir.Path("chain.bin")) == PatternBytes(0, kFileSize));
    // Three redirects and the file make four entries: /r1, /r2, /r3 and /full.bin, so index 2 is
    // the last redirect and index 3 the download.
    std::vector<NginxServer::Access> log = server.AccessLog(4);
    ASSERT_EQ(log.size(), 4u);
    EXPECT_EQ(log[0].request, "GET /r1 HTTP/1.1");
    EXPECT_EQ(log[2].status, 301);
    EXPECT_EQ(log[3].request, "GET /full.bin HTTP/1.1");
    EXPECT_EQ(log[3].status, 200);
}

TEST_F(Nginx, NotFoundWithResendsOnOneConnection) {
    std::string trace = DownloadTrace(server.Url("/missing.bin"), dir.Path("missing.bin"));
    EXPECT_EQ(trace, "B C404");
    // Four entries are the first request and three resends, though the caller's trace shows a
    // single C404.
    std::vector<NginxServer::Access> log = server.AccessLog(4);
    ASSERT_EQ(log.size(), 4u);
    for (const NginxServer::Access& a : log) {
        EXPECT_EQ(a.status, 404);
        // The serial number comes from nginx's own log, so equal values show that no resend opened
        // a new connection.
        EXPECT_EQ(a.connection, log[0].connection) << "resends share the first request's connection";
    }
}

}  // namespace
