// The parts of zrget that need no server: arguments, ranges, dates, file names, UTF-8,
// progress counting and text, and how reports turn into exit statuses.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "event_log.h"
#include "hash.h"
#include "http_date.h"
#include "input_list.h"
#include "job.h"
#include "json_report.h"
#include "options.h"
#include "progress.h"
#include "url_name.h"

namespace zrget {
namespace {

// Expected values are in the order year, month, day, hour, minute, second, weekday, with Sunday as
// 0. The rows fix how two-digit years resolve (94 is 1994, 70 is 1970), that a date without a time
// means midnight, and that a leap second of 60 is kept instead of rolling into the next minute.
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
        // This has to be an ASSERT, since the next line dereferences the optional. It also ends
        // the whole test, so the rows after a refused one are not tried.
        ASSERT_TRUE(parsed.has_value()) << c.text;
        EXPECT_EQ(*parsed, c.expected) << c.text;
    }
}

TEST(ZrgetDate, RefusesMalformedDates) {
    // Each text breaks one rule of a form accepted above: the zone is missing, a day has one
    // digit, a month name is unknown, the day, month, hour or year is out of range, the seconds
    // are missing, or text follows the end. Hour 24 is refused although second 60 is accepted.
    for (const char* text : {"", "yesterday", "Sun, 06 Nov 1994 08:49:37", "Sun, 6 Nov 1994 08:49:37 GMT",
                             "Sun, 06 Foo 1994 08:49:37 GMT", "1994-02-30", "1994-13-01", "1994-11-06T24:00:00Z",
                             "1994-11-06T08:49Z", "1994-11-06T08:49:37Zjunk", "0000-01-01", "1994-11-6"}) {
        EXPECT_FALSE(ParseDate(text).has_value()) << text;
    }
}

TEST(ZrgetDate, ConvertsUnixSecondsAndFormats) {
    // 784111777 is 9075 whole days and 31777 seconds, and 31777 s is 8:49:37. Day 0 of the Unix
    // epoch was a Thursday (4), so the weekday is (4 + 9075) mod 7 = 0, a Sunday.
    EXPECT_EQ(UtcTimeFromUnixSeconds(784111777), (UtcTime{1994, 11, 6, 8, 49, 37, 0}));
    EXPECT_EQ(UtcTimeFromUnixSeconds(0), (UtcTime{1970, 1, 1, 0, 0, 0, 4}));
    // This is the last second of 29 February 2000, one before day 11017 begins. It catches a
    // conversion that drops the leap day in a century year divisible by 400.
    EXPECT_EQ(UtcTimeFromUnixSeconds(951868799), (UtcTime{2000, 2, 29, 23, 59, 59, 2}));
    EXPECT_EQ(FormatHttpDate(UtcTimeFromUnixSeconds(784111777)), "Sun, 06 Nov 1994 08:49:37 GMT");
    // The ISO form carries no day name, so the "Mon" in the output has to come from the weekday
    // that ParseDate computed.
    EXPECT_EQ(FormatHttpDate(*ParseDate("2011-01-03T04:05:06Z")), "Mon, 03 Jan 2011 04:05:06 GMT");
}

// An empty name means that the URL offers nothing usable as a file name. The query and fragment go
// before the last slash is looked for, or the second row would give "x" instead of "b.bin".
// Percent escapes are decoded after the split, so "a%2Fb" does not become "b" but is refused for
// the separator it then contains. A malformed escape such as "%zz" stays as written.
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
    // A separator in the name is named as the reason, not taken for a missing name.
    EXPECT_NE(NoFileNameReason("http://h/a%5Cb").find("'a\\b' contains a directory separator"), std::string::npos);
    EXPECT_NE(NoFileNameReason("http://h/a%2Fb").find("contains a directory separator"), std::string::npos);
    EXPECT_NE(NoFileNameReason("http://h/a/").find("no file name in URL"), std::string::npos);
}

TEST(ZrgetUrl, AcceptsOnlyHttpWithHost) {
    EXPECT_TRUE(IsHttpUrl("http://127.0.0.1:80/x"));
    EXPECT_TRUE(IsHttpUrl("Http://h"));
    for (const char* url : {"https://h/x", "ftp://h/x", "http://", "http:///x", "h/x", "http:/h/x"}) {
        EXPECT_FALSE(IsHttpUrl(url)) << url;
    }
}

// The end is inclusive, so 100-149 has 149 - 100 + 1 = 50 bytes, and a length of 0 stands for "to
// the end of the resource". That is why 0-4294967295 is refused: its length of 2^32 would wrap to
// 0 in 32 bits and read as an open range. One byte less, 4294967295, is the longest length that
// fits.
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
        // A refused row ends here, before the empty optional would be dereferenced; its start and
        // length of 0 are only fillers.
        if (!range) continue;
        EXPECT_EQ(range->start, c.start) << c.text;
        EXPECT_EQ(range->length, c.length) << c.text;
    }
}

// Lets the tests pass a braced list of arguments. The list holds no program name: the first
// element is already an option or a URL.
ParseResult Parse(std::vector<std::string> args) { return ParseArguments(args); }

TEST(ZrgetOptions, ParsesGetoptForms) {
    // Clusters, attached values, abbreviations, --opt=value, options after URLs, and "--".
    const ParseResult b = Parse({"-qO", "--output-dir=out", "-z", "1994-11-06", "http://h/x", "--ran", "5-9", "-L",
                                 "--retry=3", "--retry-delay", "0.25", "--max-t=1.5", "--json", "--",
                                 "-not-an-option"});
    // The one command line has to parse without error before any field means something. "--ran"
    // and "--max-t" are unique prefixes of longer names, while "--retry" is an exact name and
    // therefore not ambiguous with "--retry-delay".
    ASSERT_TRUE(b.error.empty()) << b.error;
    EXPECT_TRUE(b.options.quiet);
    EXPECT_TRUE(b.options.remoteName);
    EXPECT_EQ(b.options.directory, "out");
    EXPECT_EQ(b.options.timeCondition, "1994-11-06");
    EXPECT_EQ(b.options.rangeStart, 5u);
    // The range 5-9 includes both ends, hence five bytes.
    EXPECT_EQ(b.options.rangeLength, 5u);
    EXPECT_EQ(b.options.retries, 3u);
    EXPECT_EQ(b.options.retryDelayMs, 250u);
    EXPECT_EQ(b.options.maxTimeMs, 1500u);
    EXPECT_TRUE(b.options.json);
    // URLs keep their order even with options between them. After "--" a word with a leading dash
    // counts as a URL, and the parser stores it without checking that it is one.
    EXPECT_EQ(b.options.urls, (std::vector<std::string>{"http://h/x", "-not-an-option"}));
    EXPECT_FALSE(b.options.ToStdout());

    // --out is --output although --output-dir shares the prefix; a second parse starts afresh.
    for (int round = 0; round < 2; ++round) {
        // "-sv" fails because -s is the same switch as -q. The failing parse alternates with a
        // good one over two rounds, so anything that one call left behind for the next would show
        // up as a wrong error or a wrong field.
        const ParseResult o = Parse({"http://h/x", "--out", "f.bin", "-sv"});
        EXPECT_EQ(o.error, "-q and -v cannot be combined");
        const ParseResult p = Parse({"--out", "f.bin", "http://h/x", "--silent", "-P", "d", "--checksum",
                                     "SHA-1=A9993E364706816ABA3E25717850C26C9CD0D89D"});
        ASSERT_TRUE(p.error.empty()) << p.error;
        EXPECT_EQ(p.options.output, "f.bin");
        EXPECT_TRUE(p.options.quiet);
        ASSERT_TRUE(p.options.checksum.has_value());
        EXPECT_EQ(p.options.checksum->kind, HashKind::kSha1);
        // The algorithm label is accepted in any case and the digits are stored in lower case, so
        // that they can be compared directly with the lower-case text from Hasher::FinishHex.
        EXPECT_EQ(p.options.checksum->hex, "a9993e364706816aba3e25717850c26c9cd0d89d");
    }

    const ParseResult c = Parse({"http://h/x"});
    ASSERT_TRUE(c.error.empty());
    // Standard output is the target when no option names a file, and "-o -" asks for it
    // explicitly. With -i the answer is no, because the lines of the list may carry names of their
    // own.
    EXPECT_TRUE(c.options.ToStdout());
    EXPECT_TRUE(Parse({"-o", "-", "http://h/x"}).options.ToStdout());
    EXPECT_FALSE(Parse({"-i", "list.txt"}).options.ToStdout());
    EXPECT_TRUE(Parse({"--help"}).options.help);
    EXPECT_TRUE(Parse({"/?"}).options.help);
    EXPECT_TRUE(Parse({"-V"}).options.version);
    EXPECT_TRUE(Parse({"--version"}).error.empty());
    EXPECT_TRUE(Parse({"-v", "http://h/x"}).options.verbose);
    EXPECT_EQ(Parse({"--trace", "t.log", "http://h/x"}).options.traceFile, "t.log");
}

TEST(ZrgetOptions, RefusesBadCommandLinesWithTheUsualMessages) {
    struct Case {
        std::vector<std::string> args;
        // A part of the message that must occur in it, not the whole text, so wording around it
        // can change without touching the table.
        const char* error;
    } cases[] = {
        {{}, "no URL"},
        {{"-q"}, "no URL"},
        {{"-x", "http://h/x"}, "invalid option -- 'x'"},
        {{"--frobnicate", "http://h/x"}, "unrecognized option '--frobnicate'"},
        {{"--ver", "http://h/x"}, "option '--ver' is ambiguous; possibilities: '--verbose' '--version'"},
        {{"http://h/x", "-o"}, "option requires an argument -- 'o'"},
        {{"http://h/x", "--output"}, "option '--output' requires an argument"},
        {{"http://h/x", "--out"}, "option '--output' requires an argument"},
        {{"--quiet=yes", "http://h/x"}, "option '--quiet' doesn't allow an argument"},
        {{"-r", "9-5", "http://h/x"}, "bad range"},
        {{"-O", "file.bin", "http://h/x"}, "-O names the file after the URL; use -o file.bin"},
        {{"-o", "f", "-O", "http://h/a"}, "-o and -O"},
        {{"-o", "-", "-P", "d", "http://h/a"}, "-P has no use"},
        {{"-c", "-r", "5", "http://h/a"}, "-c and -r"},
        {{"--retry", "many", "http://h/a"}, "bad --retry"},
        {{"--retry-delay", "1.2345", "http://h/a"}, "bad --retry-delay"},
        {{"--max-time", "0", "http://h/a"}, "bad --max-time"},
        {{"--checksum", "md5=00", "http://h/a"}, "bad --checksum"},
        {{"--checksum", "sha-256=abc", "http://h/a"}, "bad --checksum"},
        {{"--trace=", "http://h/a"}, "--trace needs a file name"},
    };
    // A row with an abbreviated option, "--out" without a value, expects the full name '--output'
    // in its message. An abbreviation that fits several options lists all the candidates.
    for (const Case& c : cases) {
        const ParseResult result = Parse(c.args);
        EXPECT_NE(result.error.find(c.error), std::string::npos)
            << testing::PrintToString(c.args) << " gave '" << result.error << "'";
    }
}

TEST(ZrgetOptions, ChecksTheTargetsTogether) {
    // CheckTargets needs both the options and the final list of targets, because -i can add URLs
    // that the command line does not show. The lambda takes only the options from the parse
    // result, so the command lines used here must be ones that parse. An empty string means no
    // objection.
    const auto check = [](std::vector<std::string> args, std::vector<Target> targets) {
        return CheckTargets(Parse(std::move(args)).options, targets);
    };
    // The fields are the URL, the output name, the checksum and the place in an input list. The
    // last is empty here, while ParseInputList fills it with text such as "l.txt:2".
    const Target a{"http://h/a", "", std::nullopt, ""};
    const Target b{"http://h/b", "", std::nullopt, ""};
    EXPECT_EQ(check({"-P", "d", "http://h/a", "http://h/b"}, {a, b}), "");
    EXPECT_NE(check({"-o", "f", "-i", "l"}, {a, b}).find("-o takes one URL"), std::string::npos);
    EXPECT_NE(check({"-c", "http://h/a"}, {a}).find("-c needs a file"), std::string::npos);
    EXPECT_NE(check({"--window", "http://h/a"}, {a}).find("--window writes to a file"), std::string::npos);
    EXPECT_NE(check({"--json", "-o", "-", "http://h/a"}, {a}).find("--json uses standard output"), std::string::npos);
    // The "-" comes from a target's own output name, not from -o, so this conflict can be found
    // only by looking at the targets together.
    EXPECT_NE(check({"-i", "l"}, {a, Target{"http://h/b", "-", std::nullopt, ""}}).find("standard output takes one"),
              std::string::npos);
    EXPECT_NE(check({"-i", "l"}, {}).find("no URL"), std::string::npos);
}

// The result is in milliseconds, which is why at most three decimals are allowed: 1.25 gives 1250,
// while 1.0001 could not be held exactly. A point needs digits on both sides, and the upper limit
// of 86400 s is itself still accepted.
TEST(ZrgetOptions, ParsesSecondsAndChecksums) {
    EXPECT_EQ(ParseSeconds("2"), 2000u);
    EXPECT_EQ(ParseSeconds("0.5"), 500u);
    EXPECT_EQ(ParseSeconds("1.25"), 1250u);
    EXPECT_EQ(ParseSeconds("86400"), 86400000u);
    for (const char* bad : {"", ".5", "1.", "1.0001", "-1", "86401", "1e3", "one"}) {
        EXPECT_FALSE(ParseSeconds(bad).has_value()) << bad;
    }
    EXPECT_EQ(FormatSeconds(2000), "2 s");
    EXPECT_EQ(FormatSeconds(1500), "1.5 s");
    EXPECT_EQ(FormatSeconds(250), "0.25 s");
    // A SHA-256 digest is 64 hex digits and a SHA-1 digest 40. The refused texts are one digit
    // short, too long for their kind, without the equals sign, or end in a letter that is not a
    // hex digit.
    const std::string sha256(64, 'a');
    EXPECT_EQ(ParseChecksum("sha-256=" + sha256), (Checksum{HashKind::kSha256, sha256}));
    EXPECT_EQ(ParseChecksum("sha256=" + sha256), (Checksum{HashKind::kSha256, sha256}));
    for (const std::string& bad : {"sha-256=" + std::string(63, 'a'), "sha-1=" + sha256, "sha-256" + sha256,
                                  "sha-256=" + std::string(63, 'a') + "g"}) {
        EXPECT_FALSE(ParseChecksum(bad).has_value()) << bad;
    }
}

TEST(ZrgetInputList, ReadsLinesWithNamesAndChecksums) {
    const std::string sum = "sha-1=a9993e364706816aba3e25717850c26c9cd0d89d";
    // The text mixes CRLF and LF line ends and has no newline after its last line. Comments and
    // blank lines yield no target but still count as lines, so the first URL is at l.txt:2 and the
    // second at l.txt:4.
    const InputList list = ParseInputList("# downloads\r\n"
                                          "http://h/a.bin\n"
                                          "\n"
                                          "  http://h/b.bin   -o b-local.bin\r\n"
                                          "http://h/c.bin --output=\"name with spaces.bin\" --checksum " + sum + "\n"
                                          "\t# indented comment\n"
                                          "http://h/d.bin -od.bin --checksum=" + sum,
                                          "l.txt");
    // errors[0] is evaluated only when the check fails, and then the list has at least one
    // element.
    ASSERT_TRUE(list.errors.empty()) << list.errors[0];
    const auto checksum = ParseChecksum(sum);
    EXPECT_EQ(list.targets, (std::vector<Target>{{"http://h/a.bin", "", std::nullopt, "l.txt:2"},
                                                 {"http://h/b.bin", "b-local.bin", std::nullopt, "l.txt:4"},
                                                 {"http://h/c.bin", "name with spaces.bin", checksum, "l.txt:5"},
                                                 {"http://h/d.bin", "d.bin", checksum, "l.txt:7"}}));
    EXPECT_TRUE(ParseInputList("", "l.txt").targets.empty());

    struct Bad {
        const char* text;
        const char* error;
    } bad[] = {
        {"http://h/a\nhttp://h/b -x", "l.txt:2: unknown option '-x'"},
        {"http://h/a -o", "l.txt:1: option '-o' needs a value"},
        {"http://h/a --checksum=md5=1", "l.txt:1: bad checksum"},
        {"http://h/a -o \"open", "l.txt:1: a quote is not closed"},
        // The first word is the URL, whatever follows.
        {"http://h/a\nnot a url", "l.txt:2: not an http:// URL: 'not a url'"},
    };
    // Every text gets one more good line appended. Finding that URL as the last target shows that
    // reading goes on after an error, and that an unclosed quote does not swallow the following
    // line.
    for (const Bad& b : bad) {
        // Each bad line is left out with its place; the good lines stay.
        const InputList result = ParseInputList(std::string(b.text) + "\nhttp://h/last", "l.txt");
        ASSERT_EQ(result.errors.size(), 1u) << b.text;
        EXPECT_NE(result.errors[0].find(b.error), std::string::npos) << b.text << " gave '" << result.errors[0] << "'";
        // back() on an empty vector is undefined, so this must stop the test before the next line.
        ASSERT_FALSE(result.targets.empty()) << b.text;
        EXPECT_EQ(result.targets.back().url, "http://h/last") << b.text;
    }
}

TEST(ZrgetHash, UsesThePlatformDigests) {
    struct Case {
        HashKind kind;
        std::string data;
        const char* hex;
    } cases[] = {
        {HashKind::kSha256, "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {HashKind::kSha256, "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {HashKind::kSha1, "abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
        {HashKind::kSha1, std::string(1000000, 'a'), "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
    };
    for (const Case& c : cases) {
        Hasher hasher(c.kind);
        ASSERT_TRUE(hasher.Ok());
        // In two pieces, so that the digest spans updates.
        EXPECT_TRUE(hasher.Update(c.data.data(), c.data.size() / 2));
        // The second piece takes whatever the rounded-down half left over: "abc" goes in as 1 and
        // 2 bytes. For the empty text both updates have length 0 and must still succeed.
        EXPECT_TRUE(hasher.Update(c.data.data() + c.data.size() / 2, c.data.size() - c.data.size() / 2));
        EXPECT_EQ(hasher.FinishHex(), c.hex) << HashName(c.kind) << " of " << c.data.size() << " bytes";
    }
    const auto path = std::filesystem::temp_directory_path() / "zrget-hash-test.bin";
    {
        // The inner block closes the stream, which flushes it; without that, HashFile could read a
        // file that lacks its last bytes.
        std::ofstream out(path, std::ios::binary);
        out << std::string(200000, 'a');  // more than one read of the file
    }
    std::string error;
    Hasher whole(HashKind::kSha256);
    const std::string data(200000, 'a');
    whole.Update(data.data(), data.size());
    // HashFile returns an optional, and an empty one never equals a string, so a file that cannot
    // be read fails this check as well.
    EXPECT_EQ(HashFile(path, HashKind::kSha256, error), whole.FinishHex());
    std::filesystem::remove(path);
    // With the file removed, the result is empty and the reason arrives through the error
    // parameter.
    EXPECT_FALSE(HashFile(path, HashKind::kSha256, error).has_value());
    EXPECT_FALSE(error.empty());
}

TEST(ZrgetProgress, CountsPastThe32BitWrap) {
    Progress p;
    // Reports carry a 32-bit count, and a value lower than the one before it is taken as a wrap.
    // Going from 0xFFFFFF00 to 0x100 adds 0x200 bytes, not a negative step, and the 64-bit total
    // becomes 0x100000100. Reports therefore have to be passed in order.
    p.OnProgress(0, 0);
    p.OnProgress(0xFFFFFF00u, 0);
    p.OnProgress(0x100u, 0);
    EXPECT_EQ(p.received, 0x100000000ull + 0x100);
}

// Builds a job as it stands after its last report, without any transfer. It has a path and so
// counts as a download to a file; tests for standard output clear the path or start from a plain
// Job.
Job FinishedJob(std::uint32_t result, std::uint32_t announced, std::uint64_t received, bool writeFailed = false) {
    Job job;
    job.path = "f.bin";
    job.started = true;
    job.progress.begun = true;
    job.progress.announced = announced;
    job.progress.received = received;
    job.progress.writeFailed = writeFailed;
    job.progress.OnComplete(result);
    return job;
}

// Result codes below 4 are the library's own: 0 complete, 1 not modified, 2 stopped, 3 failed. The
// larger ones used here are HTTP status codes. DecideOutcome turns them, together with the flags
// of the job, into an exit status and a message.
TEST(ZrgetOutcome, MapsReportsToExitStatuses) {
    struct Case {
        const char* name;
        Job job;
        int exitCode;
        const char* text;
    } cases[] = {
        {"complete body", FinishedJob(0, 1000, 1000), kExitOk, "done, 1000 B in 0:02"},
        {"no length announced", FinishedJob(0, 0, 5), kExitOk, "done"},
        // The library decides whether the body is complete; its OK stands.
        {"ok with fewer bytes than announced", FinishedJob(0, 1000, 100), kExitOk, "done, 100 B"},
        {"stdout refused bytes", FinishedJob(0, 10, 10, true), kExitFailed, "cannot write to standard output"},
        {"not modified", FinishedJob(1, 0, 0), kExitNotModified, "not modified"},
        {"stopped", FinishedJob(2, 0, 0), kExitStopped, "stopped"},
        {"failed", FinishedJob(3, 0, 0), kExitFailed, "download failed"},
        {"404", FinishedJob(404, 0, 0), kExitHttpStatus, "HTTP status 404 (Not Found)"},
        {"599", FinishedJob(599, 0, 0), kExitHttpStatus, "HTTP status 599"},
        {"never started", Job{}, kExitFailed, "could not be started"},
    };
    for (const Case& c : cases) {
        // The second argument is the elapsed time in seconds, seen as "0:02" in the first row's
        // text.
        const Outcome outcome = DecideOutcome(c.job, 2);
        EXPECT_EQ(outcome.exitCode, c.exitCode) << c.name;
        EXPECT_NE(outcome.text.find(c.text), std::string::npos) << c.name << ": " << outcome.text;
        // The failure flag is expected from kExitStopped upwards, so this check depends on the
        // numeric order of the exit constants: "ok" and "not modified" must stay below it.
        EXPECT_EQ(outcome.failure, c.exitCode >= kExitStopped) << c.name;
    }
    // -c told 416: the file is at least as long as the resource, which may be shorter. Only
    // the file's last byte, found there, makes it complete.
    Job whole = FinishedJob(416, 0, 0);
    EXPECT_EQ(DecideOutcome(whole, 0).exitCode, kExitHttpStatus);
    // Even for a resumed download, 416 alone is not taken as success. PrepareEndCheck then turns
    // the job into a request for the last byte already on disk, 200000 - 1 = 199999 with length 1.
    // The job still holds result 416 after that, which now means that this byte does not exist on
    // the server.
    whole.resumed = true;
    whole.askedStart = 200000;
    EXPECT_EQ(DecideOutcome(whole, 0).exitCode, kExitHttpStatus);
    PrepareEndCheck(whole);
    EXPECT_EQ(whole.rangeStart, 199999u);
    EXPECT_EQ(whole.rangeLength, 1u);
    EXPECT_EQ(DecideOutcome(whole, 0).exitCode, kExitFailed);
    EXPECT_NE(DecideOutcome(whole, 0).text.find("longer than the resource"), std::string::npos);
    whole.progress.result = 0;  // HTTP_RESULT_OK
    EXPECT_EQ(DecideOutcome(whole, 0).text, "already complete");
    EXPECT_EQ(DecideOutcome(whole, 0).exitCode, kExitOk);
    // A refusal to print binary data also looks like a stop and a failed write. Its own message
    // has to win over both.
    Job binary = FinishedJob(2, 0, 0, true);
    binary.progress.binaryRefused = true;
    EXPECT_NE(DecideOutcome(binary, 0).text.find("binary output"), std::string::npos);
    Job unfinished = FinishedJob(0, 0, 0);
    // A result of 0 means success only together with the completion report; without it the
    // download counts as stopped.
    unfinished.progress.complete = false;
    EXPECT_EQ(DecideOutcome(unfinished, 0).exitCode, kExitStopped);
    Job late = FinishedJob(2, 0, 0);
    late.timedOut = true;
    late.maxTimeMs = 1500;
    // --max-time has a status of its own, apart from a stop by Ctrl-C.
    EXPECT_EQ(DecideOutcome(late, 0).exitCode, kExitTimedOut);
    EXPECT_NE(DecideOutcome(late, 0).text.find("stopped after 1.5 s"), std::string::npos);
    Job queued;
    // The "never started" row above yields kExitFailed for the same empty job; the cancelled flag
    // alone makes the difference.
    queued.cancelled = true;  // Ctrl-C before its turn came
    EXPECT_EQ(DecideOutcome(queued, 0).exitCode, kExitStopped);

    // A bounded range that the server answered with the whole resource: the library wrote the
    // part and reported OK after more bytes than the part has.
    Job ranged = FinishedJob(0, 1048583, 131072);
    ranged.rangeStart = ranged.askedStart = 1000;
    ranged.rangeLength = ranged.askedLength = 1000;
    EXPECT_EQ(DecideOutcome(ranged, 1).exitCode, kExitOk);
    // The text shows the 1000 bytes of the part, not the 131072 that were received.
    EXPECT_EQ(DecideOutcome(ranged, 1).text, "done, 1000 B in 0:01");
}

// Makes a Progress for a transfer under way. The received count is what the library reported,
// delivered is what was handed on to standard output, and the two differ when leading bytes are
// skipped.
Progress Reported(std::uint32_t announced, std::uint64_t received, std::uint64_t delivered = 0, bool ignored = false) {
    Progress p;
    p.responded = true;
    p.announced = announced;
    p.received = received;
    p.delivered = delivered;
    p.rangeIgnored = ignored;
    return p;
}

// CountPart measures against the range the user asked for, while ViewOf gives the numbers to
// display, which for a continued file include what was already there. With 300000 bytes on disk
// and the range ignored, 393216 received gives 393216 - 300000 = 93216 of the part but 393216 in
// the view. A bounded range is recognized as ignored by an announced length above its own; the
// open ones rely on the rangeIgnored flag.
TEST(ZrgetPart, CountsTheAskedPartWhateverTheServerSent) {
    struct Case {
        const char* name;
        bool toFile;
        bool wholeFile;
        std::uint32_t start, length;
        Progress progress;
        PartCount part, view;
    } cases[] = {
        {"no range", true, true, 0, 0, Reported(1000, 400), {400, 1000, false}, {400, 1000, false}},
        {"range honored", true, false, 100, 50, Reported(50, 20), {20, 50, false}, {20, 50, false}},
        // Ignored bounded range: the announced length exceeds the part's.
        {"range ignored, before the part", true, false, 1000, 1000, Reported(1048583, 512),
         {0, 1000, true}, {0, 1000, true}},
        {"range ignored, past the part", true, false, 1000, 1000, Reported(1048583, 131072),
         {1000, 1000, true}, {1000, 1000, true}},
        // bytes=0-0 answered with the whole file.
        {"first byte, whole file sent", true, false, 0, 1, Reported(1048583, 131072), {1, 1, true}, {1, 1, true}},
        {"first byte, nothing yet", false, false, 0, 1, Reported(1048583, 0), {0, 1, true}, {0, 1, true}},
        // -c of a 300000-byte file: the whole file shows, the part that was there included.
        {"continued, honored", true, true, 300000, 0, Reported(748576, 131072),
         {131072, 748576, false}, {431072, 1048576, false}},
        {"continued, ignored", true, true, 300000, 0, Reported(1048576, 393216, 0, true),
         {93216, 748576, true}, {393216, 1048576, true}},
        {"continued, no bytes yet: the length cannot be placed", true, true, 300000, 0, Reported(1048576, 0),
         {0, 0, false}, {300000, 0, false}},
        {"to standard output, ignored", false, false, 1000, 0, Reported(5000, 131072, 4000, true),
         {4000, 4000, true}, {4000, 4000, true}},
    };
    for (const Case& c : cases) {
        Job job;
        // An empty path stands for standard output, where the delivered count is used instead of
        // the received one.
        if (c.toFile) job.path = "f.bin";
        job.wholeFile = c.wholeFile;
        // Asked and current range are equal, as on a first attempt. After PrepareRetry the current
        // range starts later.
        job.askedStart = job.rangeStart = c.start;
        job.askedLength = job.rangeLength = c.length;
        const PartCount part = CountPart(job, c.progress);
        const PartCount view = ViewOf(job, c.progress);
        EXPECT_EQ(part.done, c.part.done) << c.name;
        EXPECT_EQ(part.total, c.part.total) << c.name;
        EXPECT_EQ(part.rangeIgnored, c.part.rangeIgnored) << c.name;
        EXPECT_EQ(view.done, c.view.done) << c.name;
        EXPECT_EQ(view.total, c.view.total) << c.name;
    }
}

// For a file the evidence is its size: if it has grown past rangeStart, the bytes were written at
// the offset. The file must therefore be resized before each RecordProgress call, and each case
// starts with a fresh Progress.
TEST(ZrgetPart, SeesAnIgnoredRangeInTheFirstBytes) {
    namespace fs = std::filesystem;
    const fs::path path = fs::temp_directory_path() / "zrget-part-test.bin";
    {
        std::ofstream out(path, std::ios::binary);
        out << std::string(1000, 'x');
    }
    Job job;
    job.path = job.savePath = path;
    job.rangeStart = 1000;
    // Honored: the first 500 bytes went to offset 1000, the file reaches 1500.
    fs::resize_file(path, 1500);
    Progress honored;
    RecordProgress(honored, job, 500, 0);
    EXPECT_FALSE(honored.rangeIgnored);
    // Ignored: the first 500 bytes lie before the part and were skipped; the file stays.
    fs::resize_file(path, 1000);
    Progress ignored;
    RecordProgress(ignored, job, 500, 0);
    EXPECT_TRUE(ignored.rangeIgnored);
    fs::remove(path);

    Job out;  // standard output: fewer bytes handed over than received
    out.rangeStart = 1000;
    Progress skipped;
    RecordProgress(skipped, out, 500, 0);
    EXPECT_TRUE(skipped.rangeIgnored);
    Progress passed;
    // Everything received was also handed over, so nothing was skipped and the server honored the
    // range. Delivered has to be set before the report is recorded.
    passed.delivered = 500;
    RecordProgress(passed, out, 500, 0);
    EXPECT_FALSE(passed.rangeIgnored);
}

// A retry asks only for the rest: 120 of 300 bytes from offset 1000 have arrived, so it starts at
// 1120 with length 180, and earlierBytes remembers the 120.
TEST(ZrgetRetry, ContinuesAfterWhatArrived) {
    Job bounded;
    bounded.path = "f.bin";
    bounded.askedStart = bounded.rangeStart = 1000;
    bounded.askedLength = bounded.rangeLength = 300;
    bounded.progress = Reported(300, 120);
    ASSERT_TRUE(PrepareRetry(bounded));
    EXPECT_EQ(bounded.rangeStart, 1120u);
    EXPECT_EQ(bounded.rangeLength, 180u);
    EXPECT_EQ(bounded.earlierBytes, 120u);
    // The remainder is now 180 - 180 = 0. A length of 0 would ask for everything up to the end, so
    // PrepareRetry has to return false here instead of issuing that request.
    bounded.progress = Reported(180, 180);
    EXPECT_FALSE(PrepareRetry(bounded));  // nothing left to fetch

    Job out;  // standard output continues after the bytes it already wrote
    out.progress = Reported(5000, 3000, 3000);
    ASSERT_TRUE(PrepareRetry(out));
    EXPECT_EQ(out.rangeStart, 3000u);
    // An open range stays open: only its start moves.
    EXPECT_EQ(out.rangeLength, 0u);
    out.progress = Reported(2000, 2000, 2000);
    // The view adds the 3000 bytes of the first attempt to the 2000 of this one.
    EXPECT_EQ(ViewOf(out, out.progress).done, 5000u);

    EXPECT_TRUE(IsRetryable(3));
    for (std::uint32_t status : {408u, 429u, 500u, 502u, 503u, 504u}) EXPECT_TRUE(IsRetryable(status)) << status;
    for (std::uint32_t status : {0u, 1u, 2u, 404u, 416u, 501u}) EXPECT_FALSE(IsRetryable(status)) << status;
    // The wait doubles from one second, so attempt 4 waits 1000 * 2^3 = 8000 ms, and it stops
    // growing at ten minutes. Attempt 40 would overflow 32 bits if the doubling were not limited.
    // A delay given by the user is used unchanged for every attempt.
    EXPECT_EQ(RetryDelayMs(std::nullopt, 1), 1000u);
    EXPECT_EQ(RetryDelayMs(std::nullopt, 4), 8000u);
    EXPECT_EQ(RetryDelayMs(std::nullopt, 40), 600000u);
    EXPECT_EQ(RetryDelayMs(250u, 5), 250u);
}

TEST(ZrgetReport, WritesJsonAndLogLines) {
    Job job = FinishedJob(404, 0, 0);
    job.url = "http://h/a \"b\"";
    job.path = "dir/f.bin";
    EXPECT_EQ(JsonReport(job, DecideOutcome(job, 0), 1.25),
              "{\"url\":\"http://h/a \\\"b\\\"\",\"file\":\"dir/f.bin\",\"result\":404,\"result_name\":\"HTTP_STATUS\","
              "\"http_status\":404,\"bytes\":0,\"seconds\":1.250,\"exit_code\":4,"
              "\"message\":\"HTTP status 404 (Not Found)\"}");
    Job ok = FinishedJob(0, 10, 10);
    ok.url = "http://h/x";
    // Without a path the report writes null for the file, and the byte count comes from delivered,
    // which is why the next line sets it.
    ok.path.clear();
    ok.progress.delivered = 10;
    EXPECT_EQ(JsonReport(ok, DecideOutcome(ok, 0), 0.5),
              "{\"url\":\"http://h/x\",\"file\":null,\"result\":0,\"result_name\":\"HTTP_RESULT_OK\","
              "\"http_status\":null,\"bytes\":10,\"seconds\":0.500,\"exit_code\":0,\"message\":\"done, 10 B in 0:00\"}");
    EXPECT_EQ(JsonString("a\nb\x01"), "\"a\\u000ab\\u0001\"");

    EXPECT_EQ(FormatEventLine(1234, "f.bin", "begin"), "[   1.234] f.bin: begin\n");
    EXPECT_EQ(FormatEventLine(61005, "f.bin", "begin"), "[  61.005] f.bin: begin\n");
    // The number in parentheses is the gain since the previous report, passed in by the caller.
    EXPECT_EQ(DescribeProgress(262144, 300000, 131072), "progress 262144 of 300000 (+131072)");
    EXPECT_EQ(DescribeCompletion(0), "complete 0 HTTP_RESULT_OK (the body was received completely)");
    EXPECT_EQ(DescribeCompletion(3), "complete 3 HTTP_RESULT_FAILED (network, protocol or file failure)");
    EXPECT_EQ(DescribeCompletion(503), "complete 503 (HTTP status 503, Service Unavailable)");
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
    // 512 KiB remain at 256 KiB/s, hence an ETA of 2 s. The arguments are the width of the name
    // column, which pads "file.bin" to 10, and the width of the terminal.
    EXPECT_EQ(FormatLine(line, 10, 200), "file.bin     50%  512 KiB of 1.0 MiB  256 KiB/s  ETA 0:02");
    line.paused = true;  // neither a rate nor an ETA while paused
    // With a column of 4 the name is shortened to one letter and three dots.
    EXPECT_EQ(FormatLine(line, 4, 200), "f...   50%  512 KiB of 1.0 MiB  paused");
    line.paused = false;
    line.begun = false;
    line.waiting = "retrying in 2 s";
    EXPECT_EQ(FormatLine(line, 8, 200), "file.bin  retrying in 2 s");
    // On a 20-column terminal the line stops at 19, leaving the last column free.
    EXPECT_EQ(FormatLine(line, 4, 20).size(), 19u);  // never wider than the terminal

    RateMeter meter;
    EXPECT_EQ(meter.BytesPerSecond(), 0);
    // Samples are a time and a running total, not an increment: 100 bytes per millisecond for ten
    // seconds is 100000 bytes per second. The total ends at 1000000, so the later sample with the
    // same total adds time but no bytes.
    for (int ms = 0; ms <= 10000; ms += 100) meter.Add(ms, static_cast<std::uint64_t>(ms) * 100);
    EXPECT_NEAR(meter.BytesPerSecond(), 100000, 1);
    meter.Add(10100, 1000000);  // a stall: the rate falls, and only recent samples count
    EXPECT_LT(meter.BytesPerSecond(), 100000);
}

TEST(ZrgetProgress, ShowsTheQueuedDownloadsAsOneLine) {
    std::FILE* out = std::tmpfile();
    ASSERT_NE(out, nullptr);
    std::vector<LineView> lines(600);
    for (size_t i = 0; i < lines.size(); ++i) {
        lines[i].name = "f" + std::to_string(i);
        // Five downloads are active and 595 wait. The active ones take a line each and the queue
        // shares one, which gives the six newlines counted below.
        lines[i].queued = i >= 5;
    }
    // The Display is a temporary, so it is destroyed at the end of this statement, before the
    // output is read back.
    Display(DisplayMode::kTerminal, out, 80).Update(lines, 0, true);
    std::string text(4096, '\0');
    // C streams need a repositioning call between writing and reading, and this one also moves to
    // the start of the text.
    std::rewind(out);
    text.resize(std::fread(text.data(), 1, text.size(), out));
    std::fclose(out);
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 6) << text;
    EXPECT_NE(text.find("595 queued  next: f5"), std::string::npos) << text;
}

}  // namespace
}  // namespace zrget
