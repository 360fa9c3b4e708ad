// The response head as curl's header callback hands it over, and HttpQueryInfoW's copy-out of
// its values; pure functions, without network.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "inet_head.h"
#include "inet_query.h"

namespace zrinet {
namespace {

// Flattens the fields in order, for example to "[A=1][B=2]", so that one string comparison checks
// names, values, count and order, and a failure prints legibly.
std::string Fields(const ResponseHead& head) {
    std::string out;
    for (const HeaderLine& h : head.headers) out += "[" + h.name + "=" + h.value + "]";
    return out;
}

// One row feeds its lines in turn to a single head. `fields` holds the parsed headers in the form
// Fields gives, `raw` the text kept for raw queries.
struct HeadCase {
    const char* name;
    std::vector<std::string> lines;  // as curl hands them over; the last one's result is checked
    HeadLine last;
    const char* version;
    const char* reason;
    const char* fields;
    const char* raw;
};

TEST(InetHead, LinesMakeTheHead) {
    // Raw text keeps each accepted line with its ending made CRLF, even a line without a colon,
    // but neither the blank line that ends the head nor a rejected one. In the folded case, "one"
    // and " \t two " give "one two ": the leading blanks shrink to one space and the trailing
    // blank stays.
    const HeadCase cases[] = {
        {"status line", {"HTTP/1.1 200 OK\r\n"}, HeadLine::Taken, "HTTP/1.1", "OK", "", "HTTP/1.1 200 OK\r\n"},
        {"reason with spaces", {"HTTP/1.1 404 Not Found\r\n"}, HeadLine::Taken, "HTTP/1.1", "Not Found", "",
         "HTTP/1.1 404 Not Found\r\n"},
        {"no reason", {"HTTP/1.0 204\r\n"}, HeadLine::Taken, "HTTP/1.0", "", "", "HTTP/1.0 204\r\n"},
        {"value trimmed, name kept", {"HTTP/1.1 200 OK\r\n", "Content-Type: \t text/plain \t\r\n"}, HeadLine::Taken,
         "HTTP/1.1", "OK", "[Content-Type=text/plain]", "HTTP/1.1 200 OK\r\nContent-Type: \t text/plain \t\r\n"},
        {"bare LF ends a line", {"HTTP/1.1 200 OK\n", "ETag: \"x\"\n"}, HeadLine::Taken, "HTTP/1.1", "OK",
         "[ETag=\"x\"]", "HTTP/1.1 200 OK\r\nETag: \"x\"\r\n"},
        {"folded line continues the value", {"HTTP/1.1 200 OK\r\n", "X-A: one\r\n", " \t two \r\n"},
         HeadLine::Taken, "HTTP/1.1", "OK", "[X-A=one two ]", "HTTP/1.1 200 OK\r\nX-A: one\r\n \t two \r\n"},
        {"line without colon carries no field", {"HTTP/1.1 200 OK\r\n", "garbage\r\n", "A: 1\r\n"}, HeadLine::Taken,
         "HTTP/1.1", "OK", "[A=1]", "HTTP/1.1 200 OK\r\ngarbage\r\nA: 1\r\n"},
        {"empty value", {"HTTP/1.1 200 OK\r\n", "A:\r\n"}, HeadLine::Taken, "HTTP/1.1", "OK", "[A=]",
         "HTTP/1.1 200 OK\r\nA:\r\n"},
        {"blank line ends the head", {"HTTP/1.1 200 OK\r\n", "A: 1\r\n", "\r\n"}, HeadLine::Ended, "HTTP/1.1", "OK",
         "[A=1]", "HTTP/1.1 200 OK\r\nA: 1\r\n"},
        {"LF alone ends the head", {"HTTP/1.1 200 OK\r\n", "\n"}, HeadLine::Ended, "HTTP/1.1", "OK", "",
         "HTTP/1.1 200 OK\r\n"},
        {"CR with more is no blank line", {"HTTP/1.1 200 OK\r\n", "\rX: 1\r\n"}, HeadLine::Invalid, "HTTP/1.1", "OK",
         "", "HTTP/1.1 200 OK\r\n"},
    };
    for (const HeadCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Fresh for each row but shared by the row's lines, since a folded line needs the field
        // before it.
        ResponseHead head;
        HeadLine result = HeadLine::Taken;
        // Each call overwrites the result, so only the last line's verdict is compared; what the
        // earlier lines did shows in the head.
        for (const std::string& line : c.lines) result = AddHeadLine(line, head);
        EXPECT_EQ(result, c.last);
        EXPECT_EQ(head.version, c.version);
        EXPECT_EQ(head.reason, c.reason);
        EXPECT_EQ(Fields(head), c.fields);
        EXPECT_EQ(head.raw, c.raw);
    }
}

// The two lengths differ on purpose: the header's text is "010" and the parsed length is 10, so a
// test can tell which one an answer came from. Date appears twice, spelled differently, to
// exercise both the index and case-blind matching.
ResponseHead SampleHead() {
    ResponseHead head;
    head.status = 206;
    head.version = "HTTP/1.1";
    head.reason = "Partial Content";
    head.headers = {{"Date", "first"}, {"content-length", "010"}, {"DATE", "second"}};
    // Kept without the closing blank line, which the raw query has to add itself.
    head.raw = "HTTP/1.1 206 Partial Content\r\n";
    head.contentLength = 10;
    return head;
}

// Which value a level names; a repeated header is picked by the index, which moves past it.
TEST(InetQuery, ValuesAndIndex) {
    // `withIndex` decides whether the call gets an index pointer or null; `index` and `indexAfter`
    // matter only in rows that set it.
    struct Case {
        const char* name;
        DWORD attribute;
        DWORD modifiers;
        bool withIndex;
        DWORD index;
        DWORD error;
        const char* value;
        DWORD indexAfter;
    };
    // The Date rows walk the repeats: index 0 gives "first" and becomes 1, index 1 gives "second"
    // and becomes 2, and index 2 finds nothing and stays 2. A failed lookup leaves the index
    // alone, so a caller can loop until ERROR_HTTP_HEADER_NOT_FOUND.
    const Case cases[] = {
        {"status code", HTTP_QUERY_STATUS_CODE, 0, false, 0, ERROR_SUCCESS, "206", 0},
        {"status text", HTTP_QUERY_STATUS_TEXT, 0, false, 0, ERROR_SUCCESS, "Partial Content", 0},
        {"version", HTTP_QUERY_VERSION, 0, false, 0, ERROR_SUCCESS, "HTTP/1.1", 0},
        {"raw head ends in a blank line", HTTP_QUERY_RAW_HEADERS_CRLF, 0, false, 0, ERROR_SUCCESS,
         "HTTP/1.1 206 Partial Content\r\n\r\n", 0},
        {"first without an index", HTTP_QUERY_DATE, 0, false, 0, ERROR_SUCCESS, "first", 0},
        {"index 0, name case ignored", HTTP_QUERY_DATE, 0, true, 0, ERROR_SUCCESS, "first", 1},
        {"index 1", HTTP_QUERY_DATE, 0, true, 1, ERROR_SUCCESS, "second", 2},
        {"index past the last", HTTP_QUERY_DATE, 0, true, 2, ERROR_HTTP_HEADER_NOT_FOUND, "", 2},
        {"absent header", HTTP_QUERY_ETAG, 0, true, 0, ERROR_HTTP_HEADER_NOT_FOUND, "", 0},
        {"level without a header name", 3, 0, false, 0, ERROR_HTTP_HEADER_NOT_FOUND, "", 0},
        {"length as text is as sent", HTTP_QUERY_CONTENT_LENGTH, 0, false, 0, ERROR_SUCCESS, "010", 0},
        {"length as number is the framed one", HTTP_QUERY_CONTENT_LENGTH, HTTP_QUERY_FLAG_NUMBER, false, 0,
         ERROR_SUCCESS, "10", 0},
    };
    const ResponseHead head = SampleHead();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A copy, because the call advances the index through the pointer while the table is
        // const.
        DWORD index = c.index;
        std::string value;
        EXPECT_EQ(HeadValue(head, c.attribute, c.modifiers, c.withIndex ? &index : nullptr, value), c.error);
        // Failing rows expect "", so a lookup that finds nothing must leave the value empty.
        EXPECT_EQ(value, c.value);
        if (c.withIndex) {
            EXPECT_EQ(index, c.indexAfter);
        }
    }
}

// Lengths are bytes: on success without the terminator, when too small the size needed with it.
TEST(InetQuery, TextCopyOut) {
    // Four characters and the terminator. Where wchar_t has 4 bytes this is 20, and a successful
    // copy reports 16.
    const DWORD needed = 5 * sizeof(wchar_t);  // "caf\xe9" and its terminator
    struct Case {
        const char* name;
        bool withBuffer;
        DWORD length;
        DWORD error;
        DWORD lengthAfter;
    };
    // The rows close in on the limit from below: one byte less than needed fails, and so does room
    // for the text alone. Without a buffer the claimed 100 bytes don't matter; the needed size
    // comes back.
    const Case cases[] = {
        {"no buffer", false, 100, ERROR_INSUFFICIENT_BUFFER, needed},
        {"one byte short", true, needed - 1, ERROR_INSUFFICIENT_BUFFER, needed},
        {"no room for the terminator", true, needed - sizeof(wchar_t), ERROR_INSUFFICIENT_BUFFER, needed},
        {"exact", true, needed, ERROR_SUCCESS, needed - sizeof(wchar_t)},
        {"larger", true, 64 * sizeof(wchar_t), ERROR_SUCCESS, needed - sizeof(wchar_t)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Larger than all the lengths claimed for it, so a write beyond the claimed size would
        // change a '#' the test can inspect rather than run off the end.
        std::vector<wchar_t> buffer(64, L'#');
        DWORD length = c.length;
        EXPECT_EQ(CopyOutText("caf\xe9", c.withBuffer ? buffer.data() : nullptr, &length), c.error);
        EXPECT_EQ(length, c.lengthAfter);
        if (c.error == ERROR_SUCCESS) {
            // Byte 0xE9 must become the single character U+00E9; taken as UTF-8 it would be an
            // incomplete sequence.
            EXPECT_EQ(std::wstring(buffer.data()), L"caf\u00e9") << "bytes read as ISO-8859-1, terminated";
            // The text fills 0 to 3 and the terminator 4, so 5 is the first element that must stay
            // untouched.
            EXPECT_EQ(buffer[5], L'#') << "nothing written past the terminator";
        } else {
            EXPECT_EQ(buffer[0], L'#') << "nothing written into a buffer too small";
        }
    }
}

// A number is always a 32-bit DWORD: the length comes back as 4 in each row, whether the copy
// succeeded, the buffer was too small or the text was invalid.
TEST(InetQuery, NumberCopyOut) {
    struct Case {
        const char* name;
        const char* value;
        bool withBuffer;
        DWORD length;
        DWORD error;
        DWORD lengthAfter;
        DWORD number;
    };
    // 4294967295 is the last value that fits; one more must be refused, not wrapped to 0. "12a"
    // must fail as a whole instead of yielding 12.
    const Case cases[] = {
        {"number", "4096", true, 4, ERROR_SUCCESS, 4, 4096},
        {"larger buffer reports 4", "7", true, 16, ERROR_SUCCESS, 4, 7},
        {"largest 32-bit value", "4294967295", true, 4, ERROR_SUCCESS, 4, 0xFFFFFFFFu},
        {"too small", "7", true, 3, ERROR_INSUFFICIENT_BUFFER, 4, 0},
        {"no buffer", "7", false, 4, ERROR_INSUFFICIENT_BUFFER, 4, 0},
        {"beyond 32 bits", "4294967296", true, 4, ERROR_HTTP_INVALID_HEADER, 4, 0},
        {"not a number", "12a", true, 4, ERROR_HTTP_INVALID_HEADER, 4, 0},
        {"empty", "", true, 4, ERROR_HTTP_INVALID_HEADER, 4, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts at 0, the value failing rows expect, so a partial result such as 12 from "12a"
        // would show.
        DWORD number = 0;
        DWORD length = c.length;
        // The row with length 16 still points at this one DWORD, so it relies on the function
        // writing four bytes however large a buffer is claimed.
        EXPECT_EQ(CopyOutNumber(c.value, c.withBuffer ? &number : nullptr, &length), c.error);
        EXPECT_EQ(length, c.lengthAfter);
        EXPECT_EQ(number, c.number);
    }
}

}  // namespace
}  // namespace zrinet
