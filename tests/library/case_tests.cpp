// The case files (tests/cases) on the real library against the scripted test server: each case
// that gives a server script, once per start it names. Checked: the notifications, one
// completion, the URL in every notification, the requests the server saw (their heads byte for
// byte, or their count and Range header), the save file and the bytes handed to OnData.
#include <gtest/gtest.h>

#include <filesystem>

#include "case_file.h"
#include "library_test_util.h"
#include "zr_test_server.h"

namespace {

constexpr char kOldByte = 'x';  // what the save file holds before the start

// Loaded on the first call and then shared, so the test table and the parse check at the end work
// from the same cases and errors.
const zrcase::Loaded& Cases() {
    static const zrcase::Loaded loaded = zrcase::LoadCaseFolder(ZR_CASES_DIR);
    return loaded;
}

unsigned char ServerByte(std::uint64_t index) { return ZrBodyByte(static_cast<std::size_t>(index)); }

// Cuts a trace at its spaces: "B L10 C0" gives "B", "L10" and "C0". An empty trace gives no
// entries, and a space at the very end adds none.
std::vector<std::string> Split(const std::string& trace) {
    std::vector<std::string> entries;
    std::size_t at = 0;
    while (at < trace.size()) {
        std::size_t space = trace.find(' ', at);
        if (space == std::string::npos) space = trace.size();
        entries.push_back(trace.substr(at, space - at));
        at = space + 1;
    }
    return entries;
}

// The case's If-Modified-Since, or none.
struct SinceArg {
    // get() points into this object. The runs below pass it from a temporary, which lives until
    // the start call has returned and no longer.
    explicit SinceArg(const zrcase::Case& c) {
        if (!c.since) return;
        const zrcase::Since& t = *c.since;
        auto u = [](int v) { return static_cast<WORD>(v); };
        // SYSTEMTIME puts the day of the week before the day of the month. The casts are needed
        // because braces refuse to narrow an int to a WORD.
        time = {u(t.year), u(t.month), u(t.dayOfWeek), u(t.day), u(t.hour), u(t.minute), u(t.second), 0};
        given = true;
    }
    const SYSTEMTIME* get() const { return given ? &time : nullptr; }
    SYSTEMTIME time{};
    bool given = false;
};

// What one run saw.
struct Outcome {
    std::string trace;
    int completes = 0;
    std::vector<std::wstring> urls;
    std::string data;
};

// With a null `save` the start gets no file name. The sink is read only after the removal, so a
// second completion that arrives before then still counts.
Outcome RunSink(const zrcase::CaseRun& run, const std::wstring& url, const std::wstring* save) {
    RecordingSink sink;
    EXPECT_TRUE(Host()->StartWithNotify(url.c_str(), &sink, save ? save->c_str() : nullptr, run.c.rangeStart,
                                        run.c.rangeLength, SinceArg(run.c).get()));
    EXPECT_TRUE(sink.WaitComplete(kDownloadTimeout)) << sink.Trace();
    Host()->RemoveByNotify(&sink);
    return {sink.Trace(), sink.CompleteCount(), sink.Urls(), sink.Data()};
}

Outcome RunWindow(const zrcase::CaseRun& run, const std::wstring& url, const std::wstring& save) {
    WindowClient window;
    EXPECT_TRUE(Host()->StartWithWindow(url.c_str(), window.Window(), save.c_str(), run.c.rangeStart,
                                        run.c.rangeLength, SinceArg(run.c).get()));
    EXPECT_TRUE(window.WaitComplete(kDownloadTimeout)) << window.Trace();
    Host()->RemoveByWindow(window.Window());
    Outcome outcome{window.Trace(), 0, window.Urls(), ""};
    // Each comparison adds 0 or 1, so "B L10 C0" counts one completion.
    for (const std::string& entry : Split(outcome.trace)) outcome.completes += entry[0] == 'C';
    return outcome;
}

class CaseOnServer : public testing::TestWithParam<zrcase::CaseRun> {};

TEST_P(CaseOnServer, NotificationsRequestsAndBytes) {
    const zrcase::CaseRun& run = GetParam();
    const zrcase::Case& c = run.c;
    for (const std::string& field : zrcase::IgnoredFields(c, zrcase::Harness::ScriptedServer))
        RecordProperty("ignored", field);
    // The token is part of the request path and later selects this run's entries in the server's
    // log, which keeps other runs' requests out of the counts.
    std::string token = ZrUniqueToken();
    // The case's URLs are ASCII.
    std::string target = c.url.empty() ? ZrServerUrlA("/t/" + token + "/" + zrcase::Expand(c.script, ZrServerPort(), token))
                                       : zrcase::Expand(c.url, ZrServerPort(), token);
    // Widens byte by byte, which is right only for ASCII; a UTF-8 sequence would turn into several
    // wrong characters.
    std::wstring url(target.begin(), target.end());
    TempDir dir;
    std::wstring save = dir.WPath("sub/dir/body.bin");
    // The folders are made here only for a case with old bytes. In the others the download starts
    // with a save path whose folders the test has not created.
    if (c.oldBytes != 0) {
        std::filesystem::create_directories(dir.Path("sub/dir"));
        WriteFileBytes(dir.Path("sub/dir/body.bin"), std::string(c.oldBytes, kOldByte));
    }

    Outcome seen = run.start == zrcase::Start::Window
                       ? RunWindow(run, url, save)
                       : RunSink(run, url, run.start == zrcase::Start::SinkFile ? &save : nullptr);

    EXPECT_EQ(zrcase::MatchNotify(zrcase::NotifyFor(c, run.start), Split(seen.trace)), "");
    EXPECT_EQ(seen.completes, 1);
    for (const std::wstring& reported : seen.urls) EXPECT_EQ(reported, url);

    std::vector<LoggedRequest> log = ZrServerLog(token);
    if (c.protocol.given) {
        std::vector<std::string> heads;
        for (const LoggedRequest& r : log) heads.push_back(r.raw);
        EXPECT_EQ(zrcase::MatchProtocol(c.protocol, heads, ZrServerPort(), token), "");
    }
    // A count of 0 is a check too: it demands that no request arrived. Only an unset count skips
    // the comparison.
    if (c.requests) {
        EXPECT_EQ(log.size(), static_cast<std::size_t>(*c.requests));
    }
    if (c.rangeHeader) {
        for (const LoggedRequest& r : log) EXPECT_EQ(r.Header("Range"), *c.rangeHeader) << r.line;
    }

    // Only this start runs without a save path, so its bytes are checked in the sink; both other
    // starts are checked on disk.
    if (run.start == zrcase::Start::SinkData) {
        // A case that gives no data expects none, so any byte handed to OnData fails it.
        std::string expected = c.data.given ? zrcase::ExpectedBytes(c.data, ServerByte, kOldByte) : "";
        EXPECT_EQ(seen.data.size(), expected.size());
        // Compared inside EXPECT_TRUE so that a mismatch does not print both bodies; the size
        // check before it gives the numbers.
        EXPECT_TRUE(seen.data == expected) << "the data differ";
    } else {
        bool exists = std::filesystem::exists(dir.Path("sub/dir/body.bin"));
        EXPECT_EQ(exists, !c.disk.absent);
        std::string expected = zrcase::ExpectedBytes(c.disk, ServerByte, kOldByte);
        std::string actual = ReadFileBytes(dir.Path("sub/dir/body.bin"));
        EXPECT_EQ(actual.size(), expected.size());
        EXPECT_TRUE(actual == expected) << "the file differs";
    }
}

// The names must be unique and hold only letters, digits and underscores, or GoogleTest rejects
// the table.
INSTANTIATE_TEST_SUITE_P(Cases, CaseOnServer,
                         testing::ValuesIn(zrcase::RunsFor(Cases(), zrcase::Harness::ScriptedServer)),
                         [](const testing::TestParamInfo<zrcase::CaseRun>& info) { return info.param.TestName(); });

// A case file that does not parse fails here, by name, instead of dropping out of the table.
TEST(CaseFiles, EveryFileParses) {
    // ADD_FAILURE does not end the test, so one run reports every error.
    for (const std::string& error : Cases().errors) ADD_FAILURE() << error;
    // An empty table would run no case and so show no failure; this check turns that into one.
    EXPECT_FALSE(zrcase::RunsFor(Cases(), zrcase::Harness::ScriptedServer).empty());
}

}  // namespace
