// The platform-free text helpers: UTF-8 both ways, control characters, trimming and digits.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

#include "zr_text.h"

namespace {

TEST(ZrgetText, ConvertsUtf8BothWays) {
    EXPECT_EQ(zrtext::FromUtf8Strict("abc"), std::wstring(L"abc"));
    EXPECT_EQ(zrtext::FromUtf8Strict("\xC3\xA9"), std::wstring(L"\u00E9"));
    const std::string emoji = "\xF0\x9F\x98\x80";
    const auto wide = zrtext::FromUtf8Strict(emoji);
    ASSERT_TRUE(wide.has_value());
    EXPECT_EQ(wide->size(), sizeof(wchar_t) == 2 ? 2u : 1u);
    EXPECT_EQ(zrtext::ToUtf8(*wide), emoji);
    for (const char* bad : {"\xC3", "\xC0\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\x80", "a\xE2\x82"}) {
        EXPECT_FALSE(zrtext::FromUtf8Strict(bad).has_value()) << "bytes of " << testing::PrintToString(std::string(bad));
    }
}

// The platform's lenient decoding: each byte that begins no well-formed sequence becomes one
// U+FFFD, the rest of the text survives; encoding replaces what is no scalar value.
TEST(SharedText, ReplacesMalformedUtf8ByteByByte) {
    const std::wstring r(1, static_cast<wchar_t>(zrtext::kReplacement));
    struct Case {
        const char* bytes;
        std::wstring wide;
    } cases[] = {
        {"a\xC3", L"a" + r},                      // cut sequence
        {"\xC0\xAF" "b", r + r + L"b"},          // overlong form: both bytes replaced
        {"\xED\xA0\x80", r + r + r},            // surrogate
        {"\xE2\x82" "x\xE2\x82\xAC", r + r + L"x\u20AC"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(zrtext::FromUtf8(c.bytes), c.wide) << testing::PrintToString(std::string(c.bytes));
    }
    EXPECT_EQ(zrtext::ToUtf8(std::wstring(1, static_cast<wchar_t>(0xD800))), "\xEF\xBF\xBD");
}

TEST(SharedText, TrimsAndParsesDigits) {
    EXPECT_EQ(zrtext::Trim(" \t v a \t"), "v a");
    EXPECT_EQ(zrtext::Trim("\r p \r", " \t\r"), "p");
    EXPECT_EQ(zrtext::Trim(" \t "), "");
    EXPECT_EQ(zrtext::Trim(L"\t w x \t"), L"w x");
    EXPECT_EQ(zrtext::Trim(L" \t "), L"");
    EXPECT_EQ(zrtext::Trim(L"\r w \r", L" \r"), L"w");
    EXPECT_TRUE(zrtext::HasControl(L"a\x7F"));
    EXPECT_FALSE(zrtext::HasControl(L"a b~"));
    EXPECT_EQ(zrtext::ParseDigits("0042"), 42u);
    EXPECT_EQ(zrtext::ParseDigits("18446744073709551615"), UINT64_MAX);
    EXPECT_EQ(zrtext::ParseDigits("18446744073709551616"), std::nullopt);
    EXPECT_EQ(zrtext::ParseDigits("9223372036854775807", INT64_MAX), std::uint64_t{INT64_MAX});
    EXPECT_EQ(zrtext::ParseDigits("9223372036854775808", INT64_MAX), std::nullopt);
    for (const char* bad : {"", "+1", "-1", " 1", "1 ", "1a", "0x1"}) {
        EXPECT_EQ(zrtext::ParseDigits(bad), std::nullopt) << '"' << bad << '"';
    }
}

}  // namespace
