// The parts of zrget that need no server: arguments, ranges, dates, file names, UTF-8,
// progress counting and text, and how reports turn into exit statuses.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "http_date.h"
#include "job.h"
#include "options.h"
#include "progress.h"
#include "text.h"
#include "url_name.h"

namespace zrget {
namespace {

TEST(ZrgetDate, ParsesEveryAcceptedForm) {
    const UtcTime sunday{1994, 11, 6, 8, 49, 37, 0};
    struct Case {
        const char* text;
        UtcTime expected;
    } cases[] = {
        {"Sun, 06 Nov 1994 08:49:37 GMT", sunday},
        {"Sunday, 06-Nov-94 08:49:37 GMT", sunday},
        {"Sun Nov  6 08:49:37 1994", sunday},
        {"1994-11-06T08:49:37Z", sunday},
        {"1994-11-06 08:49:37", sunday},
        {"1994-11-06", {1994, 11, 6, 0, 0, 0, 0}},
        {"Mon, 03 Jan 2011 04:05:06 GMT", {2011, 1, 3, 4, 5, 6, 1}},
        {"Thursday, 01-Jan-70 00:00:00 GMT", {1970, 1, 1, 0, 0, 0, 4}},
        {"2000-02-29T23:59:60Z", {2000, 2, 29, 23, 59, 60, 2}},
        // The day name is not compared with the date; the weekday comes from the date.
        {"Fri, 06 Nov 1994 08:49:37 GMT", sunday},
    };
    for (const Case& c : cases) {
        const auto parsed = ParseDate(c.text);
        ASSERT_TRUE(parsed.has_value()) << c.text;
        EXPECT_EQ(*parsed, c.expected) << c.text;
    }
}

TEST(ZrgetDate, RefusesMalformedDates) {
    for (const char* text : {"", "yesterday", "Sun, 06 Nov 1994 08:49:37", "Sun, 6 Nov 1994 08:49:37 GMT",
                             "Sun, 06 Foo 1994 08:49:37 GMT", "1994-02-30", "1994-13-01", "1994-11-06T24:00:00Z",
                             "1994-11-06T08:49Z", "1994-11-06T08:49:37Zjunk", "0000-01-01", "1994-11-6"}) {
        EXPECT_FALSE(ParseDate(text).has_value()) << text;
    }
}

TEST(ZrgetDate, ConvertsUnixSecondsAndFormats) {
    EXPECT_EQ(UtcTimeFromUnixSeconds(784111777), (UtcTime{1994, 11, 6, 8, 49, 37, 0}));
    EXPECT_EQ(UtcTimeFromUnixSeconds(0), (UtcTime{1970, 1, 1, 0, 0, 0, 4}));
    EXPECT_EQ(UtcTimeFromUnixSeconds(951868799), (UtcTime{2000, 2, 29, 23, 59, 59, 2}));
    EXPECT_EQ(FormatHttpDate(UtcTimeFromUnixSeconds(784111777)), "Sun, 06 Nov 1994 08:49:37 GMT");
    EXPECT_EQ(FormatHttpDate(*ParseDate("2011-01-03T04:05:06Z")), "Mon, 03 Jan 2011 04:05:06 GMT");
}

TEST(ZrgetUrl, NamesFilesLikeRemoteName) {
    struct Case {
        const char* url;
        const char* name;
    } cases[] = {
        {"http://h/a/b.bin", "b.bin"},
        {"http://h:8080/a/b.bin?x=1/2#frag/x", "b.bin"},
        {"HTTP://h/x", "x"},
        {"http://h/a%20b.txt", "a b.txt"},
        {"http://h/bad%zzescape", "bad%zzescape"},
        {"http://h/", ""},
        {"http://h", ""},
        {"http://h?x=1", ""},
        {"http://h/a/", ""},
        {"http://h/a/..", ""},
        {"http://h/a%2Fb", ""},
        {"http://h/a%5Cb", ""},
        {"http://h/a%00b", ""},
        {"https://h/a", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(FileNameFromUrl(c.url), c.name) << c.url;
}

TEST(ZrgetUrl, AcceptsOnlyHttpWithHost) {
    EXPECT_TRUE(IsHttpUrl("http://127.0.0.1:80/x"));
    EXPECT_TRUE(IsHttpUrl("Http://h"));
    for (const char* url : {"https://h/x", "ftp://h/x", "http://", "http:///x", "h/x", "http:/h/x"}) {
        EXPECT_FALSE(IsHttpUrl(url)) << url;
    }
}

TEST(ZrgetText, ConvertsUtf8BothWays) {
    EXPECT_EQ(Utf8ToWide("abc"), std::wstring(L"abc"));
    EXPECT_EQ(Utf8ToWide("\xC3\xA9"), std::wstring(L"\u00E9"));
    const std::string emoji = "\xF0\x9F\x98\x80";
    const auto wide = Utf8ToWide(emoji);
    ASSERT_TRUE(wide.has_value());
    EXPECT_EQ(wide->size(), sizeof(wchar_t) == 2 ? 2u : 1u);
    EXPECT_EQ(WideToUtf8(*wide), emoji);
    for (const char* bad : {"\xC3", "\xC0\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\x80", "a\xE2\x82"}) {
        EXPECT_FALSE(Utf8ToWide(bad).has_value()) << "bytes of " << testing::PrintToString(std::string(bad));
    }
}

TEST(ZrgetRange, ParsesStartAndEnd) {
    struct Case {
        const char* text;
        bool ok;
        std::uint32_t start;
        std::uint32_t length;
    } cases[] = {
        {"100-149", true, 100, 50},  {"100", true, 100, 0},          {"100-", true, 100, 0},
        {"0-0", true, 0, 1},         {"0-4294967294", true, 0, 4294967295u},
        {"4294967295", true, 4294967295u, 0},
        {"5-4", false, 0, 0},        {"-5", false, 0, 0},            {"abc", false, 0, 0},
        {"1-2-3", false, 0, 0},      {"0-4294967295", false, 0, 0},  {"4294967296", false, 0, 0},
        {"", false, 0, 0},           {"+5", false, 0, 0},
        {"4294967290-4294967295", true, 4294967290u, 6},
        {"4294967295-4294967915", false, 0, 0},  // an end beyond 4 GiB, with a small length
    };
    for (const Case& c : cases) {
        const auto range = ParseRange(c.text);
        ASSERT_EQ(range.has_value(), c.ok) << c.text;
        if (!range) continue;
        EXPECT_EQ(range->start, c.start) << c.text;
        EXPECT_EQ(range->length, c.length) << c.text;
    }
}

ParseResult Parse(std::vector<std::string> args) { return ParseArguments(args); }

TEST(ZrgetOptions, ParsesShortLongAndClusteredForms) {
    const ParseResult a = Parse({"-qc", "-ofile.bin", "http://h/x", "-r", "5-9", "--window"});
    // -c and -r are refused together; check each form separately.
    EXPECT_NE(a.error.find("-c and -r"), std::string::npos) << a.error;

    const ParseResult b = Parse({"-qO", "--directory-prefix=out", "-z", "1994-11-06", "http://h/x", "--range", "5-9",
                                 "--", "-not-an-option"});
    ASSERT_TRUE(b.error.empty()) << b.error;
    EXPECT_TRUE(b.options.quiet);
    EXPECT_TRUE(b.options.remoteName);
    EXPECT_EQ(b.options.directory, "out");
    EXPECT_EQ(b.options.timeCondition, "1994-11-06");
    EXPECT_EQ(b.options.rangeStart, 5u);
    EXPECT_EQ(b.options.rangeLength, 5u);
    EXPECT_EQ(b.options.urls, (std::vector<std::string>{"http://h/x", "-not-an-option"}));
    EXPECT_FALSE(b.options.ToStdout());

    const ParseResult c = Parse({"http://h/x"});
    ASSERT_TRUE(c.error.empty());
    EXPECT_TRUE(c.options.ToStdout());
    EXPECT_TRUE(Parse({"--help"}).options.help);
    EXPECT_TRUE(Parse({"--version"}).error.empty());
}

TEST(ZrgetOptions, RefusesBadCommandLines) {
    struct Case {
        std::vector<std::string> args;
        const char* error;
    } cases[] = {
        {{}, "no URL"},
        {{"-q"}, "no URL"},
        {{"-x", "http://h/x"}, "unknown option -x"},
        {{"--frobnicate", "http://h/x"}, "unknown option --frobnicate"},
        {{"http://h/x", "-o"}, "-o needs a value"},
        {{"http://h/x", "--output="}, "--output needs a value"},
        {{"--quiet=yes", "http://h/x"}, "takes no value"},
        {{"-r", "9-5", "http://h/x"}, "bad range"},
        {{"-o", "f", "http://h/a", "http://h/b"}, "-o takes one URL"},
        {{"-o", "f", "-O", "http://h/a"}, "-o and -O"},
        {{"-c", "http://h/a"}, "-c needs a file"},
        {{"--window", "http://h/a"}, "--window writes to a file"},
    };
    for (const Case& c : cases) {
        const ParseResult result = Parse(c.args);
        EXPECT_NE(result.error.find(c.error), std::string::npos)
            << testing::PrintToString(c.args) << " gave '" << result.error << "'";
    }
}

TEST(ZrgetProgress, CountsPastThe32BitWrap) {
    Progress p;
    p.OnProgress(0, 0);
    p.OnProgress(0xFFFFFF00u, 0);
    p.OnProgress(0x100u, 0);
    EXPECT_EQ(p.received, 0x100000000ull + 0x100);
}

Job FinishedJob(std::uint32_t result, std::uint32_t announced, std::uint64_t received, bool writeFailed = false) {
    Job job;
    job.started = true;
    job.progress.begun = true;
    job.progress.announced = announced;
    job.progress.received = received;
    job.progress.writeFailed = writeFailed;
    job.progress.OnComplete(result);
    return job;
}

TEST(ZrgetOutcome, MapsReportsToExitStatuses) {
    struct Case {
        const char* name;
        Job job;
        int exitCode;
        const char* text;
    } cases[] = {
        {"complete body", FinishedJob(0, 1000, 1000), kExitOk, "done, 1000 B in 0:02"},
        {"no length announced", FinishedJob(0, 0, 5), kExitOk, "done"},
        {"body cut short", FinishedJob(0, 1000, 100), kExitFailed, "transfer ended after 100 of 1000 bytes"},
        {"stdout refused bytes", FinishedJob(0, 10, 10, true), kExitFailed, "cannot write to standard output"},
        {"not modified", FinishedJob(1, 0, 0), kExitNotModified, "not modified"},
        {"stopped", FinishedJob(2, 0, 0), kExitStopped, "stopped"},
        {"failed", FinishedJob(3, 0, 0), kExitFailed, "download failed"},
        {"404", FinishedJob(404, 0, 0), kExitHttpStatus, "HTTP status 404 (Not Found)"},
        {"599", FinishedJob(599, 0, 0), kExitHttpStatus, "HTTP status 599"},
        {"never started", Job{}, kExitFailed, "could not be started"},
    };
    for (const Case& c : cases) {
        const Outcome outcome = DecideOutcome(c.job, 2);
        EXPECT_EQ(outcome.exitCode, c.exitCode) << c.name;
        EXPECT_NE(outcome.text.find(c.text), std::string::npos) << c.name << ": " << outcome.text;
        EXPECT_EQ(outcome.failure, c.exitCode >= kExitStopped) << c.name;
    }
    Job whole = FinishedJob(416, 0, 0);
    EXPECT_EQ(DecideOutcome(whole, 0).exitCode, kExitHttpStatus);
    whole.resumed = true;  // -c on a file that is complete already
    EXPECT_EQ(DecideOutcome(whole, 0).exitCode, kExitOk);
    Job unfinished = FinishedJob(0, 0, 0);
    unfinished.progress.complete = false;
    EXPECT_EQ(DecideOutcome(unfinished, 0).exitCode, kExitStopped);
}

TEST(ZrgetProgress, FormatsLinesAndRates) {
    EXPECT_EQ(FormatBytes(1023), "1023 B");
    EXPECT_EQ(FormatBytes(1536), "1.5 KiB");
    EXPECT_EQ(FormatBytes(300ull << 20), "300 MiB");
    EXPECT_EQ(FormatDuration(65), "1:05");
    EXPECT_EQ(FormatDuration(3725), "1:02:05");

    LineView line;
    line.name = "file.bin";
    line.begun = true;
    line.done = 512 * 1024;
    line.total = 1024 * 1024;
    line.rate = 256 * 1024;
    EXPECT_EQ(FormatLine(line, 10, 200), "file.bin     50%  512 KiB of 1.0 MiB  256 KiB/s  ETA 0:02");
    line.paused = true;
    EXPECT_EQ(FormatLine(line, 4, 200), "f...   50%  512 KiB of 1.0 MiB  256 KiB/s  paused");
    EXPECT_EQ(FormatLine(line, 4, 20).size(), 19u);  // never wider than the terminal

    RateMeter meter;
    EXPECT_EQ(meter.BytesPerSecond(), 0);
    for (int ms = 0; ms <= 10000; ms += 100) meter.Add(ms, static_cast<std::uint64_t>(ms) * 100);
    EXPECT_NEAR(meter.BytesPerSecond(), 100000, 1);
    meter.Add(10100, 1000000);  // a stall: the rate falls, and only recent samples count
    EXPECT_LT(meter.BytesPerSecond(), 100000);
}

}  // namespace
}  // namespace zrget
