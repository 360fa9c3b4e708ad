// The platform's exported calls with their N-th allocation failing, N = 1, 2, ... until a call
// needs fewer: each returns what it returns without failures, or its failure value with
// ERROR_NOT_ENOUGH_MEMORY, and never throws.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "alloc_fault.h"
#include "zr_platform.h"

namespace {

// Walks exported platform calls through failing allocations, driven by a table with one row per
// call. The test first makes each call unarmed to learn its normal outcome, then repeats it with
// allocation 1, 2, ... failing until a run counts fewer than that. Only the call itself runs
// armed; before and undo may be null and restore the state the next round needs. The lambdas
// capture nothing, so a call hands its handle, window or module to its undo through the globals.
struct PlatformCase {
    const char* name;
    std::function<void()> before;  // unarmed, before each call
    std::function<bool()> call;    // true on success
    std::function<void()> undo;    // unarmed, after a successful call
};
// GoogleTest finds this overload by argument-dependent lookup and shows the case name when it
// prints the parameter.
void PrintTo(const PlatformCase& c, std::ostream* os) { *os << c.name; }

std::filesystem::path Scratch() {
    static const std::filesystem::path dir = [] {
        // The process id keeps test processes that run at the same time out of each other's files.
        auto d = std::filesystem::temp_directory_path() / ("zrtorture-platform-" + std::to_string(getpid()));
        std::filesystem::create_directories(d);
        return d;
    }();
    return dir;
}
// Made before the walk: the test's own allocations are counted too.
const std::wstring& FilePath() {
    static const std::wstring path = (Scratch() / "file.bin").wstring();
    return path;
}
const std::wstring& DirPath() {
    static const std::wstring path = (Scratch() / "dir").wstring();
    return path;
}
void MakeFile() { std::ofstream(Scratch() / "file.bin") << "x"; }

HANDLE g_handle = nullptr;
HWND g_window = nullptr;
HMODULE g_module = nullptr;

HWND MessageWindow() {
    return CreateWindowExW(0, L"STATIC", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
}

const PlatformCase kCases[] = {
    {"CreateEventW", nullptr, [] { return (g_handle = CreateEventW(nullptr, TRUE, FALSE, nullptr)) != nullptr; },
     [] { CloseHandle(g_handle); }},
    {"CreateFileW", nullptr,
     [] {
         // CREATE_ALWAYS lets each round succeed although undo closes the handle and leaves the
         // file. Share mode 0 makes that close necessary: an open handle would block the next
         // round.
         g_handle = CreateFileW(FilePath().c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
         return g_handle != INVALID_HANDLE_VALUE;
     },
     [] { CloseHandle(g_handle); }},
    {"DeleteFileW", MakeFile, [] { return DeleteFileW(FilePath().c_str()) != FALSE; }, nullptr},
    {"CreateDirectoryW", nullptr, [] { return CreateDirectoryW(DirPath().c_str(), nullptr) != FALSE; },
     [] { std::filesystem::remove(Scratch() / "dir"); }},
    {"GetFileAttributesW", MakeFile, [] { return GetFileAttributesW(FilePath().c_str()) != INVALID_FILE_ATTRIBUTES; }, nullptr},
    {"swprintf_s", nullptr,
     [] {
         wchar_t text[64];
         return swprintf_s(text, 64, L"%d of %ls", 5, L"seven") >= 0;
     },
     nullptr},
    {"CreateWindowExW", nullptr, [] { return (g_window = MessageWindow()) != nullptr; }, [] { DestroyWindow(g_window); }},
    {"RegisterClassW", nullptr,
     [] {
         // The class must be unregistered after a success, or the next registration of the same
         // name would fail for a reason other than memory.
         WNDCLASSW type{};
         type.lpszClassName = L"ZRTortureClass";
         return RegisterClassW(&type) != 0;
     },
     [] { UnregisterClassW(L"ZRTortureClass", nullptr); }},
    {"GetModuleHandleExW", nullptr,
     [] {
         // Without the UNCHANGED_REFCOUNT flag the lookup takes a reference on the module, which
         // undo gives back.
         return GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, reinterpret_cast<LPCWSTR>(&CreateEventW),
                                   &g_module) != FALSE;
     },
     [] { FreeLibrary(g_module); }},
    {"LoadLibraryW", nullptr, [] { return (g_module = LoadLibraryW(L"version.dll")) != nullptr; },
     [] { FreeLibrary(g_module); }},
    {"GetProcAddress", nullptr,
     [] {
         // The platform library itself, which this layer did not load: looked up for the call.
         HMODULE platform = nullptr;
         // This lookup takes no reference, so the case needs no undo. It runs armed, so its
         // allocations belong to the walk too.
         GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            reinterpret_cast<LPCWSTR>(&CreateEventW), &platform);
         return GetProcAddress(platform, "SetEvent") != nullptr;
     },
     nullptr},
};

class PlatformTorture : public ::testing::TestWithParam<PlatformCase> {
protected:
    void TearDown() override {
        std::error_code ignored;
        std::filesystem::remove_all(Scratch(), ignored);
    }
};

TEST_P(PlatformTorture, FailsCleanlyOutOfMemory) {
    const PlatformCase& c = GetParam();
    FilePath();
    DirPath();
    // The outcome without failures: a call may fail for its own reasons as well.
    if (c.before) c.before();
    const bool normal = c.call();
    // Read before undo, whose own calls could replace the thread's last error.
    const DWORD normalError = normal ? ERROR_SUCCESS : GetLastError();
    if (normal && c.undo) c.undo();

    long n = 1;
    for (; n < 10000; ++n) {
        if (c.before) c.before();
        bool ok = false, threw = false;
        torture::Arm(n);
        try {
            ok = c.call();
        } catch (...) {
            threw = true;
        }
        // Taken ahead of Disarm and undo, so that the value is still the one the call left.
        const DWORD error = GetLastError();
        const long counted = torture::Disarm();
        if (ok && c.undo) c.undo();
        SCOPED_TRACE(testing::Message() << "allocation " << n << " failing");
        ASSERT_FALSE(threw) << "an exception left " << c.name;
        // A call that normally succeeds may fail only for want of memory; one that normally fails
        // may also repeat its usual error.
        if (!ok && (normal || error != normalError)) {
            EXPECT_EQ(error, static_cast<DWORD>(ERROR_NOT_ENOUGH_MEMORY)) << c.name << " failed otherwise";
        }
        // A call with three allocations counts 3 in round 4, which ends the walk with n - 1 = 3
        // reported.
        if (HasFailure() || counted < n) break;
    }
    std::printf("%s: %ld allocations walked\n", c.name, n - 1);
    EXPECT_GT(n, 1) << c.name << " allocated nothing: the case walks nothing";
}

// The case names become test name suffixes, so they must be unique and free of spaces and
// punctuation.
INSTANTIATE_TEST_SUITE_P(Calls, PlatformTorture, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
