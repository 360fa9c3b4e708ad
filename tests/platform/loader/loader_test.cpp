// Module handles and the run-time loading that the version query uses, through Win32 names.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app_test_support.h"

namespace {

// Checks the lookup of the program's own path, including buffers that are too small, and the
// loading of libraries and functions by name. The path read here with a roomy buffer is the
// reference for the later calls with exact and short buffers; a failed lookup returns length 0 and
// so gives an empty string, which the tests reject first.
std::wstring ProgramPath() {
    std::vector<wchar_t> buffer(4096, L'\0');
    const DWORD length = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    return std::wstring(buffer.data(), length);
}

TEST(Loader, ModuleFileNameOfTheProgram) {
    const std::wstring path = ProgramPath();
    ASSERT_FALSE(path.empty());
    EXPECT_EQ(GetModuleHandleW(nullptr), GetModuleHandleW(nullptr));
    // Exactly one slot more than the path, for the terminator. The L'x' fill means the string
    // comparison below holds only if the call writes that terminator itself.
    std::vector<wchar_t> buffer(path.size() + 1, L'x');
    EXPECT_EQ(GetModuleFileNameW(GetModuleHandleW(nullptr), buffer.data(), static_cast<DWORD>(buffer.size())),
              path.size());
    EXPECT_EQ(std::wstring(buffer.data()), path);
}

TEST(Loader, ModuleFileNameTruncation) {
    const std::wstring path = ProgramPath();
    // Makes sure sizes 1 and 4 really are too short for the path.
    ASSERT_GT(path.size(), 4u);
    struct Case {
        const char* name;
        DWORD size;
    } cases[] = {{"one character", 1}, {"a few", 4}, {"one short", static_cast<DWORD>(path.size())}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Eight spare slots keep their L'x' unless the call writes beyond the size it was given.
        std::vector<wchar_t> buffer(c.size + 8, L'x');
        SetLastError(0);
        EXPECT_EQ(GetModuleFileNameW(nullptr, buffer.data(), c.size), c.size);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
        // The last slot goes to the terminator: size 4 keeps three characters, and size 1 keeps
        // none.
        EXPECT_EQ(std::wstring(buffer.data(), c.size - 1), path.substr(0, c.size - 1));
        EXPECT_EQ(buffer[c.size], L'x') << "nothing is written past the given size";
    }
}

TEST(Loader, VersionLibraryOffersTheVersionCalls) {
    HMODULE version = LoadLibraryW(L"Version.dll");
    ASSERT_NE(version, nullptr);
    for (const char* name : {"GetFileVersionInfoSizeW", "GetFileVersionInfoW", "VerQueryValueW"}) {
        EXPECT_NE(GetProcAddress(version, name), nullptr) << name;
    }
    SetLastError(0);
    EXPECT_EQ(GetProcAddress(version, "NoSuchFunctionAnywhere"), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PROC_NOT_FOUND));
    EXPECT_TRUE(FreeLibrary(version));
}

TEST(Loader, MissingLibraryFails) {
    SetLastError(0);
    EXPECT_EQ(LoadLibraryW(L"zr-no-such-library-anywhere.dll"), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
}

}  // namespace
