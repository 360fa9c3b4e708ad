// The platform's kinds: a file handle is empty at INVALID_HANDLE_VALUE (what a failed open
// returns), an event at null; a reset closes the handle in the system, a release does not.
#include <gtest/gtest.h>

#include <utility>

#include "helper/owners.h"

namespace {

TEST(UniqueOwnerKinds, EachKindIsEmptyAtItsOwnInvalidValue) {
    ZRHelper::CUniqueFile failedOpen(CreateFileW(L"zr_owner_missing_dir/none", GENERIC_READ, 0, nullptr,
                                                 OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    EXPECT_EQ(failedOpen.get(), INVALID_HANDLE_VALUE);
    EXPECT_FALSE(failedOpen);
    EXPECT_FALSE(ZRHelper::CUniqueEvent(nullptr));
    EXPECT_FALSE(ZRHelper::CUniqueFile());
    EXPECT_EQ(ZRHelper::CUniqueEvent().get(), nullptr);
}

TEST(UniqueOwnerKinds, ResetClosesTheHandleAndReleaseLeavesItOpen) {
    ZRHelper::CUniqueEvent closed(CreateEventW(nullptr, TRUE, TRUE, nullptr));
    ZRHelper::CUniqueEvent handedOn(CreateEventW(nullptr, TRUE, TRUE, nullptr));
    ASSERT_TRUE(closed);
    ASSERT_TRUE(handedOn);
    HANDLE closedValue = closed.get();
    closed.reset();
    EXPECT_EQ(WaitForSingleObject(closedValue, 0), WAIT_FAILED);
    HANDLE open = nullptr;
    {
        ZRHelper::CUniqueEvent owner(std::move(handedOn));
        open = owner.release();
    }
    EXPECT_EQ(WaitForSingleObject(open, 0), WAIT_OBJECT_0);
    EXPECT_TRUE(CloseHandle(open));
}

}  // namespace
