// GetVersion: the library's own version, and copies of the module built with other version data,
// loaded at run time.
#include <gtest/gtest.h>

#include "library_test_util.h"

namespace {

using GetInterfaceFn = IZRInternet* (*)();

// A failed load and a missing export both give 0xFFFFFFFF, which no expected version here equals,
// so neither can pass for the module without version data, whose version is 0.
DWORD VersionOfModuleFile(const char* path) {
    // Widens byte by byte, which keeps the path intact only while it is plain ASCII.
    std::string narrow(path);
    std::wstring wide(narrow.begin(), narrow.end());
    HMODULE module = LoadLibraryW(wide.c_str());
    EXPECT_NE(module, nullptr) << path;
    if (module == nullptr) return 0xFFFFFFFF;
    FARPROC proc = GetProcAddress(module, "ZRInternet_GetInterface");
    EXPECT_NE(proc, nullptr) << path;
    DWORD version = 0xFFFFFFFF;
    if (proc != nullptr) {
        // The step through void (*)() keeps compilers from warning about a cast between unlike
        // function types.
        auto getInterface = reinterpret_cast<GetInterfaceFn>(reinterpret_cast<void (*)()>(proc));
        IZRInternet* host = getInterface();
        EXPECT_NE(host, Host()) << "each module copy has its own host";
        version = host->GetVersion();
    }
    // The host belongs to the loaded copy, so its version is read before the module is released.
    FreeLibrary(module);
    return version;
}

TEST(Version, LibraryReportsItsOwnVersion) {
    EXPECT_EQ(Host()->GetVersion(),
              (DWORD{ZR_VERSION_MAJOR & 0xFF} << 24) | (DWORD{ZR_VERSION_MINOR & 0xFF} << 16) | DWORD{ZR_VERSION_TWEAK});
}

struct VersionCase {
    const char* name;
    const char* module;
    DWORD expected;
};

std::ostream& operator<<(std::ostream& out, const VersionCase& c) { return out << c.name; }

class ModuleCopyVersion : public testing::TestWithParam<VersionCase> {};

TEST_P(ModuleCopyVersion, PacksMajorMinorAndFourthField) {
    EXPECT_EQ(VersionOfModuleFile(GetParam().module), GetParam().expected) << GetParam().name;
}

INSTANTIATE_TEST_SUITE_P(Library, ModuleCopyVersion,
                         testing::Values(VersionCase{"Version3_5_100_7", ZR_MODULE_V3, 0x03050007},
                                         VersionCase{"Major300KeepsLowByte", ZR_MODULE_V300, 0x2C010003},
                                         VersionCase{"NoVersionData", ZR_MODULE_NOVERSION, 0}),
                         [](const testing::TestParamInfo<VersionCase>& info) { return std::string(info.param.name); });

}  // namespace
