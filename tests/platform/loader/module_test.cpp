// The POSIX loader: module handles from the dynamic loader, a module's DllMain called at load
// and unload by the module entry, and GetProcAddress limited to the module's own exports.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app_test_support.h"

namespace {

// Loads small test modules and follows them through load, repeated load and unload, then checks
// how handles are found, how exports are looked up and how invalid handles are turned down. The
// modules call back into this program through ZRAppTestRecord, which appends to one shared list,
// so the position of an entry shows the order in which things happened. A test that reads the list
// must clear it first, and must balance its loads with frees, since the unload entries appear only
// when the last reference goes.
struct Event {
    std::string what;
    HINSTANCE module;
};
std::vector<Event> g_events;

}  // namespace

// Called by the test modules (see test_module.cpp).
extern "C" __attribute__((visibility("default"))) void ZRAppTestRecord(const char* what, HINSTANCE module) {
    // The text is copied into a std::string, so the entry stays readable after the module that
    // passed it has been unloaded.
    g_events.push_back({what, module});
}

namespace {

std::wstring FileName(HMODULE module) {
    std::vector<wchar_t> buffer(4096, L'\0');
    const DWORD length = GetModuleFileNameW(module, buffer.data(), static_cast<DWORD>(buffer.size()));
    return std::wstring(buffer.data(), length);
}

TEST(PosixModule, DllMainAtLoadAndUnload) {
    g_events.clear();
    const std::wstring path = apptest::Widen(ZR_TEST_MODULE_A);
    HMODULE module = LoadLibraryW(path.c_str());
    ASSERT_NE(module, nullptr);
    // Checked right after the load, so the attach entry must have been recorded before
    // LoadLibraryW returned.
    ASSERT_EQ(g_events.size(), 1u);
    EXPECT_EQ(g_events[0].what, "attach");
    EXPECT_EQ(g_events[0].module, module) << "DllMain receives the module's own handle";
    EXPECT_EQ(FileName(module), path);

    // A second load only counts a reference.
    EXPECT_EQ(LoadLibraryW(path.c_str()), module);
    // Two loads are outstanding, so this drops the count from two to one and must record nothing.
    // The next free reaches zero and adds the two unload entries.
    EXPECT_TRUE(FreeLibrary(module));
    EXPECT_EQ(g_events.size(), 1u);

    EXPECT_TRUE(FreeLibrary(module));
    ASSERT_EQ(g_events.size(), 3u);
    EXPECT_EQ(g_events[1].what, "detach");
    // `module` is only a value to compare by now; nothing may be reached through it.
    EXPECT_EQ(g_events[1].module, module);
    EXPECT_EQ(g_events[2].what, "static destroyed") << "DllMain detaches before static destruction";

    SetLastError(0);
    EXPECT_EQ(GetModuleFileNameW(module, nullptr, 0), 0u) << "an unloaded module is not a module";
    EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);
    EXPECT_FALSE(FreeLibrary(module));
}

TEST(PosixModule, ProcAddressesAreTheModulesOwn) {
    HMODULE module = LoadLibraryW(apptest::Widen(ZR_TEST_MODULE_NONE).c_str());
    ASSERT_NE(module, nullptr);
    using ValueFunction = int (*)();
    auto value = reinterpret_cast<ValueFunction>(reinterpret_cast<void*>(GetProcAddress(module, "ZRAppTestModuleValue")));
    ASSERT_NE(value, nullptr);
    EXPECT_EQ(value(), 42);
    SetLastError(0);
    // A plain dlsym on a module handle also searches the libraries that module depends on, so a
    // hit there has to be rejected.
    EXPECT_EQ(GetProcAddress(module, "GetFileVersionInfoSizeW"), nullptr) << "a dependency's export";
    EXPECT_EQ(GetLastError(), ERROR_PROC_NOT_FOUND);
    // Win32 passes an ordinal as a small integer in place of the name pointer. The value 1 must be
    // recognised as such and not read as a string.
    EXPECT_EQ(GetProcAddress(module, reinterpret_cast<LPCSTR>(static_cast<ULONG_PTR>(1))), nullptr)
        << "ordinals are not supported";
    EXPECT_TRUE(FreeLibrary(module));
}

TEST(PosixModule, HandlesByNameAndAddress) {
    const std::wstring path = apptest::Widen(ZR_TEST_MODULE_B);
    HMODULE module = LoadLibraryW(path.c_str());
    ASSERT_NE(module, nullptr);
    EXPECT_EQ(GetModuleHandleW(path.c_str()), module);
    // Takes the part after the last slash: "/tmp/b.so" gives "b.so".
    EXPECT_EQ(GetModuleHandleW(path.substr(path.rfind(L'/') + 1).c_str()), module);

    HMODULE fromAddress = nullptr;
    // With the from-address flag the name argument is taken as an address inside the module. The
    // unchanged-refcount flag means no reference is gained, so the single FreeLibrary at the end
    // still balances the load.
    ASSERT_TRUE(GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                                   reinterpret_cast<LPCWSTR>(GetProcAddress(module, "ZRAppTestModuleValue")),
                                   &fromAddress));
    EXPECT_EQ(fromAddress, module);

    HMODULE platform = nullptr;
    ASSERT_TRUE(GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                                   reinterpret_cast<LPCWSTR>(&GetFileVersionInfoSizeW), &platform));
    // The name matches in any letter case and without its extension.
    EXPECT_EQ(GetModuleHandleW(L"VERSION.DLL"), platform);
    EXPECT_EQ(GetModuleHandleW(L"version"), platform);
    HMODULE version = LoadLibraryW(L"version.dll");
    EXPECT_EQ(version, platform) << "the version API lives in the platform library";
    // Unlike the lookups above, LoadLibraryW took a reference, which is given back here.
    EXPECT_TRUE(FreeLibrary(version));

    SetLastError(0);
    EXPECT_EQ(GetModuleHandleW(L"libzr-not-loaded.so"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);
    EXPECT_TRUE(FreeLibrary(module));
}

TEST(PosixModule, ForgedHandlesFailCleanly) {
    HMODULE program = GetModuleHandleW(nullptr);
    // The first handle points 16 bytes past a genuine one, so lying inside a loaded module is not
    // enough to be accepted; the second is a bare low address.
    const HMODULE forged[] = {
        reinterpret_cast<HMODULE>(reinterpret_cast<char*>(program) + 16),
        reinterpret_cast<HMODULE>(static_cast<ULONG_PTR>(0x1000)),
    };
    for (HMODULE module : forged) {
        wchar_t buffer[64] = {};
        SetLastError(0);
        EXPECT_EQ(GetModuleFileNameW(module, buffer, 64), 0u);
        EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);
        EXPECT_EQ(GetProcAddress(module, "ZRAppTestModuleValue"), nullptr);
        EXPECT_FALSE(FreeLibrary(module));
    }
}

TEST(PosixModule, TruncatedNameKeepsATerminator) {
    wchar_t buffer[8];
    for (wchar_t& c : buffer) c = L'x';
    // The buffer has eight slots but the call is told five, so four characters and a terminator at
    // index 4 are expected. The return value equals the given size, which marks the truncation.
    EXPECT_EQ(GetModuleFileNameW(nullptr, buffer, 5), 5u);
    EXPECT_EQ(buffer[4], L'\0');
    EXPECT_EQ(buffer[0], L'/');
}

}  // namespace
