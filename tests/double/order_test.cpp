// Notification order per answer, the redirect and 404 budgets, on both channels.
#include <cstring>

#include "dl_support.h"

using namespace dltest;
using namespace inetdouble;

namespace {

const std::string kThreeBlocks =
    "Begin, Length 300000, Progress 0/300000, Data 131072, Progress 131072/300000, Data 131072, "
    "Progress 262144/300000, Data 37856, Progress 300000/300000, Complete 0";

Response NoLength(DWORD size) {
    Response r = Body(size);
    r.contentLength.reset();
    return r;
}
Response Partial(std::optional<std::wstring> contentRange) {
    Response r = Body(10);
    r.status = L"206";
    r.contentRange = std::move(contentRange);
    return r;
}
Response Ended(Response r, DWORD error) {
    r.endError = error;
    return r;
}

struct Scenario {
    const char* name;
    std::vector<Response> responses;
    std::string expected;
    int requests;
};
void PrintTo(const Scenario& c, std::ostream* os) { *os << c.name; }

class Order : public DoubleTest, public ::testing::WithParamInterface<Scenario> {};

TEST_P(Order, ToSinkWithoutFile) {
    Script script;
    script.responses = GetParam().responses;
    Use(script);
    EXPECT_EQ(Join(RunSink(kUrl)), GetParam().expected);
    EXPECT_EQ(static_cast<int>(Requests().size()), GetParam().requests);
    ExpectCleanClose();
}

const std::wstring kNext = L"http://127.0.0.1:8766/next";

INSTANTIATE_TEST_SUITE_P(
    Table, Order,
    ::testing::Values(
        Scenario{"ThreeBlocks", {Body(300000, {131072, 131072, 37856})}, kThreeBlocks, 1},
        Scenario{"BlockSplitByTheBuffer", {Body(140000, {140000})},
                 "Begin, Length 140000, Progress 0/140000, Data 131072, Progress 131072/140000, Data 8928, "
                 "Progress 140000/140000, Complete 0", 1},
        Scenario{"NoContentLength", {NoLength(20)}, "Begin, Length 0, Progress 0/0, Data 20, Progress 20/0, Complete 0", 1},
        Scenario{"EmptyBody", {Body(0)}, "Begin, Length 0, Progress 0/0, Complete 0", 1},
        Scenario{"PartialContent", {Partial(L"bytes 0-9/10")},
                 "Begin, Length 10, Progress 0/10, Data 10, Progress 10/10, Complete 0", 1},
        // A 206 that cannot be placed fails before its body is read.
        Scenario{"PartialContentWithoutRange", {Partial(std::nullopt)}, "Begin, Length 10, Progress 0/10, Complete 3", 1},
        Scenario{"PartialContentMultipart",
                 {[] { Response r = Partial(L"bytes 0-9/10"); r.contentType = L"multipart/byteranges; boundary=zz"; return r; }()},
                 "Begin, Length 10, Progress 0/10, Complete 3", 1},
        Scenario{"NotModified", {Status(304)}, "Begin, Complete 1", 1},
        Scenario{"NotFoundAfterResends", {Status(404)}, "Begin, Complete 404", 4},
        Scenario{"ServiceUnavailable", {Status(503)}, "Begin, Complete 503", 1},
        Scenario{"NoContent", {Status(204)}, "Begin, Complete 204", 1},
        Scenario{"MultipleChoicesNotFollowed", {Redirect(300, kNext)}, "Begin, Complete 300", 1},
        Scenario{"RedirectsOverBudget", {Redirect(302, kNext)}, "Begin, Complete 404", 4},
        Scenario{"RelativeLocationFollowed", {Redirect(301, L"/next"), Status(304)}, "Begin, Complete 1", 2},
        Scenario{"PermanentRedirect308", {Redirect(308, kNext), Status(304)}, "Begin, Complete 1", 2},
        Scenario{"RelativeLocationToFtp", {Redirect(302, L"ftp://h/x")}, "Begin, Complete 3", 1},
        Scenario{"HttpsLocation", {Redirect(302, L"https://127.0.0.1/next")}, "Begin, Complete 3", 1},
        Scenario{"MissingLocation", {Redirect(303, std::nullopt)}, "Begin, Complete 3", 1},
        Scenario{"OverlongLocation", {Redirect(307, L"http://h/" + std::wstring(2075, L'x'))}, "Begin, Complete 3", 1},
        Scenario{"LongestLocationFollowed", {Redirect(307, L"http://h/" + std::wstring(2074, L'x')), Status(304)},
                 "Begin, Complete 1", 2},
        Scenario{"EmptyLocationLoopsToBudget", {Redirect(302, L"")}, "Begin, Complete 404", 4},
        Scenario{"BodyShorterThanAnnounced", {Body(1000, {600})},
                 "Begin, Length 1000, Progress 0/1000, Data 600, Progress 600/1000, Complete 3", 1},
        Scenario{"ErrorMidBody", {Ended(Body(300, {100}), ERROR_INTERNET_CONNECTION_RESET)},
                 "Begin, Length 300, Progress 0/300, Data 100, Progress 100/300, Complete 3", 1}),
    [](const auto& info) { return std::string(info.param.name); });

class Channels : public DoubleTest {};

TEST_F(Channels, ThreeBlocksIntoAFileReportNoData) {
    Script script;
    script.responses = {Body(300000, {131072, 131072, 37856})};
    Use(script);
    std::wstring path = SavePath("sub/dir/file.bin");
    std::string expected = kThreeBlocks;
    for (const char* data : {"Data 131072, ", "Data 131072, ", "Data 37856, "}) expected.erase(expected.find(data), std::strlen(data));
    EXPECT_EQ(Join(RunSink(kUrl, &path)), expected);
    EXPECT_EQ(ReadFile(path), PatternBytes(0, 300000));
    ExpectCleanClose();
}

TEST_F(Channels, SinkSeesEveryBlockFromTheSameBuffer) {
    Script script;
    script.responses = {Body(300000, {131072, 131072, 37856})};
    Use(script);
    Recorder sink(kUrl);
    ASSERT_TRUE(StartSink(kUrl, &sink));
    ASSERT_TRUE(sink.WaitComplete());
    EXPECT_EQ(sink.Data(), PatternBytes(0, 300000));
    m_host->RemoveByNotify(&sink);
}

TEST_F(Channels, WindowReceivesAndFreesEveryBlock) {
    Script script;
    script.responses = {Body(300000, {131072, 131072, 37856})};
    Use(script);
    WindowClient window(kUrl);
    ASSERT_NE(window.Hwnd(), nullptr);
    std::wstring path = SavePath("w.bin");
    ASSERT_TRUE(StartWindow(kUrl, window.Hwnd(), path));
    ASSERT_TRUE(window.PumpUntilComplete());
    m_host->RemoveByWindow(window.Hwnd());
    window.Drain();
    EXPECT_EQ(Join(window.Events()),
              "Begin, Length 300000, Progress 0/300000, Progress 131072/300000, Progress 262144/300000, "
              "Progress 300000/300000, Complete 0");
    EXPECT_TRUE(window.UrlsMatched());
    EXPECT_EQ(ReadFile(path), PatternBytes(0, 300000));
    ExpectCleanClose();
}

TEST_F(Channels, EmptyBodyCreatesAnEmptyFileAndNotModifiedNone) {
    Script script;
    script.byPath[L"/empty"] = {Body(0)};
    script.byPath[L"/same"] = {Status(304)};
    Use(script);
    std::wstring empty = SavePath("empty.bin"), same = SavePath("same.bin");
    EXPECT_EQ(Join(RunSink(L"http://h/empty", &empty)), "Begin, Length 0, Progress 0/0, Complete 0");
    EXPECT_EQ(Join(RunSink(L"http://h/same", &same)), "Begin, Complete 1");
    EXPECT_TRUE(std::filesystem::exists(empty));
    EXPECT_EQ(std::filesystem::file_size(empty), 0u);
    EXPECT_FALSE(std::filesystem::exists(same));
}

// The three redirects and three resends are budgets of the whole download, across passes.
struct BudgetCase {
    const char* name;
    std::vector<Response> responses;
    std::string result;
    int requests;
    int connects;
};
void PrintTo(const BudgetCase& c, std::ostream* os) { *os << c.name; }

class Budgets : public DoubleTest, public ::testing::WithParamInterface<BudgetCase> {};

TEST_P(Budgets, AtMostSevenRequests) {
    const BudgetCase& c = GetParam();
    Script script;
    script.responses = c.responses;
    Use(script);
    EXPECT_EQ(Join(RunSink(kUrl)), "Begin, Complete " + c.result);
    auto requests = Requests();
    EXPECT_EQ(static_cast<int>(requests.size()), c.requests);
    EXPECT_EQ(Count("InternetConnectW"), c.connects);
    EXPECT_EQ(Count("InternetOpenW"), c.connects) << "a new session per pass";
    // A 404 is resent on the same connection; a redirect opens a new one to its Location.
    for (std::size_t i = 0; i < requests.size(); ++i) {
        const Response& answer = c.responses[std::min(i, c.responses.size() - 1)];
        if (i + 1 < requests.size() && answer.status == L"404") {
            EXPECT_EQ(Narrow(requests[i + 1].host), Narrow(requests[i].host)) << "request " << i + 2;
        }
        if (i + 1 < requests.size() && answer.location && !answer.location->empty()) {
            EXPECT_EQ(Narrow(requests[i + 1].host), "r" + std::to_string(i + 1)) << "request " << i + 2;
        }
        if (i + 1 < requests.size() && answer.location && answer.location->empty()) {
            EXPECT_EQ(Narrow(requests[i + 1].host), "127.0.0.1") << "an empty Location leads back to the URL";
        }
    }
    ExpectCleanClose();
}

Response To(int n, int status = 302) { return Redirect(status, L"http://r" + std::to_wstring(n) + L"/p"); }
Response NotFound() { return Status(404); }

INSTANTIATE_TEST_SUITE_P(
    Table, Budgets,
    ::testing::Values(
        BudgetCase{"ThreeRedirectsFollowed", {To(1), To(2), To(3), Status(304)}, "1", 4, 4},
        BudgetCase{"FourthRedirectIs404", {To(1), To(2), To(3), To(4)}, "404", 4, 4},
        BudgetCase{"Fourth308Is404", {To(1, 308), To(2, 308), To(3, 308), To(4, 308)}, "404", 4, 4},
        BudgetCase{"EveryRedirectKindCounts", {To(1, 301), To(2, 303), To(3, 307), To(4, 308)}, "404", 4, 4},
        BudgetCase{"ThreeResendsThenAnswer", {NotFound(), NotFound(), NotFound(), Status(304)}, "1", 4, 1},
        BudgetCase{"FourthNotFound", {NotFound()}, "404", 4, 1},
        BudgetCase{"MixedSevenRequestsEndInNotFound",
                   {To(1), NotFound(), To(3), NotFound(), To(5), NotFound(), NotFound()}, "404", 7, 4},
        BudgetCase{"MixedSevenRequestsEndInRedirect",
                   {NotFound(), NotFound(), NotFound(), To(4), To(5), To(6), To(7)}, "404", 7, 4},
        BudgetCase{"EmptyLocation", {Redirect(302, L"")}, "404", 4, 4}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
