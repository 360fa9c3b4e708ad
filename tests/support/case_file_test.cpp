// The case-file loader: a well-formed file gives every field; a malformed one fails with its
// line, never as a case with fields missing; the "..." of the notation accepts only blocks.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "case_file.h"

namespace {

// A complete case that two tests share: one parses it directly, the other writes it to disk and
// loads it through LoadCaseFolder. It has both a script and answers, so the scripted server and
// the double can each run it, and its three starts are why the folder test expects three runs per
// harness. The sink-file start is also what makes the <disk> section necessary. A change to a
// field here has to be carried into both tests.
const char* const kGood = R"(# comment
<info>
Two lines
of info.
</info>
<server>
script a?size=1000&range=ignore
answer 302 location=http://h/{x*3}
answer 206 body=10 length=none chunks=4,6 "content-range=bytes 0-9/10" from=5 end-error=12031
</server>
<client>
start sink-file sink-data window
range 100 0xFFFFFFFF
old 1000
since 2012-02-29 23:59:58
</client>
<wire>
requests 2
range-header bytes=100-
</wire>
<notify>
B L10 P0/10
D10 P10/10 C0
</notify>
<disk>
old[0,100) body[100,150) zero[150,151)
</disk>
<data>
body[0,10)
</data>
)";

TEST(CaseFile, GoodFileGivesEveryField) {
    zrcase::Case c = zrcase::ParseCase("good", kGood);
    // The two lines of <info> are joined with a single space, not kept as separate lines.
    EXPECT_EQ(c.info, "Two lines of info.");
    EXPECT_EQ(c.script, "a?size=1000&range=ignore");
    // Fatal on a mismatch, so the indexing below never reaches past the end of the vector.
    ASSERT_EQ(c.answers.size(), 2u);
    EXPECT_EQ(c.answers[0].status, 302);
    // The repetition {x*3} is expanded while parsing, so the stored location already holds xxx.
    EXPECT_EQ(c.answers[0].location, "http://h/xxx");
    // This answer has neither body= nor length=, so the length stays unset instead of becoming 0.
    EXPECT_FALSE(c.answers[0].contentLength);
    EXPECT_EQ(c.answers[1].status, 206);
    // body=10 on its own would announce a length of 10; length=none takes the announcement away
    // while the 4 + 6 = 10 bytes of the chunks are still delivered.
    EXPECT_FALSE(c.answers[1].contentLength) << "length=none refines body= whatever the order";
    EXPECT_EQ(c.answers[1].chunks, (std::vector<std::uint32_t>{4, 6}));
    EXPECT_EQ(c.answers[1].contentRange, "bytes 0-9/10");
    EXPECT_EQ(c.answers[1].from, 5u);
    EXPECT_EQ(c.answers[1].endError, 12031u);
    EXPECT_EQ(c.starts, (std::vector<zrcase::Start>{zrcase::Start::SinkFile, zrcase::Start::SinkData, zrcase::Start::Window}));
    EXPECT_EQ(c.rangeStart, 100u);
    // Numbers may be written in hexadecimal, and the largest 32-bit value has to come through
    // unchanged.
    EXPECT_EQ(c.rangeLength, 0xFFFFFFFFu);
    EXPECT_EQ(c.oldBytes, 1000u);
    ASSERT_TRUE(c.since);
    EXPECT_EQ(c.since->year, 2012);
    EXPECT_EQ(c.since->month, 2);
    EXPECT_EQ(c.since->day, 29);
    EXPECT_EQ(c.since->hour, 23);
    EXPECT_EQ(c.since->minute, 59);
    EXPECT_EQ(c.since->second, 58);
    // The file gives no weekday; 3 is computed from 2012-02-29, which is also a valid date only
    // because 2012 is a leap year.
    EXPECT_EQ(c.since->dayOfWeek, 3) << "a Wednesday";
    EXPECT_EQ(c.requests, 2);
    EXPECT_EQ(c.rangeHeader, "bytes=100-");
    // The two lines of <notify> form one list, in the order written.
    EXPECT_EQ(zrcase::JoinNotify(c.notify), "B L10 P0/10 D10 P10/10 C0");
    // A sink with a save file is handed no data, so D10 drops out while the progress entry P10/10
    // stays.
    EXPECT_EQ(zrcase::JoinNotify(zrcase::NotifyFor(c, zrcase::Start::SinkFile)), "B L10 P0/10 P10/10 C0");
    ASSERT_EQ(c.disk.runs.size(), 3u);
    // Without captures the lambda converts to the plain function pointer that ExpectedBytes takes.
    // The letters depend on the resource offset: offset 100 gives 100 % 26 = 22, which is 'w'.
    auto pattern = [](std::uint64_t i) { return static_cast<unsigned char>('a' + i % 26); };
    std::string disk = zrcase::ExpectedBytes(c.disk, pattern, 'o');
    // The runs come to 100 old bytes, 50 pattern bytes and one zero, 151 in all. The pattern loop
    // starts at 100 because a body run is numbered by its offsets in the resource, so restarting
    // at 'a' would be wrong.
    EXPECT_EQ(disk, std::string(100, 'o') + [&] {
        std::string s;
        for (int i = 100; i < 150; ++i) s += pattern(i);
        return s;
    }() + std::string(1, '\0'));
}

// The shortest client and notification sections that parse: a sink-data start needs no <disk>.
// Appended after the text under test, it leaves that text's line numbers as they are. It is a
// std::string so that a literal can be joined to it with +.
const std::string kTail = "<client>\nstart sink-data\n</client>\n<notify>\nB C0\n</notify>\n";
// Ends inside an open <client> section, so whoever uses it must add the field, close the section
// and supply <notify>.
const std::string kSinceHead = "<server>\nscript a\n</server>\n<client>\nstart sink-data\n";  // the next client field on line 6

// The weekday of If-Modified-Since is worked out from the date (it goes into the header).
TEST(CaseFile, SinceWorksOutTheWeekday) {
    // The rows sit where calendar arithmetic tends to slip. 1601-01-01 is the earliest day
    // accepted, since the malformed table rejects the day before it. 2000 has a 29 February, being
    // divisible by 400, but 2100 has none: counting one there would make 2100-03-01 a Tuesday (2)
    // instead of a Monday (1).
    const struct {
        const char* date;
        int dayOfWeek;
    } rows[] = {{"1601-01-01", 1}, {"1970-01-01", 4}, {"1994-11-06", 0}, {"2000-02-29", 2}, {"2000-03-01", 3},
                {"2100-03-01", 1}, {"9999-12-31", 5}};
    for (const auto& row : rows) {
        zrcase::Case c = zrcase::ParseCase("since", kSinceHead + "since " + row.date + " 00:00:00\n</client>\n<notify>\nB C0\n</notify>\n");
        // Fatal, because the next line dereferences the optional.
        ASSERT_TRUE(c.since) << row.date;
        EXPECT_EQ(c.since->dayOfWeek, row.dayOfWeek) << row.date;
    }
}

// A URL of the client's own needs no server section; its placeholders stay for the harness, which
// fills them in; the double, answering any URL, does not run it.
TEST(CaseFile, UrlKeepsItsPlaceholders) {
    // Two kinds of braces meet in one URL: {y*2} is a repetition and becomes yy during parsing,
    // while {port} and {token} are left for Expand, since their values are known only when a
    // harness runs.
    zrcase::Case c = zrcase::ParseCase("url", "<client>\nstart sink-data\nurl http://localhost:{port}/t/{token}/x?{y*2}\n"
                                              "</client>\n<notify>\nB C3\n</notify>\n");
    EXPECT_EQ(c.url, "http://localhost:{port}/t/{token}/x?yy");
    EXPECT_EQ(zrcase::Expand(c.url, 8080, "tok"), "http://localhost:8080/t/tok/x?yy");
    EXPECT_TRUE(zrcase::CanRun(c, zrcase::Harness::ScriptedServer));
    EXPECT_TRUE(zrcase::CanRun(c, zrcase::Harness::Transcripts));
    EXPECT_FALSE(zrcase::CanRun(c, zrcase::Harness::Double));
    // Percent escapes pass through both parsing and Expand untouched. Only {port} is replaced, so
    // %3A{port}%2F becomes %3A1%2F with port 1.
    zrcase::Case s = zrcase::ParseCase("script", "<server>\nscript rh?location=https%3A%2F%2Fh%3A{port}%2Fx\n</server>\n" + kTail);
    EXPECT_EQ(zrcase::Expand(s.script, 1, "t"), "rh?location=https%3A%2F%2Fh%3A1%2Fx");
}

// A <reply> is bytes: each line ends in CR LF unless a lone backslash ends it, escapes stand for
// the bytes they name, blanks stay; the script becomes the path that sends it.
TEST(CaseFile, ReplyIsLiteralBytes) {
    zrcase::Case c = zrcase::ParseCase("lit", "<reply>\nHTTP/1.1 200 OK\r\nX-A:  a b \\\\ \\t\nConnection: close\n\n"
                                              "\\x00\\x7f\\xFF\\\n</reply>\n<server>\nscript ?conn=close\n</server>\n" + kTail);
    ASSERT_TRUE(c.reply);
    // The length 56 is spelled out because the expected text contains a zero byte, where
    // construction from a plain C string would stop. It is made up of 17 + 15 + 19 bytes of header
    // lines, 2 for the blank line and 3 for the body.
    EXPECT_EQ(*c.reply, std::string("HTTP/1.1 200 OK\r\nX-A:  a b \\ \t\r\nConnection: close\r\n\r\n\x00\x7f\xff", 56));
    // The path comes from the case's name and only the query from the <server> section.
    EXPECT_EQ(c.script, "case/lit?conn=close");
    // With a reply, the <server> section may be left out altogether, and the script is then the
    // bare path.
    EXPECT_EQ(zrcase::ParseCase("lit", "<reply>\nHTTP/1.1 204 No Content\n\n</reply>\n" + kTail).script, "case/lit");
}

// A <reply> on a kept-alive connection ends where its framing ends; one whose bytes run past it
// (or that no framing can end) says "Connection: close" and has the server close.
TEST(CaseFile, KeptAliveReplyEndsWithItsFraming) {
    // Has the scripted server close the connection; the reply's own header is a separate matter,
    // and the loop below tries each without the other.
    const std::string close = "<server>\nscript ?conn=close\n</server>\n";
    // Bodies end in a lone backslash where their exact size matters: abc with a length of 3 would
    // otherwise be five bytes, counting CR LF. The chunked rows leave it out after the chunks
    // because those line ends are part of the framing. Chunked framing outranks a Content-Length
    // that disagrees, and equal lengths given twice count as one, whatever the case of the name or
    // the blanks around the value.
    struct Row {
        const char* what;
        std::string reply;  // the lines of <reply>
        bool keptAlive;     // parses without closing the connection
    } rows[] = {
        {"the length's bytes", "HTTP/1.1 200 OK\nContent-Length: 3\n\nabc\\\n", true},
        {"no body, no length", "HTTP/1.1 204 No Content\n\n", true},
        {"a 100 first", "HTTP/1.1 100 Continue\n\nHTTP/1.1 200 OK\nContent-Length: 1\n\na\\\n", true},
        {"whole chunks, another length", "HTTP/1.1 200 OK\nContent-Length: 1\nTransfer-Encoding: chunked\n\n3;x=y\nabc\n0\n\n", true},
        {"two lengths alike", "HTTP/1.1 200 OK\nContent-Length: 2\ncontent-length:  2 \n\nab\\\n", true},
        {"past the length", "HTTP/1.1 200 OK\nContent-Length: 2\n\nabc\\\n", false},
        {"short of the length", "HTTP/1.1 200 OK\nContent-Length: 4\n\nabc\\\n", false},
        {"lengths that disagree", "HTTP/1.1 200 OK\nContent-Length: 3\nContent-Length: 4\n\nabc\\\n", false},
        {"a length that is no number", "HTTP/1.1 200 OK\nContent-Length: -3\n\nabc\\\n", false},
        {"a body without length", "HTTP/1.1 200 OK\n\nabc\\\n", false},
        {"bytes after the last chunk", "HTTP/1.1 200 OK\nTransfer-Encoding: chunked\n\n3\nabc\n0\n\nX\\\n", false},
        {"chunks that do not end", "HTTP/1.1 200 OK\nTransfer-Encoding: chunked\n\n3\nabc\n", false},
        {"a body after a 304", "HTTP/1.1 304 Not Modified\nContent-Length: 1\n\na\\\n", false},
        {"a head without end", "HTTP/1.1 200 OK\nContent-Length: 0\\\n", false},
    };
    for (const Row& row : rows) {
        std::string reply = "<reply>\n" + row.reply + "</reply>\n";
        // Turns the outcome into text: empty when the case parses, otherwise the error's message.
        // Only CaseError is caught, so another kind of exception still fails the test.
        auto parses = [&](const std::string& text) {
            try {
                zrcase::ParseCase("r", text);
                return std::string();
            } catch (const zrcase::CaseError& e) {
                return std::string(e.what());
            }
        };
        // First the reply as it stands, with nothing that closes the connection.
        std::string kept = parses(reply + kTail);
        EXPECT_EQ(kept.empty(), row.keptAlive) << row.what << ": " << kept;
        if (!row.keptAlive) {
            // The error has to name both remedies, as either alone is rejected further down.
            EXPECT_NE(kept.find("'Connection: close' and 'script ?conn=close'"), std::string::npos) << kept;
        }
        // Closing mends it, but only with both: the client pools a connection whose head did not say so.
        std::string head = row.reply.substr(0, row.reply.rfind("HTTP/1.1"));
        // The last status line starts the final response, so an interim 100 Continue stays ahead
        // of it in head and the header is added to the 200 that follows. In the single-response
        // rows head is empty.
        std::string last = row.reply.substr(head.size());
        std::string said = head + last.substr(0, last.find('\n') + 1) + "Connection: close\n" + last.substr(last.find('\n') + 1);
        // Checked for the kept-alive rows too: closing is accepted even where the framing would
        // have been enough.
        EXPECT_EQ(parses("<reply>\n" + said + "</reply>\n" + close + kTail), "") << row.what;
        if (!row.keptAlive) {
            EXPECT_NE(parses(reply + close + kTail), "") << row.what << ": closed without saying so";
            EXPECT_NE(parses("<reply>\n" + said + "</reply>\n" + kTail), "") << row.what << ": said but kept open";
        }
    }
}

// A <protocol> is request heads closed by blank lines; the count and a common Range header come
// from it; %anywhere places a header freely, %ignore leaves it out, all else is compared in order.
TEST(CaseFile, ProtocolChecksEveryLineOfEveryHead) {
    zrcase::Case c = zrcase::ParseCase(
        "p", "<server>\nscript a\n</server>\n<protocol>\n# comment\n%anywhere Host\n%ignore X-Build\n"
             "GET /t/{token}/a HTTP/1.1\nHost: h:{port}\nRange: bytes=1-\nAccept: */*\n\n"
             "GET /t/{token}/b HTTP/1.1\nHost: h:{port}\nRange: bytes=1-\nAccept: */*\n\n</protocol>\n" + kTail);
    // There is no <wire> section here; the count comes from the two heads, and the Range header is
    // filled in because both carry the same one.
    EXPECT_EQ(c.requests, 2);
    EXPECT_EQ(c.rangeHeader, "bytes=1-");
    auto heads = [](const std::string& a, const std::string& b) { return std::vector<std::string>{a, b}; };
    // The second head is correct in every row, so a row's verdict rests on its first head alone.
    // Port 8 and token k are the values later passed in for the placeholders.
    const std::string b = "GET /t/k/b HTTP/1.1\r\nHost: h:8\r\nRange: bytes=1-\r\nAccept: */*\r\n\r\n";
    // %anywhere frees only the position of Host: its value and the number of its lines still
    // count, so port 9 or a second Host fails. X-Build may appear although the expected head has
    // none, whereas an unlisted extra header fails. Blanks inside a line and the CR before each LF
    // are compared as well.
    struct Row {
        const char* what;
        std::string first;
        bool matches;
    } rows[] = {
        {"exact", "GET /t/k/a HTTP/1.1\r\nHost: h:8\r\nRange: bytes=1-\r\nAccept: */*\r\n\r\n", true},
        {"Host elsewhere", "GET /t/k/a HTTP/1.1\r\nRange: bytes=1-\r\nAccept: */*\r\nHost: h:8\r\n\r\n", true},
        {"ignored header", "GET /t/k/a HTTP/1.1\r\nHost: h:8\r\nX-Build: 2\r\nRange: bytes=1-\r\nAccept: */*\r\n\r\n", true},
        {"other order", "GET /t/k/a HTTP/1.1\r\nHost: h:8\r\nAccept: */*\r\nRange: bytes=1-\r\n\r\n", false},
        {"other Host", "GET /t/k/a HTTP/1.1\r\nHost: h:9\r\nRange: bytes=1-\r\nAccept: */*\r\n\r\n", false},
        {"Host twice", "GET /t/k/a HTTP/1.1\r\nHost: h:8\r\nHost: h:8\r\nRange: bytes=1-\r\nAccept: */*\r\n\r\n", false},
        {"extra blank", "GET /t/k/a HTTP/1.1\r\nHost: h:8\r\nRange: bytes=1-\r\nAccept:  */*\r\n\r\n", false},
        {"extra header", "GET /t/k/a HTTP/1.1\r\nHost: h:8\r\nRange: bytes=1-\r\nAccept: */*\r\nX: 1\r\n\r\n", false},
        {"other token", "GET /t/j/a HTTP/1.1\r\nHost: h:8\r\nRange: bytes=1-\r\nAccept: */*\r\n\r\n", false},
        {"bare LF", "GET /t/k/a HTTP/1.1\r\nHost: h:8\r\nRange: bytes=1-\nAccept: */*\r\n\r\n", false},
    };
    for (const Row& row : rows)
        EXPECT_EQ(zrcase::MatchProtocol(c.protocol, heads(row.first, b), 8, "k").empty(), row.matches)
            << row.what << ": " << zrcase::MatchProtocol(c.protocol, heads(row.first, b), 8, "k");
    // Too few requests must be reported even if no line were to differ.
    EXPECT_NE(zrcase::MatchProtocol(c.protocol, {b}, 8, "k"), "") << "one request of two";
}

// Each malformed file names its fault and its line.
struct BadCase {
    // Becomes the last part of the test's name, so it has to be unique in the table and limited to
    // letters and digits.
    const char* name;
    std::string text;
    // Searched for anywhere in the error. A row that begins it with bad:N: also pins the line,
    // while the others check only the wording.
    std::string message;  // part of the error
};
// GoogleTest finds this through the argument's type, so it must stay in the same namespace as
// BadCase. With it, a parameter is printed as its short name and not as its raw bytes.
void PrintTo(const BadCase& c, std::ostream* os) { *os << c.name; }

class CaseFileErrors : public testing::TestWithParam<BadCase> {};

TEST_P(CaseFileErrors, FailLoudlyWithTheLine) {
    const BadCase& c = GetParam();
    try {
        zrcase::ParseCase("bad", c.text);
        // Reached only if nothing was thrown; it records a fatal failure and leaves the test.
        FAIL() << "parsed";
    } catch (const zrcase::CaseError& e) {
        EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        // rfind with position 0 can match only at the very start, which makes this a prefix test
        // for the case's name.
        EXPECT_EQ(std::string(e.what()).rfind("bad:", 0), 0u) << e.what();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Malformed, CaseFileErrors,
    testing::Values(
        BadCase{"UnknownSection", "<sever>\nscript a\n</sever>\n" + kTail, "unknown section <sever>"},
        BadCase{"UnclosedSection", "<server>\nscript a\n" + kTail, "<client> inside <server>"},
        BadCase{"UnclosedAtEnd", kTail + "<server>\nscript a\n", "section <server> is not closed"},
        BadCase{"WrongClose", "<server>\nscript a\n</wire>\n" + kTail, "</wire> closes no open <wire>"},
        BadCase{"TextOutside", "script a\n" + kTail, "bad:1: text outside a section"},
        BadCase{"UnknownField", "<server>\nscript a\nstatus 200\n</server>\n" + kTail, "bad:3: unknown field 'status'"},
        BadCase{"TypoInAnswer", "<server>\nanswer 200 bodi=10\n</server>\n" + kTail, "unknown answer option 'bodi'"},
        BadCase{"BadNumber", "<server>\nanswer 200 body=1O\n</server>\n" + kTail, "not a number: '1O'"},
        BadCase{"StatusTooLarge", "<server>\nanswer 1000\n</server>\n" + kTail, "number out of range"},
        BadCase{"UnterminatedQuote", "<server>\nanswer 200 \"type=a b\n</server>\n" + kTail, "unterminated quote"},
        BadCase{"BadRepetition", "<server>\nanswer 302 location={x}\n</server>\n" + kTail, "bad repetition"},
        BadCase{"NoServer", kTail, "no <server>"},
        BadCase{"SectionTwice", "<server>\nscript a\n</server>\n<server>\nscript b\n</server>\n" + kTail, "given twice"},
        BadCase{"FieldTwice", "<server>\nscript a\nscript b\n</server>\n" + kTail, "'script' given twice"},
        BadCase{"BadNotification", "<server>\nscript a\n</server>\n<client>\nstart sink-data\n</client>\n"
                                   "<notify>\nB Progress C0\n</notify>\n", "not a notification: 'Progress'"},
        BadCase{"NoCompletionLast", "<server>\nscript a\n</server>\n<client>\nstart sink-data\n</client>\n"
                                    "<notify>\nB C0 L5\n</notify>\n", "end with the completion"},
        BadCase{"UnknownStart", "<server>\nscript a\n</server>\n<client>\nstart sink\n</client>\n<notify>\nB C0\n</notify>\n",
                "unknown start 'sink'"},
        BadCase{"FileStartWithoutDisk", "<server>\nscript a\n</server>\n<client>\nstart sink-file\n</client>\n"
                                        "<notify>\nB C0\n</notify>\n", "needs <disk>"},
        BadCase{"GapInRuns", "<server>\nscript a\n</server>\n<client>\nstart sink-file\n</client>\n<notify>\nB C0\n</notify>\n"
                             "<disk>\nbody[0,10) old[20,30)\n</disk>\n", "without gaps"},
        BadCase{"UnknownRun", "<server>\nscript a\n</server>\n<client>\nstart sink-file\n</client>\n<notify>\nB C0\n</notify>\n"
                              "<disk>\nfill[0,10)\n</disk>\n", "unknown byte run 'fill'"},
        BadCase{"UrlNotHttp", kSinceHead + "url ftp://127.0.0.1/x\n</client>\n<notify>\nB C0\n</notify>\n",
                "bad:6: 'url' takes an http:// or https:// URL"},
        BadCase{"UrlUnknownPlaceholder", kSinceHead + "url http://127.0.0.1:{prt}/x\n</client>\n<notify>\nB C0\n</notify>\n",
                "bad:6: bad repetition or placeholder in 'http://127.0.0.1:{prt}/x'"},
        BadCase{"UrlTwice", kSinceHead + "url http://a/\nurl http://b/\n</client>\n<notify>\nB C0\n</notify>\n",
                "bad:7: 'url' given twice"},
        BadCase{"SinceWithoutTime", kSinceHead + "since 1994-11-06\n</client>\n<notify>\nB C0\n</notify>\n",
                "bad:6: 'since' takes 2 value(s)"},
        BadCase{"SinceShortField", kSinceHead + "since 1994-11-6 08:49:37\n</client>\n<notify>\nB C0\n</notify>\n",
                "bad:6: 'since' takes YYYY-MM-DD HH:MM:SS"},
        BadCase{"SinceNoSuchDay", kSinceHead + "since 2011-02-29 08:49:37\n</client>\n<notify>\nB C0\n</notify>\n",
                "bad:6: 'since' is no date and time"},
        BadCase{"SinceHour24", kSinceHead + "since 2011-02-28 24:00:00\n</client>\n<notify>\nB C0\n</notify>\n",
                "bad:6: 'since' is no date and time"},
        BadCase{"ReplyUnknownEscape", "<reply>\nHTTP/1.1 200 \\q\n</reply>\n" + kTail, "bad:2: unknown escape"},
        BadCase{"ReplyWithScriptPath", "<reply>\nHTTP/1.1 200 OK\n\n</reply>\n<server>\nscript a?x=1\n</server>\n" + kTail,
                "'script' gives only a query"},
        BadCase{"CasePathWithoutReply", "<server>\nscript case/x\n</server>\n" + kTail, "without a <reply>"},
        BadCase{"ProtocolHeadNotClosed", "<server>\nscript a\n</server>\n<protocol>\nGET / HTTP/1.1\n</protocol>\n" + kTail,
                "has no blank line"},
        BadCase{"ProtocolStrayBlank", "<server>\nscript a\n</server>\n<protocol>\n\nGET / HTTP/1.1\n\n</protocol>\n" + kTail,
                "bad:5: a blank line that closes no request head"},
        BadCase{"ProtocolLateDirective", "<server>\nscript a\n</server>\n<protocol>\nGET / HTTP/1.1\n\n%ignore Host\n</protocol>\n" + kTail,
                "bad:7: '%ignore' comes before the first request"},
        BadCase{"ProtocolUnknownDirective", "<server>\nscript a\n</server>\n<protocol>\n%skip Host\n</protocol>\n" + kTail,
                "bad:5: write '%anywhere NAME...' or '%ignore NAME...'"},
        BadCase{"ProtocolBesideWire", "<server>\nscript a\n</server>\n<wire>\nrequests 0\n</wire>\n<protocol>\n</protocol>\n" + kTail,
                "no <wire> beside it"},
        BadCase{"SinceBeforeSystemTime", kSinceHead + "since 1600-12-31 00:00:00\n</client>\n<notify>\nB C0\n</notify>\n",
                "bad:6: 'since' is no date and time"}),
    [](const testing::TestParamInfo<BadCase>& info) { return std::string(info.param.name); });

// A folder with one bad file among good ones reports it, and keeps the good ones.
TEST(CaseFile, FolderReportsEveryBadFile) {
    // The local's address serves only as a number in the name; taking it within its own
    // initializer reads nothing from the object.
    std::filesystem::path folder = std::filesystem::temp_directory_path() / ("zr-cases-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" + std::to_string(reinterpret_cast<std::uintptr_t>(&folder)));
    std::filesystem::create_directories(folder);
    // Each stream is a temporary that is destroyed at the end of its statement, so the file is
    // flushed and closed before the folder is loaded.
    std::ofstream(folder / "good.case") << kGood;
    std::ofstream(folder / "broken.case") << "<server>\nscript a\n";
    // The content is valid, so the error expected for this file can come only from its name.
    std::ofstream(folder / "Bad_Name.case") << kGood;
    // Another extension is neither loaded nor reported: four files give one case and two errors.
    std::ofstream(folder / "notes.txt") << "not a case";
    zrcase::Loaded loaded = zrcase::LoadCaseFolder(folder.string());
    // Removed before the assertions, because a failing ASSERT returns at once and would leave the
    // folder behind.
    std::filesystem::remove_all(folder);
    ASSERT_EQ(loaded.cases.size(), 1u);
    EXPECT_EQ(loaded.cases[0].name, "good");
    ASSERT_EQ(loaded.errors.size(), 2u);
    // Errors follow name order with capitals first: 'B' sorts before 'b', so Bad_Name precedes
    // broken.
    EXPECT_NE(loaded.errors[0].find("Bad_Name"), std::string::npos) << loaded.errors[0];
    EXPECT_NE(loaded.errors[1].find("broken"), std::string::npos) << loaded.errors[1];
    // One case with three starts gives three runs; the two files that failed add none.
    EXPECT_EQ(zrcase::RunsFor(loaded, zrcase::Harness::ScriptedServer).size(), 3u);
    EXPECT_EQ(zrcase::RunsFor(loaded, zrcase::Harness::Double).size(), 3u);
}

TEST(CaseFile, EmptyOrMissingFolderIsAnError) {
    // The failure has to come back as an entry in errors, not as an exception. Without that entry,
    // a mistyped path would look like a suite that simply has no cases.
    zrcase::Loaded loaded = zrcase::LoadCaseFolder("/nonexistent/zr-cases");
    EXPECT_TRUE(loaded.cases.empty());
    EXPECT_FALSE(loaded.errors.empty());
}

// "..." stands for blocks only: pairs of data and progress that reach the total.
struct NotifyCase {
    const char* name;
    // Both are written as one string with blanks between the entries, and Entries splits them
    // before the comparison.
    std::string expected, actual;
    bool matches;
};
void PrintTo(const NotifyCase& c, std::ostream* os) { *os << c.name; }

// Splits at any run of whitespace; an empty text gives an empty list.
std::vector<std::string> Entries(const std::string& text) {
    std::vector<std::string> out;
    std::stringstream in(text);
    std::string e;
    while (in >> e) out.push_back(e);
    return out;
}

class NotifyMatch : public testing::TestWithParam<NotifyCase> {};

TEST_P(NotifyMatch, AcceptsOnlyWhatTheNotationSays) {
    const NotifyCase& c = GetParam();
    // MatchNotify returns an empty string for a match, hence empty() is compared with the verdict.
    // On failure the message shows the difference found, or nothing if a list was wrongly
    // accepted.
    EXPECT_EQ(zrcase::MatchNotify(Entries(c.expected), Entries(c.actual)).empty(), c.matches)
        << zrcase::MatchNotify(Entries(c.expected), Entries(c.actual));
}

// With "..." and a total of 300, D100 P100 D200 P300 passes because each sum grows by its data,
// while D100 followed by P300 does not. Progress entries alone are accepted, as a save-file start
// has no D entries, but they must still reach 300. A single step of 200000 bytes is refused as too
// large for one block. When the total is 0, "..." stands for no entries at all.
INSTANTIATE_TEST_SUITE_P(
    Table, NotifyMatch,
    testing::Values(NotifyCase{"Exact", "B L10 P0/10 D10 P10/10 C0", "B L10 P0/10 D10 P10/10 C0", true},
                    NotifyCase{"ExactDiffers", "B L10 P0/10 D10 P10/10 C0", "B L10 P0/10 D10 P10/10 C3", false},
                    NotifyCase{"Longer", "B C0", "B C0 C0", false},
                    NotifyCase{"Shorter", "B L10 C0", "B L10", false},
                    NotifyCase{"BlocksAnySplit", "B L300 P0/300 ... C0", "B L300 P0/300 D100 P100/300 D200 P300/300 C0", true},
                    NotifyCase{"BlocksWithoutData", "B L300 P0/300 ... C0", "B L300 P0/300 P120/300 P300/300 C0", true},
                    NotifyCase{"BlocksShortOfTotal", "B L300 P0/300 ... C0", "B L300 P0/300 D100 P100/300 C0", false},
                    NotifyCase{"BlockDataDisagrees", "B L300 P0/300 ... C0", "B L300 P0/300 D100 P300/300 C0", false},
                    NotifyCase{"BlockTooLarge", "B L200000 P0/200000 ... C0", "B L200000 P0/200000 P200000/200000 C0", false},
                    NotifyCase{"BlocksOtherTotal", "B L300 P0/300 ... C0", "B L300 P0/300 P300/301 C0", false},
                    NotifyCase{"NoBlocksForAnEmptyBody", "B L0 P0/0 ... C0", "B L0 P0/0 C0", true},
                    NotifyCase{"NotABlock", "B L300 P0/300 ... C0", "B L300 P0/300 L5 P300/300 C0", false}),
    [](const testing::TestParamInfo<NotifyCase>& info) { return std::string(info.param.name); });

}  // namespace
