// Files and directories: dispositions, share modes, positions, sizes and their error codes.

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "zr_platform.h"

namespace {

// A fresh directory per test; the paths that a test names through it are removed afterwards.
class FileTest : public testing::Test {
protected:
    // Two random numbers in the name keep test runs that share a temp directory apart.
    // CreateDirectoryW fails on an existing name, so a clash stops the test here instead of
    // reusing old files.
    void SetUp() override {
        std::string base = testing::TempDir();
        std::random_device random;
        m_root = std::wstring(base.begin(), base.end()) + L"zrplatform-" + std::to_wstring(random()) +
                 std::to_wstring(random());
        ASSERT_TRUE(CreateDirectoryW(m_root.c_str(), nullptr)) << GetLastError();
    }
    void TearDown() override {
        // Walks backwards so that entries go before the directory that holds them: "sub/f.bin" is
        // registered after "sub" and is removed first.
        for (auto it = m_made.rbegin(); it != m_made.rend(); ++it) {
            // Works for files and directories alike: what DeleteFileW refuses is tried as a
            // directory. Failures are ignored, since a test may have removed the path itself or
            // never created it.
            if (!DeleteFileW(it->c_str())) RemoveDirectoryW(it->c_str());
        }
        // Succeeds only on an empty directory, so a file created under a path that was not
        // registered through Path would keep the root in place.
        RemoveDirectoryW(m_root.c_str());
    }

    // Registers the path for TearDown without creating anything. Register a parent before its
    // children; paths that are expected never to exist are built from m_root directly.
    std::wstring Path(const wchar_t* name) {
        std::wstring path = m_root + L"/" + name;
        m_made.push_back(path);
        return path;
    }

    // The caller closes the handle. Failure is INVALID_HANDLE_VALUE, not null.
    HANDLE Open(const std::wstring& path, DWORD access, DWORD share, DWORD disposition) {
        return CreateFileW(path.c_str(), access, share, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
    }

    // Replaces any earlier content and closes the handle before returning, so its share mode of 0
    // cannot affect the opens under test. The length comes from strlen, so "hello" makes 5 bytes
    // without a terminator. A failed ASSERT leaves only this helper, not the calling test.
    void MakeFile(const std::wstring& path, const char* content) {
        HANDLE file = Open(path, GENERIC_WRITE, 0, CREATE_ALWAYS);
        ASSERT_NE(file, INVALID_HANDLE_VALUE);
        DWORD written = 0;
        ASSERT_TRUE(WriteFile(file, content, static_cast<DWORD>(strlen(content)), &written, nullptr));
        ASSERT_TRUE(CloseHandle(file));
    }

    // Asks only for reading and shares both reading and writing, so it also gets past a writer
    // that shares reading. A file that cannot be opened yields INVALID_FILE_SIZE, which the
    // disposition table uses as the expected size of a missing file.
    DWORD SizeOf(const std::wstring& path) {
        HANDLE file = Open(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING);
        if (file == INVALID_HANDLE_VALUE) return INVALID_FILE_SIZE;
        DWORD size = GetFileSize(file, nullptr);
        CloseHandle(file);
        return size;
    }

    // Has no trailing separator; whoever appends a name adds one.
    std::wstring m_root;
    // In order of registration, which TearDown relies on when it walks the list backwards.
    std::vector<std::wstring> m_made;
};

// R and W are what a handle asks to do; SR and SW are what it lets other handles do while it is
// open.
constexpr DWORD R = GENERIC_READ;
constexpr DWORD W = GENERIC_WRITE;
constexpr DWORD SR = FILE_SHARE_READ;
constexpr DWORD SW = FILE_SHARE_WRITE;

// Each open's access must be covered by the other's share mode. With a first open of W sharing SR
// and a second of R sharing SR, the first admits the reader, but the second does not tolerate the
// writer already there, so it is refused. An access of 0 takes no part in the check on either
// side.
TEST_F(FileTest, SecondOpenMustBeCompatibleWithTheFirstBothWays) {
    struct Case {
        const char* name;
        // The first pair belongs to the handle that stays open while the second pair is tried.
        DWORD access1, share1, access2, share2;
        bool opens;
    } cases[] = {
        {"two readers sharing read", R, SR, R, SR, true},
        {"reader refuses a writer", R, SR, W, SR, false},
        {"reader sharing write admits a writer", R, SR | SW, W, SR, true},
        {"writer refuses a reader that denies writing", W, SR, R, SR, false},
        {"writer admits a reader that shares writing", W, SR, R, SR | SW, true},
        {"writer refuses a second writer", W, SR, W, SR | SW, false},
        {"two writers sharing everything", W, SR | SW, W, SR | SW, true},
        {"exclusive reader refuses a reader", R, 0, R, SR | SW, false},
        {"read-write refuses a reader that denies writing", R | W, SR | SW, R, SR, false},
        {"attribute-only open limits no one", 0, 0, R | W, 0, true},
        {"attribute-only open is never refused", R | W, 0, 0, 0, true},
    };
    std::wstring path = Path(L"shared.bin");
    MakeFile(path, "0123456789");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HANDLE first = Open(path, c.access1, c.share1, OPEN_EXISTING);
        ASSERT_NE(first, INVALID_HANDLE_VALUE);
        // Cleared so that a sharing violation seen below must come from the second open.
        SetLastError(0);
        HANDLE second = Open(path, c.access2, c.share2, OPEN_EXISTING);
        if (c.opens) {
            EXPECT_NE(second, INVALID_HANDLE_VALUE);
        } else {
            EXPECT_EQ(second, INVALID_HANDLE_VALUE);
            EXPECT_EQ(GetLastError(), DWORD{ERROR_SHARING_VIOLATION});
        }
        // Both handles are closed in every round, so a row's two opens meet only each other and
        // not those of an earlier row.
        if (second != INVALID_HANDLE_VALUE) CloseHandle(second);
        CloseHandle(first);
    }
    // Once the first handle is closed its share mode no longer counts.
    HANDLE exclusive = Open(path, R | W, 0, OPEN_EXISTING);
    // Read and write access with nothing shared would be refused if any reading or writing handle
    // from the loop were still open.
    EXPECT_NE(exclusive, INVALID_HANDLE_VALUE);
    CloseHandle(exclusive);
}

TEST_F(FileTest, RefusedOpenNeverTruncates) {
    std::wstring path = Path(L"kept.bin");
    MakeFile(path, "0123456789");
    HANDLE writer = Open(path, W, SR, OPEN_EXISTING);
    ASSERT_NE(writer, INVALID_HANDLE_VALUE);
    // Both dispositions empty an existing file, so the share check has to come before the
    // truncation. The new open shares everything, but the first handle shares only reading and so
    // refuses another writer.
    for (DWORD disposition : {CREATE_ALWAYS, TRUNCATE_EXISTING}) {
        SetLastError(0);
        EXPECT_EQ(Open(path, W, SR | SW, disposition), INVALID_HANDLE_VALUE);
        EXPECT_EQ(GetLastError(), DWORD{ERROR_SHARING_VIOLATION});
    }
    // Asked through the handle that was open all along: still the 10 bytes written at the start.
    EXPECT_EQ(GetFileSize(writer, nullptr), 10u);
    CloseHandle(writer);
}

// CREATE_ALWAYS and OPEN_ALWAYS report through the last error even when they succeed:
// ERROR_ALREADY_EXISTS if the file was there, ERROR_SUCCESS if it was created. A caller can tell
// the two apart only by reading it right after the open.
TEST_F(FileTest, DispositionsOnExistingAndMissingFiles) {
    constexpr DWORD kAny = 0xDEADu;  // last error not checked
    struct Case {
        const char* name;
        DWORD disposition;
        bool exists;
        bool opens;
        DWORD error;  // last error after the call
        DWORD size;   // size afterwards (the existing file has 5 bytes)
    } cases[] = {
        {"CREATE_NEW on missing", CREATE_NEW, false, true, kAny, 0},
        {"CREATE_NEW on existing", CREATE_NEW, true, false, ERROR_FILE_EXISTS, 5},
        {"CREATE_ALWAYS on missing", CREATE_ALWAYS, false, true, ERROR_SUCCESS, 0},
        {"CREATE_ALWAYS on existing", CREATE_ALWAYS, true, true, ERROR_ALREADY_EXISTS, 0},
        {"OPEN_EXISTING on missing", OPEN_EXISTING, false, false, ERROR_FILE_NOT_FOUND, INVALID_FILE_SIZE},
        {"OPEN_EXISTING on existing", OPEN_EXISTING, true, true, kAny, 5},
        {"OPEN_ALWAYS on missing", OPEN_ALWAYS, false, true, ERROR_SUCCESS, 0},
        {"OPEN_ALWAYS on existing", OPEN_ALWAYS, true, true, ERROR_ALREADY_EXISTS, 5},
        {"TRUNCATE_EXISTING on missing", TRUNCATE_EXISTING, false, false, ERROR_FILE_NOT_FOUND, INVALID_FILE_SIZE},
        {"TRUNCATE_EXISTING on existing", TRUNCATE_EXISTING, true, true, kAny, 0},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Every row gets a name of its own, d0 to d9, so the file left by one row cannot decide
        // whether the next finds one.
        std::wstring path = Path((L"d" + std::to_wstring(n++)).c_str());
        if (c.exists) MakeFile(path, "hello");
        // Matches none of the expected errors, so the ERROR_SUCCESS rows prove that a successful
        // open resets the last error instead of leaving it alone.
        SetLastError(0xBEEF);
        HANDLE file = Open(path, W, SR, c.disposition);
        // Saved at once, before the checks and CloseHandle can change it.
        DWORD error = GetLastError();
        EXPECT_EQ(file != INVALID_HANDLE_VALUE, c.opens);
        if (c.error != kAny) {
            EXPECT_EQ(error, c.error);
        }
        if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
        // Measured after the handle is closed. "TRUNCATE_EXISTING on existing" goes from 5 bytes
        // to 0, while a refused CREATE_NEW leaves all 5.
        EXPECT_EQ(SizeOf(path), c.size);
    }
}

// A missing parent directory gives ERROR_PATH_NOT_FOUND, unlike a missing last component, which
// gives ERROR_FILE_NOT_FOUND in the disposition table. A directory is refused with
// ERROR_ACCESS_DENIED, even for reading.
TEST_F(FileTest, PathErrors) {
    std::wstring dir = Path(L"dir");
    ASSERT_TRUE(CreateDirectoryW(dir.c_str(), nullptr));
    // Not registered through Path, because neither the directory nor the file should ever come to
    // exist.
    std::wstring missingDir = m_root + L"/no-such-dir/file.bin";
    struct Case {
        const char* name;
        std::wstring path;
        DWORD access;
        DWORD disposition;
        DWORD error;
    } cases[] = {
        {"missing directory, open", missingDir, R, OPEN_EXISTING, ERROR_PATH_NOT_FOUND},
        {"missing directory, create", missingDir, W, CREATE_ALWAYS, ERROR_PATH_NOT_FOUND},
        {"directory opened as a file", dir, R, OPEN_EXISTING, ERROR_ACCESS_DENIED},
        {"directory opened for writing", dir, W, OPEN_ALWAYS, ERROR_ACCESS_DENIED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetLastError(0);
        EXPECT_EQ(Open(c.path, c.access, SR, c.disposition), INVALID_HANDLE_VALUE);
        EXPECT_EQ(GetLastError(), c.error);
    }
}

TEST_F(FileTest, SetFilePointerTakesASignedDistanceWithoutHighPart) {
    std::wstring path = Path(L"seek.bin");
    MakeFile(path, "0123456789");
    HANDLE file = Open(path, R | W, SR, OPEN_EXISTING);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    // 10 bytes minus 3 puts the position at 7, which the failed seeks below must leave unchanged.
    EXPECT_EQ(SetFilePointer(file, -3, nullptr, FILE_END), 7u);
    SetLastError(0);
    // 2^31 as an unsigned offset is a negative distance.
    EXPECT_EQ(SetFilePointer(file, static_cast<LONG>(0x80000000u), nullptr, FILE_BEGIN), INVALID_SET_FILE_POINTER);
    EXPECT_EQ(GetLastError(), DWORD{ERROR_NEGATIVE_SEEK});
    EXPECT_EQ(SetFilePointer(file, 0, nullptr, FILE_CURRENT), 7u) << "a failed seek does not move";
    SetLastError(0);
    // From 7, a distance of -8 would land at -1, before the start of the file.
    EXPECT_EQ(SetFilePointer(file, -8, nullptr, FILE_CURRENT), INVALID_SET_FILE_POINTER);
    EXPECT_EQ(GetLastError(), DWORD{ERROR_NEGATIVE_SEEK});
    // With a high part the same bits mean 2^31 from the start.
    LONG high = 0;
    // Seeking beyond the end is allowed and does not fail, though the file has only 10 bytes.
    EXPECT_EQ(SetFilePointer(file, static_cast<LONG>(0x80000000u), &high, FILE_BEGIN), 0x80000000u);
    // The high part is also an output; 2^31 fits in the low 32 bits, so it comes back as 0.
    EXPECT_EQ(high, 0);
    // Returns from far beyond the end, so the read of 3 bytes starts at offset 2 and yields "234".
    EXPECT_EQ(SetFilePointer(file, 2, nullptr, FILE_BEGIN), 2u);
    char buffer[4] = {};
    DWORD read = 0;
    EXPECT_TRUE(ReadFile(file, buffer, 3, &read, nullptr));
    EXPECT_EQ(read, 3u);
    EXPECT_EQ(std::string(buffer, 3), "234");
    CloseHandle(file);
}

TEST_F(FileTest, SetEndOfFileCutsAndExtendsAtThePosition) {
    std::wstring path = Path(L"end.bin");
    MakeFile(path, "0123456789");
    HANDLE file = Open(path, R | W, SR, OPEN_EXISTING);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    // The position decides the new size: at 4, the last 6 of the 10 bytes are cut off.
    SetFilePointer(file, 4, nullptr, FILE_BEGIN);
    EXPECT_TRUE(SetEndOfFile(file));
    // Starts at 1 so that the 0 expected below must have been written by GetFileSize.
    DWORD high = 1;
    EXPECT_EQ(GetFileSize(file, &high), 4u);
    EXPECT_EQ(high, 0u);
    // The seek alone does not lengthen the file; SetEndOfFile then extends it from 4 to 100 bytes.
    SetFilePointer(file, 100, nullptr, FILE_BEGIN);
    EXPECT_TRUE(SetEndOfFile(file));
    EXPECT_EQ(GetFileSize(file, nullptr), 100u);
    EXPECT_TRUE(FlushFileBuffers(file));
    CloseHandle(file);
}

TEST_F(FileTest, HandleAccessIsEnforced) {
    std::wstring path = Path(L"access.bin");
    MakeFile(path, "abc");
    HANDLE reader = Open(path, R, SR, OPEN_EXISTING);
    ASSERT_NE(reader, INVALID_HANDLE_VALUE);
    // Starts at 7 so that the check for 0 shows that a refused write still resets the count.
    DWORD written = 7;
    SetLastError(0);
    EXPECT_FALSE(WriteFile(reader, "x", 1, &written, nullptr));
    EXPECT_EQ(GetLastError(), DWORD{ERROR_ACCESS_DENIED});
    EXPECT_EQ(written, 0u);
    char buffer[8];
    DWORD read = 0;
    EXPECT_TRUE(ReadFile(reader, buffer, sizeof buffer, &read, nullptr));
    EXPECT_EQ(read, 3u) << "a read at the end of the file is short";
    // At the end of the file a read succeeds with a count of 0, so a reading loop must stop on the
    // count and not on the return value.
    EXPECT_TRUE(ReadFile(reader, buffer, sizeof buffer, &read, nullptr));
    EXPECT_EQ(read, 0u);
    CloseHandle(reader);
    SetLastError(0);
    // The same call as above, now on a closed handle: the error changes from ERROR_ACCESS_DENIED
    // to ERROR_INVALID_HANDLE.
    EXPECT_FALSE(WriteFile(reader, "x", 1, &written, nullptr));
    EXPECT_EQ(GetLastError(), DWORD{ERROR_INVALID_HANDLE});
}

TEST_F(FileTest, DeleteRespectsShareDelete) {
    std::wstring path = Path(L"delete.bin");
    MakeFile(path, "abc");
    HANDLE open = Open(path, R, SR, OPEN_EXISTING);
    SetLastError(0);
    // The open handle shares reading but not deletion, so the file must survive this call.
    EXPECT_FALSE(DeleteFileW(path.c_str()));
    EXPECT_EQ(GetLastError(), DWORD{ERROR_SHARING_VIOLATION});
    CloseHandle(open);
    // With FILE_SHARE_DELETE the deletion succeeds while the handle is still open; once that is
    // closed, the name is gone and a second deletion finds nothing.
    open = Open(path, R, SR | FILE_SHARE_DELETE, OPEN_EXISTING);
    EXPECT_TRUE(DeleteFileW(path.c_str()));
    CloseHandle(open);
    SetLastError(0);
    EXPECT_FALSE(DeleteFileW(path.c_str()));
    EXPECT_EQ(GetLastError(), DWORD{ERROR_FILE_NOT_FOUND});
}

TEST_F(FileTest, DirectoriesAndAttributes) {
    std::wstring dir = Path(L"made");
    std::wstring file = Path(L"plain.bin");
    MakeFile(file, "x");
    EXPECT_TRUE(CreateDirectoryW(dir.c_str(), nullptr));
    struct Case {
        const char* name;
        std::wstring path;
        DWORD error;
    } failures[] = {
        {"existing directory", dir, ERROR_ALREADY_EXISTS},
        {"existing file", file, ERROR_ALREADY_EXISTS},
        {"missing parent", m_root + L"/none/child", ERROR_PATH_NOT_FOUND},
    };
    // A name already taken gives the same error whether a file or a directory holds it.
    for (const Case& c : failures) {
        SCOPED_TRACE(c.name);
        SetLastError(0);
        EXPECT_FALSE(CreateDirectoryW(c.path.c_str(), nullptr));
        EXPECT_EQ(GetLastError(), c.error);
    }
    EXPECT_NE(GetFileAttributesW(dir.c_str()) & FILE_ATTRIBUTE_DIRECTORY, 0u);
    // INVALID_FILE_ATTRIBUTES has every bit set, the directory bit included, so the bit test on
    // the next line means something only once failure is ruled out.
    EXPECT_NE(GetFileAttributesW(L"/"), INVALID_FILE_ATTRIBUTES);
    EXPECT_NE(GetFileAttributesW(L"/") & FILE_ATTRIBUTE_DIRECTORY, 0u) << "the root exists";
    DWORD attributes = GetFileAttributesW(file.c_str());
    EXPECT_NE(attributes, INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(attributes & FILE_ATTRIBUTE_DIRECTORY, 0u);
    SetLastError(0);
    EXPECT_EQ(GetFileAttributesW((m_root + L"/missing").c_str()), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(GetLastError(), DWORD{ERROR_FILE_NOT_FOUND});
    // Mode 0 asks only whether the path exists. Failure is -1 with the reason in errno, not in the
    // last error.
    EXPECT_EQ(_waccess(file.c_str(), 0), 0);
    EXPECT_EQ(_waccess((m_root + L"/missing").c_str(), 0), -1);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_TRUE(RemoveDirectoryW(dir.c_str()));
    EXPECT_EQ(GetFileAttributesW(dir.c_str()), INVALID_FILE_ATTRIBUTES);
}

// '\' and '/' both separate, in every call that takes a path: a name spelt with one reaches
// what the other spelling made.
TEST_F(FileTest, BackslashSeparatesInEveryPathCall) {
    // Both slash spellings are registered, parent first, so TearDown can clean up if the test
    // stops early.
    std::wstring slashDir = Path(L"sub");
    std::wstring slashFile = Path(L"sub/f.bin");
    std::wstring backDir = m_root + L"\\sub";
    std::wstring backFile = m_root + L"/sub\\f.bin";
    // Created through the backslash spelling and looked up through the other. On a POSIX file
    // system a backslash is an ordinary character in a name, so without conversion this would make
    // a different entry.
    ASSERT_TRUE(CreateDirectoryW(backDir.c_str(), nullptr)) << GetLastError();
    EXPECT_NE(GetFileAttributesW(slashDir.c_str()) & FILE_ATTRIBUTE_DIRECTORY, 0u);
    EXPECT_EQ(_waccess(backDir.c_str(), 0), 0);
    MakeFile(backFile, "abc");
    EXPECT_EQ(SizeOf(slashFile), 3u) << "the file is inside the directory";
    DWORD attributes = GetFileAttributesW(backFile.c_str());
    EXPECT_NE(attributes, INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(attributes & FILE_ATTRIBUTE_DIRECTORY, 0u);
    EXPECT_EQ(_waccess(backFile.c_str(), 0), 0);
    HANDLE file = Open(backFile, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    // The first handle shares only reading, so a writer must be refused. Share modes therefore
    // have to be tracked by file and not by the text of the path.
    EXPECT_EQ(Open(slashFile, GENERIC_WRITE, FILE_SHARE_READ, OPEN_EXISTING), INVALID_HANDLE_VALUE)
        << "one file, so its share mode holds for both spellings";
    EXPECT_EQ(GetLastError(), DWORD{ERROR_SHARING_VIOLATION});
    CloseHandle(file);
    // The file goes first, since RemoveDirectoryW needs an empty directory. Each removal uses a
    // backslash spelling and is confirmed through the slash one.
    EXPECT_TRUE(DeleteFileW(backFile.c_str()));
    EXPECT_EQ(GetFileAttributesW(slashFile.c_str()), INVALID_FILE_ATTRIBUTES);
    EXPECT_TRUE(RemoveDirectoryW(backDir.c_str()));
    EXPECT_EQ(GetFileAttributesW(slashDir.c_str()), INVALID_FILE_ATTRIBUTES);
}

}  // namespace
