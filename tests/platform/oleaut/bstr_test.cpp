// BSTR layout: a byte-count prefix before the characters, a terminator after them, and lengths
// taken from the prefix rather than from the first zero.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "zr_platform.h"

namespace {

DWORD Prefix(BSTR text) {
    DWORD prefix;
    std::memcpy(&prefix, reinterpret_cast<const unsigned char*>(text) - sizeof(DWORD), sizeof prefix);
    return prefix;
}

struct BstrCase {
    const char* name;
    const OLECHAR* source;  // null: SysAllocStringLen(nullptr, chars)
    UINT chars;
};

TEST(Bstr, LayoutAndLengths) {
    const BstrCase cases[] = {
        {"plain", L"abc", 3},
        {"empty", L"", 0},
        {"embedded zero", L"a\0b", 3},
        {"uninitialised contents", nullptr, 5},
    };
    for (const BstrCase& c : cases) {
        SCOPED_TRACE(c.name);
        BSTR text = SysAllocStringLen(c.source, c.chars);
        ASSERT_NE(text, nullptr);
        EXPECT_EQ(SysStringLen(text), c.chars);
        EXPECT_EQ(SysStringByteLen(text), c.chars * sizeof(OLECHAR));
        EXPECT_EQ(Prefix(text), c.chars * sizeof(OLECHAR));
        EXPECT_EQ(text[c.chars], L'\0');
        if (c.source != nullptr) {
            EXPECT_EQ(std::memcmp(text, c.source, c.chars * sizeof(OLECHAR)), 0);
        }
        SysFreeString(text);
    }
}

TEST(Bstr, AllocStringCopiesUpToTheTerminator) {
    const std::wstring url = L"http://127.0.0.1:8080/a%20b?q=1";
    BSTR text = SysAllocString(url.c_str());
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(std::wstring(text, SysStringLen(text)), url);
    EXPECT_EQ(text[url.size()], L'\0');
    EXPECT_NE(static_cast<const OLECHAR*>(text), url.c_str());
    SysFreeString(text);
}

TEST(Bstr, NullAndImpossibleSizes) {
    EXPECT_EQ(SysAllocString(nullptr), nullptr);
    EXPECT_EQ(SysStringLen(nullptr), 0u);
    EXPECT_EQ(SysStringByteLen(nullptr), 0u);
    SysFreeString(nullptr);
    // A length whose byte count cannot be stored fails instead of wrapping.
    EXPECT_EQ(SysAllocStringLen(nullptr, 0xFFFFFFF0u), nullptr);
}

}  // namespace
