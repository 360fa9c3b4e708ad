#include <gtest/gtest.h>

#include "counted_ptr.h"

using zrbase::CCountedArray;
using zrbase::CCountedPtr;

namespace {

struct Tracked {
    explicit Tracked(int* deaths) : m_deaths(deaths) {}
    virtual ~Tracked() { ++*m_deaths; }
    int* m_deaths;
};

TEST(CountedPtr, LastReleaseDeletesTheObjectOnce) {
    int deaths = 0;
    {
        CCountedPtr<Tracked> a(new Tracked(&deaths));
        EXPECT_EQ(a.UseCount(), 1u);
        CCountedPtr<Tracked> b(a);
        CCountedPtr<Tracked> c;
        c = b;
        EXPECT_EQ(a.UseCount(), 3u);
        a.Release();
        EXPECT_EQ(a.Get(), nullptr) << "the releasing holder forgets both pointers";
        b.Release();
        EXPECT_EQ(deaths, 0);
        c = c;  // self-assignment keeps the object
        EXPECT_EQ(c.UseCount(), 1u);
    }
    EXPECT_EQ(deaths, 1);
}

TEST(CountedPtr, NullGivesAnEmptyHolderWithoutCount) {
    CCountedPtr<Tracked> empty(nullptr);
    CCountedPtr<Tracked> copy(empty);
    EXPECT_FALSE(empty);
    EXPECT_EQ(copy.UseCount(), 0u);
    copy.Release();
}

TEST(CountedArray, ReleasesWithArrayDelete) {
    CCountedArray<wchar_t> text(new wchar_t[4]{L'a', L'b', L'c', 0});
    CCountedArray<wchar_t> other(text);
    EXPECT_EQ(other[1], L'b');
    text.Release();
    EXPECT_EQ(other[2], L'c');
}

}  // namespace
