/*
 * Tests of the file wrapper against real files on disk. Each test gets its own directory, asks for
 * paths inside it, works through the wrapper and then looks at the result with plain Win32 calls,
 * so an error in the wrapper cannot hide itself. Contents are mostly compared after Close, when
 * the wrapper no longer holds the file.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "helper/local_file.h"

namespace {

// A scratch directory per test, named after the test, removed with its files afterwards.
class LocalFileTest : public ::testing::Test {
protected:
    // The directory is relative to the working directory. Widening the name char by char is enough
    // because test names are plain ASCII identifiers.
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string name = std::string("zr_local_file_") + info->name();
        m_dir = std::wstring(name.begin(), name.end());
        CreateDirectoryW(m_dir.c_str(), nullptr);
    }
    // Files go first, since RemoveDirectoryW removes only an empty directory. Deleting a path that
    // was never created just fails, and that result is ignored.
    void TearDown() override {
        for (const auto& f : m_files) DeleteFileW(f.c_str());
        RemoveDirectoryW(m_dir.c_str());
    }
    // Registers the path for removal whether or not a file is ever made there. A file created
    // without this call would keep the directory from being removed.
    std::wstring PathOf(const wchar_t* leaf) {
        std::wstring p = m_dir + L"/" + leaf;
        m_files.push_back(p);
        return p;
    }
    // Returns void because the ASSERT macros need it. A failed assertion leaves only this helper,
    // and the calling test goes on.
    static void WriteWhole(const std::wstring& path, const std::string& bytes) {
        HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE(h, INVALID_HANDLE_VALUE);
        DWORD written = 0;
        ASSERT_TRUE(WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr));
        CloseHandle(h);
    }
    // Any failed open gives "<missing>", which keeps an absent file distinct from an empty one,
    // read as "".
    static std::string ReadWhole(const std::wstring& path) {
        HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h == INVALID_HANDLE_VALUE) return "<missing>";
        std::string out;
        char buf[4096];
        DWORD got = 0;
        while (ReadFile(h, buf, sizeof buf, &got, nullptr) && got > 0) out.append(buf, got);
        CloseHandle(h);
        return out;
    }

    std::wstring m_dir;
    std::vector<std::wstring> m_files;
};

TEST_F(LocalFileTest, OpenWhileOpenIsRefusedAndKeepsTheFirstFile) {
    auto first = PathOf(L"first.bin");
    auto second = PathOf(L"second.bin");
    CLocalFile file;
    ASSERT_TRUE(file.OpenForAccess(first.c_str(), false, false));
    EXPECT_FALSE(file.OpenForAccess(second.c_str(), false, false));
    EXPECT_EQ(file.Write("abc", 3), 3u);
    file.Close();
    EXPECT_EQ(ReadWhole(first), "abc");
    // The refused open must not have created the second file either.
    EXPECT_EQ(ReadWhole(second), "<missing>");
}

TEST_F(LocalFileTest, WriteWithoutTruncationOverwritesOnlyTheStart) {
    auto path = PathOf(L"ten.bin");
    WriteWhole(path, "0123456789");
    CLocalFile file;
    ASSERT_TRUE(file.OpenForAccess(path.c_str(), false, false));
    EXPECT_EQ(file.Write("abcd", 4), 4u);
    file.Close();
    // Four bytes replace offsets 0 to 3, and the six after them stay.
    EXPECT_EQ(ReadWhole(path), "abcd456789");
}

TEST_F(LocalFileTest, TruncatingOpenEmptiesAnExistingFileAndCreatesAMissingOne) {
    auto existing = PathOf(L"existing.bin");
    auto missing = PathOf(L"missing.bin");
    WriteWhole(existing, "0123456789");
    CLocalFile a, b;
    ASSERT_TRUE(a.OpenForAccess(existing.c_str(), false, true));
    ASSERT_TRUE(b.OpenForAccess(missing.c_str(), false, true));
    a.Close();
    b.Close();
    EXPECT_EQ(ReadWhole(existing), "");
    EXPECT_EQ(ReadWhole(missing), "");
}

TEST_F(LocalFileTest, ReadOpenOfAMissingFileFailsAndRecordsThePath) {
    auto path = PathOf(L"absent.bin");
    CLocalFile file;
    EXPECT_FALSE(file.OpenForAccess(path.c_str(), true, false));
    EXPECT_FALSE(file.IsOpen());
    // A failed open still leaves its path recorded, although no handle is held.
    EXPECT_EQ(file.Path(), path);
    file.Close();
    EXPECT_EQ(file.Path(), path) << "Close on a closed object keeps the recorded path";
}

TEST_F(LocalFileTest, OthersMayReadButNotWriteWhileTheFileIsOpen) {
    auto path = PathOf(L"shared.bin");
    CLocalFile file;
    ASSERT_TRUE(file.OpenForAccess(path.c_str(), false, false));
    // Sharing is checked both ways. The writer fails because the open file does not share writing;
    // the last reader fails because its own share mode does not allow the write access already
    // held.
    struct Case {
        const char* name;
        DWORD access;
        DWORD share;
        bool opens;
    } cases[] = {
        {"writer", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, false},
        {"reader sharing write", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, true},
        {"reader not sharing write", GENERIC_READ, FILE_SHARE_READ, false},
    };
    for (const auto& c : cases) {
        HANDLE h = CreateFileW(path.c_str(), c.access, c.share, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        EXPECT_EQ(h != INVALID_HANDLE_VALUE, c.opens) << c.name;
        if (h != INVALID_HANDLE_VALUE) {
            CloseHandle(h);
        } else {
            // The error code shows that sharing caused the refusal, not a missing file or denied
            // rights.
            EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION) << c.name;
        }
    }
}

// The offset is a signed 32-bit LONG, so 0x80000000 arrives as -2147483648 and 0xFFFFFFF0 as -16,
// both before the start of the file.
TEST_F(LocalFileTest, SeekReachesOnlyOffsetsBelowTwoGiB) {
    auto path = PathOf(L"seek.bin");
    CLocalFile file;
    ASSERT_TRUE(file.OpenForAccess(path.c_str(), false, false));
    EXPECT_TRUE(file.Seek(0x7FFFFFF0, FILE_BEGIN));
    EXPECT_FALSE(file.Seek(static_cast<LONG>(0x80000000u), FILE_BEGIN));
    EXPECT_FALSE(file.Seek(static_cast<LONG>(0xFFFFFFF0u), FILE_BEGIN));
}

TEST_F(LocalFileTest, SeekPastTheEndGrowsTheFileOnWrite) {
    auto path = PathOf(L"grow.bin");
    CLocalFile file;
    ASSERT_TRUE(file.OpenForAccess(path.c_str(), false, false));
    ASSERT_TRUE(file.Seek(4, FILE_BEGIN));
    EXPECT_EQ(file.Write("xy", 2), 2u);
    file.Close();
    // The explicit length 6 is needed, as a string built from the literal alone would end at its
    // first zero byte. The gap at offsets 0 to 3 reads as zeros.
    EXPECT_EQ(ReadWhole(path), std::string("\0\0\0\0xy", 6));
}

TEST_F(LocalFileTest, SetEndCutsTheTailAtThePosition) {
    auto path = PathOf(L"cut.bin");
    WriteWhole(path, "0123456789");
    CLocalFile file;
    ASSERT_TRUE(file.OpenForAccess(path.c_str(), false, false));
    EXPECT_EQ(file.Write("ab", 2), 2u);
    // The position is 2 after the write, so the eight old bytes behind it are dropped.
    EXPECT_TRUE(file.SetEnd());
    file.Close();
    EXPECT_EQ(ReadWhole(path), "ab");
}

TEST_F(LocalFileTest, WriteAndSeekOnAClosedObjectOrWithNullDataFail) {
    CLocalFile file;
    EXPECT_EQ(file.Write("x", 1), 0u);
    EXPECT_FALSE(file.Seek(0, FILE_BEGIN));
    EXPECT_FALSE(file.SetEnd());
    EXPECT_FALSE(file.Open(nullptr, GENERIC_WRITE, OPEN_ALWAYS, 0));
    auto path = PathOf(L"null.bin");
    ASSERT_TRUE(file.OpenForAccess(path.c_str(), false, false));
    EXPECT_EQ(file.Write(nullptr, 1), 0u);
    file.Close();
    file.Close();
    EXPECT_FALSE(file.IsOpen());
    // Closing an open file clears its path, unlike Close after a failed open, and the second Close
    // changes nothing.
    EXPECT_TRUE(file.Path().empty());
}

}  // namespace
