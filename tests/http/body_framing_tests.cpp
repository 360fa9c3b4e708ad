// The framing rules of an answer's headers, the same on every build.
#include <gtest/gtest.h>

#include <optional>

#include "http/body_framing.h"
#include "http/url_text.h"

namespace {

// Runs tables of header values through three parsing functions and compares what comes back, with
// no connection involved. Length and transfer codings may be spread over several headers, so their
// readers are called once per header and carry state between calls: a seen flag with a length for
// the one, the coding found so far for the other. The Location test is a plain mapping from text
// to text.
struct LengthCase {
    const char* name;
    std::vector<std::wstring> values;  // one per Content-Length header
    std::optional<std::uint64_t> length;  // none: the answer cannot be framed
};

TEST(ContentLength, EveryValueIsReadAndCompared) {
    const LengthCase cases[] = {
        {"beyond 32 bits", {L"5000000000"}, 5000000000ull},
        {"largest", {L"9223372036854775807"}, 9223372036854775807ull},
        {"beyond 63 bits", {L"9223372036854775808"}, std::nullopt},
        {"leading zeros and blanks", {L" 007 "}, 7u},
        {"tabs and blanks around list items", {L"\t 7 \t,\t7\t"}, 7u},
        {"blank inside a value", {L"7 7"}, std::nullopt},
        {"blanks only", {L" \t "}, std::nullopt},
        {"identical repeats", {L"5", L"5, 5"}, 5u},
        {"conflicting headers", {L"5", L"10"}, std::nullopt},
        {"conflicting list", {L"5, 10"}, std::nullopt},
        {"negative", {L"-1"}, std::nullopt},
        {"signed", {L"+5"}, std::nullopt},
        {"empty", {L""}, std::nullopt},
        {"empty list item", {L"5,"}, std::nullopt},
        {"hex", {L"0x10"}, std::nullopt},
    };
    for (const LengthCase& c : cases) {
        bool seen = false;
        std::uint64_t length = 0;
        bool ok = true;
        // The && stops at the first refused value, so a later good header cannot undo a refusal.
        // With "5" and then "5, 5", the second call gets seen and length from the first and has to
        // match both list items against 5.
        for (const std::wstring& v : c.values) ok = ok && TakeContentLength(v, seen, length);
        EXPECT_EQ(ok, c.length.has_value()) << c.name;
        if (ok && c.length) {
            EXPECT_TRUE(seen) << c.name;
            EXPECT_EQ(length, *c.length) << c.name;
        }
    }
}

TEST(TransferCodings, OnlyChunkedLastFramesByChunks) {
    const struct {
        const wchar_t* first;
        const wchar_t* second;  // a second header, or null
        BodyCoding coding;
    } cases[] = {
        {L"chunked", nullptr, BodyCoding::Chunked},
        {L"Chunked", nullptr, BodyCoding::Chunked},
        {L"identity", nullptr, BodyCoding::None},
        {L"identity, chunked", nullptr, BodyCoding::Chunked},
        {L"gzip", nullptr, BodyCoding::Unusable},
        {L"gzip, chunked", nullptr, BodyCoding::Unusable},
        {L"chunked, gzip", nullptr, BodyCoding::Unusable},
        {L"chunked", L"chunked", BodyCoding::Unusable},
        {L"x-unknown", nullptr, BodyCoding::Unusable},
        {L"", nullptr, BodyCoding::None},
    };
    for (const auto& c : cases) {
        BodyCoding coding = TakeTransferCodings(c.first, BodyCoding::None);
        // The first header's result goes in as the state of the second: "chunked" followed by
        // another "chunked" must end as Unusable, although each alone is fine.
        if (c.second != nullptr) coding = TakeTransferCodings(c.second, coding);
        EXPECT_EQ(coding, c.coding) << testing::PrintToString(std::wstring(c.first));
    }
}

// Each wide character of the header may stand for one byte: C3 A9 is the UTF-8 form of U+00E9.
// Widened through code page 1252, the bytes F0 9F 98 80 arrive as U+00F0 U+0178 U+02DC U+20AC and
// must still give U+1F600. U+4E2D stands for no byte, so that text is kept whole.
TEST(LocationText, ValidUtf8BytesAreDecodedOthersKept) {
    const struct {
        const char* name;
        std::wstring header;
        std::wstring location;
    } cases[] = {
        {"ascii", L"/a/b?c", L"/a/b?c"},
        {"utf-8", L"/ok/\u00C3\u00A9t\u00C3\u00A9", L"/ok/\u00E9t\u00E9"},
        {"latin-1", L"/ok/\u00E9t\u00E9", L"/ok/\u00E9t\u00E9"},
        {"utf-8 widened as code page 1252", L"/\u00F0\u0178\u02DC\u20AC", L"/\U0001F600"},
        {"cut utf-8", L"/ok/\u00C3", L"/ok/\u00C3"},
        {"already decoded", L"/\u4E2D\u00C3\u00A9", L"/\u4E2D\u00C3\u00A9"},
    };
    for (const auto& c : cases) EXPECT_EQ(LocationFromHeader(c.header), c.location) << c.name;
}

}  // namespace
