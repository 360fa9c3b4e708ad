// End to end on the POSIX build's internet client: what a kept-alive connection held after a
// download never reaches the next one, and an answer whose length cannot be known is a failure.
#include <gtest/gtest.h>

#include "library_test_util.h"
#include "zr_sockets.h"
#include "zr_test_server.h"

namespace {

constexpr DWORD kDownloadTimeout = 20000;

struct Download {
    std::string trace;
    std::string data;  // what reached OnData
};

Download Fetch(const std::string& path) {
    RecordingSink sink;
    std::wstring url = ZrServerUrl(path);
    Download out;
    EXPECT_TRUE(Host()->StartWithNotify(url.c_str(), &sink, nullptr, 0, 0, nullptr));
    EXPECT_TRUE(sink.WaitComplete(kDownloadTimeout)) << sink.Trace();
    Host()->RemoveByNotify(&sink);
    out.trace = sink.Trace();
    out.data = sink.Data();
    return out;
}

TEST(ConnectionReuse, StrayBytesAfterADownloadNeverReachTheNextOne) {
    for (const char* stray : {"answer", "bytes"}) {
        SCOPED_TRACE(stray);
        std::string base = "/t/" + ZrUniqueToken() + "/";
        Download first = Fetch(base + "a?size=5&late_ms=200&late=" + stray);
        EXPECT_EQ(first.trace, "B L5 P0/5 D5 P5/5 C0");
        EXPECT_EQ(first.data, PatternBytes(0, 5));
        // The stray bytes come 200 ms later; the client closes that connection by itself.
        EXPECT_TRUE(ZrWithin(std::chrono::seconds(5), [] { return ZrSocketsToPort(ZrServerPort()) == 0; }));
        Download second = Fetch(base + "b?size=100");
        EXPECT_EQ(second.trace, "B L100 P0/100 D100 P100/100 C0");
        EXPECT_EQ(std::hash<std::string>()(second.data), std::hash<std::string>()(PatternBytes(0, 100)));
        EXPECT_EQ(second.data, PatternBytes(0, 100));
    }
}

TEST(ConnectionReuse, ContentLengthDecidesOrFailsTheDownload) {
    struct Case {
        const char* name;
        std::string query;
        std::string trace;
        std::size_t bytes;  // pattern bytes that reach OnData
    } cases[] = {
        {"2^64", "lengths=18446744073709551616&size=5&framing=close", "B C3", 0},
        {"5, then 10", "lengths=5%7C10&size=10", "B C3", 0},
        {"10, then 5", "lengths=10%7C5&size=10", "B C3", 0},
        {"leading zeros", "lengths=0000000000000000000005&size=5", "B L5 P0/5 D5 P5/5 C0", 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string token = ZrUniqueToken();
        Download d = Fetch("/t/" + token + "/a?" + c.query);
        EXPECT_EQ(d.trace, c.trace);
        EXPECT_EQ(d.data, PatternBytes(0, c.bytes));
        EXPECT_EQ(ZrServerLog(token).size(), 1u);
    }
}

}  // namespace
