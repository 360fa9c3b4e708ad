// The pool's resend rule on its own: which ends of a transfer start it again on a new connection,
// how often, and what code a transfer that is over ends with. The transfers never run: the
// handles only go in and out of a multi handle, as a restart does.
#include <curl/curl.h>
#include <gtest/gtest.h>

#include <string>

#include "posix/inet/inet_pool.h"

namespace {

using Abort = zrinet::Attempt::Abort;

class PoolVerdict : public ::testing::Test {
protected:
    void SetUp() override {
        m_multi = curl_multi_init();
        m_easy = curl_easy_init();
        ASSERT_NE(m_multi, nullptr);
        ASSERT_NE(m_easy, nullptr);
        curl_easy_setopt(m_easy, CURLOPT_URL, "http://127.0.0.1:1/");
    }
    void TearDown() override {
        curl_multi_remove_handle(m_multi, m_easy);
        curl_easy_cleanup(m_easy);
        curl_multi_cleanup(m_multi);
    }

    zrinet::Pool::Verdict End(zrinet::Attempt& attempt, int code, bool unanswered) {
        return m_pool.Ended(m_multi, m_easy, &m_owner, "server", attempt, code, unanswered);
    }

    zrinet::Pool m_pool;
    CURLM* m_multi = nullptr;
    CURL* m_easy = nullptr;
    int m_owner = 0;
};

TEST_F(PoolVerdict, OnlyADeadReusedOrStaleConnectionStartsTheTransferAgain) {
    struct Case {
        const char* name;
        bool reused;
        Abort aborted;
        int code;
        bool unanswered;
        bool again;
        int endsWith;  // when not again
    };
    const Case cases[] = {
        {"stale: nothing went out", false, Abort::Stale, CURLE_ABORTED_BY_CALLBACK, false, true, 0},
        {"reused, died before the answer", true, Abort::None, CURLE_RECV_ERROR, true, true, 0},
        {"reused, send failed", true, Abort::None, CURLE_SEND_ERROR, true, true, 0},
        {"reused, nothing came", true, Abort::None, CURLE_GOT_NOTHING, true, true, 0},
        {"curl's own second send", false, Abort::SecondSend, CURLE_ABORTED_BY_CALLBACK, true, true, 0},
        {"reused, the answer had begun", true, Abort::None, CURLE_RECV_ERROR, false, false, CURLE_RECV_ERROR},
        {"new connection died", false, Abort::None, CURLE_RECV_ERROR, true, false, CURLE_RECV_ERROR},
        {"reused, timed out", true, Abort::None, CURLE_OPERATION_TIMEDOUT, true, false, CURLE_OPERATION_TIMEDOUT},
        {"reused, ended well", true, Abort::None, CURLE_OK, true, false, CURLE_OK},
        {"curl's second send, closed", false, Abort::SecondSend, CURLE_ABORTED_BY_CALLBACK, false, false,
         CURLE_GOT_NOTHING},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        zrinet::Attempt attempt;
        attempt.reused = c.reused;
        attempt.aborted = c.aborted;
        zrinet::Pool::Verdict verdict = End(attempt, c.code, c.unanswered);
        EXPECT_EQ(verdict.again, c.again);
        if (!c.again) {
            EXPECT_EQ(verdict.code, c.endsWith);
        } else {
            // The new attempt starts clean; only a resend counts against the one allowed.
            EXPECT_FALSE(attempt.reused);
            EXPECT_EQ(attempt.aborted, Abort::None);
            EXPECT_EQ(attempt.resent, c.aborted != Abort::Stale);
        }
    }
}

TEST_F(PoolVerdict, AResendIsMadeOnceAStaleRestartAsOftenAsCurlOffersOne) {
    zrinet::Attempt attempt;
    attempt.reused = true;
    ASSERT_TRUE(End(attempt, CURLE_RECV_ERROR, true).again);
    attempt.reused = true;  // even were the new connection a reused one, no second resend is made
    zrinet::Pool::Verdict second = End(attempt, CURLE_RECV_ERROR, true);
    EXPECT_FALSE(second.again);
    EXPECT_EQ(second.code, CURLE_RECV_ERROR);

    attempt.aborted = Abort::SecondSend;  // curl's own retry after the resend is refused as no answer
    zrinet::Pool::Verdict refused = End(attempt, CURLE_ABORTED_BY_CALLBACK, true);
    EXPECT_FALSE(refused.again);
    EXPECT_EQ(refused.code, CURLE_GOT_NOTHING);

    for (int i = 0; i < 3; ++i) {
        attempt.aborted = Abort::Stale;
        EXPECT_TRUE(End(attempt, CURLE_ABORTED_BY_CALLBACK, false).again) << i;
    }
}

}  // namespace
