// The case files (tests/cases) on the library against the internet-client double: each case
// that gives the double's answers, once per start it names. Checked: the notifications (as a
// sink or a window hears them), one completion with the URL throughout, the requests made and
// their Range header, the save file and the OnData bytes, and that every handle was closed.
#include <filesystem>
#include <optional>

#include "case_file.h"
#include "dl_support.h"

using namespace dltest;
using namespace inetdouble;

namespace {

// Differs in purpose from the pattern bytes: a byte of this value in the expected content is one
// that was in the save file before the download.
constexpr char kOldByte = 'Z';  // what the save file holds before the start

// The function-local static reads the folder once, on the first call, and the parameter table and
// EveryFileParses then share that one result.
const zrcase::Loaded& Cases() {
    static const zrcase::Loaded loaded = zrcase::LoadCaseFolder(ZR_CASES_DIR);
    return loaded;
}

// Handed to ExpectedBytes as the source of body bytes, so the expected content comes from the
// double's own Pattern function.
unsigned char DoubleByte(std::uint64_t index) { return Pattern(index); }

// Widens char by char without any decoding, so it is meant for ASCII text only.
std::wstring Wide(const std::string& text) { return std::wstring(text.begin(), text.end()); }

// A header the case does not give stays unset in the Response, which keeps "no such header" apart
// from an empty one.
Response ToResponse(const zrcase::Answer& a) {
    Response r;
    r.status = std::to_wstring(a.status);
    r.contentLength = a.contentLength;
    r.chunks = a.chunks;
    r.bodyStart = a.from;
    r.endError = a.endError;
    if (a.location) r.location = Wide(*a.location);
    if (a.contentRange) r.contentRange = Wide(*a.contentRange);
    if (a.contentType) r.contentType = Wide(*a.contentType);
    return r;
}

// "Begin", "Length 10", "Progress 0/10", "Data 10", "Complete 0" in the case files' notation.
std::vector<std::string> Compact(const std::vector<std::string>& events) {
    // Keeps the first letter and whatever follows the first space: "Progress 0/10" becomes "P0/10"
    // and "Begin", which has no space, becomes "B". The five kinds differ in their first letter,
    // so none is lost.
    std::vector<std::string> entries;
    for (const std::string& e : events) {
        std::size_t space = e.find(' ');
        std::string value = space == std::string::npos ? "" : e.substr(space + 1);
        entries.push_back(e.substr(0, 1) + value);
    }
    return entries;
}

// The value of the first header that starts with "Range:", or an empty string if the request has
// none. The search for the value starts at 6, past the colon: in "Range: bytes=5-9" it begins at 7
// and ends at 15, which gives the nine characters "bytes=5-9".
std::string RangeHeader(const RequestInfo& request) {
    for (const HeaderLine& h : request.headers) {
        std::string text = Narrow(h.text.substr(0, h.length));
        if (text.rfind("Range:", 0) != 0) continue;
        std::size_t end = text.find_last_not_of("\r\n");
        std::size_t begin = text.find_first_not_of(' ', 6);
        return text.substr(begin, end + 1 - begin);
    }
    return "";
}

class CaseOnDouble : public DoubleTest, public ::testing::WithParamInterface<zrcase::CaseRun> {};

TEST_P(CaseOnDouble, NotificationsRequestsAndBytes) {
    const zrcase::CaseRun& run = GetParam();
    const zrcase::Case& c = run.c;
    for (const std::string& field : zrcase::IgnoredFields(c, zrcase::Harness::Double)) RecordProperty("ignored", field);
    Script script;
    // Only the case's own answers may be served, so whatever a new Script starts with is dropped.
    script.responses.clear();
    for (const zrcase::Answer& a : c.answers) script.responses.push_back(ToResponse(a));
    Use(script);
    std::wstring path = SavePath("sub/dir/body.bin");
    // Only here is sub/dir made beforehand; SetUp creates no more than m_dir, so in the other
    // cases the folder is absent when the download starts.
    if (c.oldBytes != 0) {
        std::filesystem::create_directories(m_dir / "sub/dir");
        WriteFile(path, c.oldBytes, kOldByte);
    }

    // Lives until the end of the test, so the pointer passed to the start stays valid; without a
    // value the start gets null.
    std::optional<SYSTEMTIME> since;
    if (c.since) {
        const zrcase::Since& t = *c.since;
        auto u = [](int v) { return static_cast<WORD>(v); };
        since = SYSTEMTIME{u(t.year), u(t.month), u(t.dayOfWeek), u(t.day), u(t.hour), u(t.minute), u(t.second), 0};
    }
    std::vector<std::string> events;
    std::vector<BYTE> data;
    if (run.start == zrcase::Start::Window) {
        // The window's notifications are posted messages, so this thread has to pump them itself.
        WindowClient window(kUrl);
        ASSERT_NE(window.Hwnd(), nullptr);
        ASSERT_TRUE(StartWindow(kUrl, window.Hwnd(), path, c.rangeStart, c.rangeLength, since ? &*since : nullptr));
        ASSERT_TRUE(window.PumpUntilComplete()) << Join(window.Events());
        // Removing the task before the last drain means that a second completion, had one been
        // posted, would be counted below.
        m_host->RemoveByWindow(window.Hwnd());
        window.Drain();
        EXPECT_EQ(window.Completes(), 1);
        EXPECT_TRUE(window.UrlsMatched());
        events = window.Events();
    } else {
        // The fixture owns the sink, so an ASSERT that leaves the test early does not destroy it
        // under a running task.
        Recorder& sink = Sink(kUrl);
        const std::wstring* save = run.start == zrcase::Start::SinkFile ? &path : nullptr;
        ASSERT_TRUE(StartSink(kUrl, &sink, save, c.rangeStart, c.rangeLength, since ? &*since : nullptr));
        ASSERT_TRUE(sink.WaitComplete()) << Join(sink.Events());
        m_host->RemoveByNotify(&sink);
        EXPECT_EQ(sink.Completes(), 1);
        EXPECT_TRUE(sink.UrlsMatched());
        events = sink.Events();
        data = sink.Data();
    }

    // An empty string means a match; otherwise the text shows up in the failure message.
    EXPECT_EQ(zrcase::MatchNotify(zrcase::NotifyFor(c, run.start), Compact(events)), "");
    std::vector<RequestInfo> requests = Requests();
    if (c.requests) {
        EXPECT_EQ(static_cast<int>(requests.size()), *c.requests);
    }
    // Every request is held to the same header, those after the first included.
    if (c.rangeHeader) {
        for (const RequestInfo& r : requests) EXPECT_EQ(RangeHeader(r), *c.rangeHeader) << Narrow(r.path);
    }
    // Without a save path the body comes through OnData; a case that gives no data expects no
    // bytes at all.
    if (run.start == zrcase::Start::SinkData) {
        std::string expected = c.data.given ? zrcase::ExpectedBytes(c.data, DoubleByte, kOldByte) : "";
        EXPECT_EQ(data.size(), expected.size());
        // Compared inside EXPECT_TRUE so that a mismatch does not print both bodies; the sizes
        // above give the first clue.
        EXPECT_TRUE(std::string(data.begin(), data.end()) == expected) << "the data differ";
    } else {
        EXPECT_EQ(std::filesystem::exists(path), !c.disk.absent);
        std::string expected = zrcase::ExpectedBytes(c.disk, DoubleByte, kOldByte);
        // A missing file reads as no bytes, so the comparison also runs when the case expects no
        // file.
        std::vector<BYTE> file = ReadFile(path);
        EXPECT_EQ(file.size(), expected.size());
        EXPECT_TRUE(std::string(file.begin(), file.end()) == expected) << "the file differs";
    }
    ExpectCleanClose();
}

INSTANTIATE_TEST_SUITE_P(Cases, CaseOnDouble, ::testing::ValuesIn(zrcase::RunsFor(Cases(), zrcase::Harness::Double)),
                         [](const ::testing::TestParamInfo<zrcase::CaseRun>& info) { return info.param.TestName(); });

// A case file that does not parse fails here, by name, instead of dropping out of the table.
TEST(CaseFiles, EveryFileParses) {
    for (const std::string& error : Cases().errors) ADD_FAILURE() << error;
    // A table without runs would generate no CaseOnDouble test; this turns that into a failure.
    EXPECT_FALSE(zrcase::RunsFor(Cases(), zrcase::Harness::Double).empty());
}

}  // namespace
