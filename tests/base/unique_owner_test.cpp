#include <gtest/gtest.h>

#include <stdexcept>
#include <type_traits>
#include <utility>
#include <vector>

#include "scope_guard.h"
#include "unique_owner.h"

namespace {

using zrbase::CScopeGuard;
using zrbase::CUniqueOwner;
using zrbase::CValueTraits;

// A kind of value that records what it closes. Both flavours: invalid at 0 (null) and at -1
// (a descriptor, where 0 is a value to close like any other).
template <int Invalid>
struct Recorded {
    static std::vector<int>& Closed() {
        static std::vector<int> closed;
        return closed;
    }
};
template <int Invalid>
struct RecordingCloser {
    void operator()(int value) const noexcept { Recorded<Invalid>::Closed().push_back(value); }
};
template <int Invalid>
struct Kind {
    using Owner = CUniqueOwner<CValueTraits<int, RecordingCloser<Invalid>, Invalid>>;
    static constexpr int kInvalid = Invalid;
    static constexpr int kFirst = Invalid == 0 ? 7 : 0;
    static constexpr int kSecond = 8;
};

template <class K>
class UniqueOwner : public ::testing::Test {
protected:
    using Owner = typename K::Owner;
    void SetUp() override { Closed().clear(); }
    static std::vector<int>& Closed() { return Recorded<K::kInvalid>::Closed(); }
    static std::vector<int> List(std::initializer_list<int> values) { return values; }
};
using Kinds = ::testing::Types<Kind<0>, Kind<-1>>;
TYPED_TEST_SUITE(UniqueOwner, Kinds);

static_assert(!std::is_copy_constructible_v<Kind<0>::Owner> && !std::is_copy_assignable_v<Kind<0>::Owner>);
static_assert(std::is_nothrow_move_constructible_v<Kind<0>::Owner> && std::is_nothrow_move_assignable_v<Kind<0>::Owner>);
static_assert(!std::is_convertible_v<Kind<0>::Owner, bool>, "the test for a value is explicit");
static_assert(!std::is_convertible_v<int, Kind<0>::Owner>, "taking ownership is explicit");

TYPED_TEST(UniqueOwner, TheInvalidValueIsEmptyAndNeverClosed) {
    {
        typename TestFixture::Owner none;
        typename TestFixture::Owner invalid(TypeParam::kInvalid);
        EXPECT_FALSE(none);
        EXPECT_FALSE(invalid);
        EXPECT_EQ(none.get(), TypeParam::kInvalid);
        invalid.reset();
        none = std::move(invalid);
    }
    EXPECT_TRUE(this->Closed().empty());
}

TYPED_TEST(UniqueOwner, ResetClosesWhatWasHeldOnceAndTheDestructorTheRest) {
    {
        typename TestFixture::Owner owner(TypeParam::kFirst);
        EXPECT_TRUE(owner) << "the first value is valid in this flavour";
        owner.reset(TypeParam::kSecond);
        EXPECT_EQ(this->Closed(), this->List({TypeParam::kFirst}));
        EXPECT_EQ(owner.get(), TypeParam::kSecond);
    }
    EXPECT_EQ(this->Closed(), this->List({TypeParam::kFirst, TypeParam::kSecond}));
}

TYPED_TEST(UniqueOwner, ReleaseHandsTheValueOnUnclosed) {
    int handedOn = TypeParam::kInvalid;
    {
        typename TestFixture::Owner owner(TypeParam::kFirst);
        handedOn = owner.release();
        EXPECT_FALSE(owner);
        EXPECT_EQ(owner.release(), TypeParam::kInvalid);
    }
    EXPECT_EQ(handedOn, TypeParam::kFirst);
    EXPECT_TRUE(this->Closed().empty());
}

TYPED_TEST(UniqueOwner, MovesTransferOwnershipAndCloseEachValueOnce) {
    {
        typename TestFixture::Owner first(TypeParam::kFirst);
        typename TestFixture::Owner moved(std::move(first));
        EXPECT_FALSE(first);
        EXPECT_EQ(moved.get(), TypeParam::kFirst);

        typename TestFixture::Owner target(TypeParam::kSecond);
        target = std::move(moved);  // the target's own value goes
        EXPECT_EQ(this->Closed(), this->List({TypeParam::kSecond}));
        EXPECT_FALSE(moved);

        auto& self = target;
        target = std::move(self);
        EXPECT_EQ(target.get(), TypeParam::kFirst) << "a move onto itself keeps the value";
        EXPECT_EQ(this->Closed().size(), 1u);
    }
    EXPECT_EQ(this->Closed(), this->List({TypeParam::kSecond, TypeParam::kFirst}));
}

TYPED_TEST(UniqueOwner, PutClosesWhatWasHeldAndKeepsWhatTheCallWrites) {
    {
        typename TestFixture::Owner owner(TypeParam::kFirst);
        int* out = owner.put();
        EXPECT_EQ(this->Closed(), this->List({TypeParam::kFirst}));
        EXPECT_EQ(*out, TypeParam::kInvalid);
        *out = TypeParam::kSecond;
        EXPECT_EQ(owner.get(), TypeParam::kSecond);
    }
    EXPECT_EQ(this->Closed(), this->List({TypeParam::kFirst, TypeParam::kSecond}));
}

TEST(ScopeGuard, RollsBackUnlessReleased) {
    struct Case {
        const char* name;
        bool release;
        bool thrown;
        int rollBacks;
    };
    const Case cases[] = {
        {"left normally", false, false, 1},
        {"released on success", true, false, 0},
        {"left by an exception", false, true, 1},
    };
    for (const Case& c : cases) {
        int rollBacks = 0;
        try {
            CScopeGuard guard([&rollBacks] { ++rollBacks; });
            if (c.release) guard.release();
            if (c.thrown) throw std::runtime_error("failed");
            EXPECT_EQ(rollBacks, 0) << c.name << ": not before the scope ends";
        } catch (const std::runtime_error&) {
        }
        EXPECT_EQ(rollBacks, c.rollBacks) << c.name;
    }
}

}  // namespace
