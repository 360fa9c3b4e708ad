// The redirect and 404 budgets across passes, and what each channel receives; the notification
// order per answer is in the case files (tests/cases, run by case_test.cpp).
#include "dl_support.h"

using namespace dltest;
using namespace inetdouble;

namespace {

// Runs whole downloads against the scripted client and compares the events a channel reports, the
// bytes that arrive and the calls in the double's log. Each test fills a Script and installs it
// with Use before it starts a download, because the answers are taken from the script as requests
// come in. The Channels tests follow bodies to a sink, a window and a file. The Budgets table
// feeds chains of redirects and 404s to one parameterized test, which checks the final result, the
// number of requests and the host each one went to.
class Channels : public DoubleTest {};

TEST_F(Channels, SinkSeesEveryBlockFromTheSameBuffer) {
    Script script;
    script.responses = {Body(300000, {131072, 131072, 37856})};
    Use(script);
    Recorder sink(kUrl);
    ASSERT_TRUE(StartSink(kUrl, &sink));
    ASSERT_TRUE(sink.WaitComplete());
    // The reads of 131072, 131072 and 37856 bytes must join to the 300000 pattern bytes, so a
    // lost, repeated or swapped block shows as a difference.
    EXPECT_EQ(sink.Data(), PatternBytes(0, 300000));
    // The sink is a local, so the download must let go of it before the body returns.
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
    // Progress is the running sum of the blocks: 131072, then 262144, then 300000.
    EXPECT_EQ(Join(window.Events()),
              "Begin, Length 300000, Progress 0/300000, Progress 131072/300000, Progress 262144/300000, "
              "Progress 300000/300000, Complete 0");
    EXPECT_TRUE(window.UrlsMatched());
    EXPECT_EQ(ReadFile(path), PatternBytes(0, 300000));
    ExpectCleanClose();
}

TEST_F(Channels, EmptyBodyCreatesAnEmptyFileAndNotModifiedNone) {
    Script script;
    // Answers are picked by object path, so one script serves both downloads.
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
    // Sessions are held to this number too: one for the first pass and one per followed redirect,
    // while resends add none.
    int connects;
};
void PrintTo(const BudgetCase& c, std::ostream* os) { *os << c.name; }

class Budgets : public DoubleTest, public ::testing::WithParamInterface<BudgetCase> {};

// The limit is the first request plus three redirects plus three resends, 1 + 3 + 3 = 7.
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
        // The script repeats its last answer, so the index is clamped the same way: with the
        // single NotFound() all four requests map to entry 0.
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

// The test expects host r(i + 1) after answer i, so n must be the answer's position in its list
// counted from 1, as with To(3) in third place.
Response To(int n, int status = 302) { return Redirect(status, L"http://r" + std::to_wstring(n) + L"/p"); }
Response NotFound() { return Status(404); }

// In MixedSevenRequestsEndInNotFound the redirects at places 1, 3 and 5 are followed, giving 4
// connections, and the 404s at 2, 4 and 6 are resent; the fourth 404, at place 7, finds no budget
// left and becomes the result.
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
