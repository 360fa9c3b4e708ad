// The version API reading ELF version notes, reached as the library reaches it: through
// LoadLibraryW(L"Version.dll") and GetProcAddress. Modules built with zr_add_version_data.
#include <gtest/gtest.h>

#include <elf.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "app_test_support.h"

namespace {

using SizeFunction = DWORD(WINAPI*)(LPCWSTR, LPDWORD);
using InfoFunction = BOOL(WINAPI*)(LPCWSTR, DWORD, DWORD, LPVOID);
using QueryFunction = BOOL(WINAPI*)(LPCVOID, LPCWSTR, LPVOID*, PUINT);

// The cast goes through void* because compilers may warn about a direct cast between unrelated
// function pointer types. Nothing checks that F matches the real signature. A missing export stays
// null, which SetUp catches.
template <class F>
F Lookup(HMODULE module, const char* name) {
    return reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

// Loads the library anew for each test and looks up its three functions. The pointers are valid
// only between SetUp and TearDown, because FreeLibrary may unmap the code behind them.
class VersionApi : public ::testing::Test {
protected:
    void SetUp() override {
        m_module = LoadLibraryW(L"Version.dll");
        ASSERT_NE(m_module, nullptr);
        m_size = Lookup<SizeFunction>(m_module, "GetFileVersionInfoSizeW");
        m_info = Lookup<InfoFunction>(m_module, "GetFileVersionInfoW");
        m_query = Lookup<QueryFunction>(m_module, "VerQueryValueW");
        ASSERT_TRUE(m_size && m_info && m_query);
    }
    void TearDown() override {
        // TearDown runs even when an assertion in SetUp has failed, so the module may still be
        // null here.
        if (m_module != nullptr) FreeLibrary(m_module);
    }

    // The whole version block of a file, or empty with the failing call's last error.
    std::vector<unsigned char> Block(const std::wstring& path, DWORD& error) {
        // A nonzero start value, so that the 0 expected below proves the call wrote the handle,
        // also when it fails.
        DWORD handle = 99;
        SetLastError(0);
        const DWORD size = m_size(path.c_str(), &handle);
        error = GetLastError();
        // EXPECT rather than ASSERT, because the fatal form returns without a value and so cannot
        // be used in a function that returns one.
        EXPECT_EQ(handle, 0u);
        if (size == 0) return {};
        std::vector<unsigned char> block(size);
        SetLastError(0);
        if (!m_info(path.c_str(), 0, size, block.data())) {
            error = GetLastError();
            return {};
        }
        // Set explicitly, since a successful call need not leave the last error at 0.
        error = ERROR_SUCCESS;
        return block;
    }

    HMODULE m_module = nullptr;
    SizeFunction m_size = nullptr;
    InfoFunction m_info = nullptr;
    QueryFunction m_query = nullptr;
};

// Per process, so that builds running the suite at the same time do not share files.
std::string TempPath(const char* name) {
    return testing::TempDir() + "zr_app_" + std::to_string(::getpid()) + "_" + name;
}

// A file that cannot be opened gives an empty vector and no error, so the callers check the size
// before they use the contents.
std::vector<char> ReadAll(const char* path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Truncation matters because tests rewrite the same path, sometimes with fewer bytes than before.
// The stream is closed on return, so the version functions then see the complete file.
void WriteAll(const std::string& path, const std::vector<char>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

struct ModuleCase {
    const char* name;
    const char* path;
    DWORD ms;
    DWORD ls;
};

TEST_F(VersionApi, FixedInfoOfBuiltModules) {
    const ModuleCase cases[] = {
        {"3.5.100.7", ZR_TEST_MODULE_A, 0x00030005u, 0x00640007u},
        {"major 300", ZR_TEST_MODULE_B, 0x012C0001u, 0x00020003u},
    };
    for (const ModuleCase& c : cases) {
        SCOPED_TRACE(c.name);
        DWORD error = 0;
        std::vector<unsigned char> block = Block(apptest::Widen(c.path), error);
        ASSERT_FALSE(block.empty()) << "error " << error;

        // The query functions hand back pointers into block, so block must stay alive and
        // unchanged while info, translation and description are in use.
        VS_FIXEDFILEINFO* info = nullptr;
        UINT length = 0;
        ASSERT_TRUE(m_query(block.data(), L"\\", reinterpret_cast<LPVOID*>(&info), &length));
        EXPECT_EQ(length, sizeof(VS_FIXEDFILEINFO));
        EXPECT_EQ(info->dwSignature, 0xFEEF04BDu);
        EXPECT_EQ(info->dwFileVersionMS, c.ms);
        EXPECT_EQ(info->dwFileVersionLS, c.ls);
        EXPECT_EQ(info->dwProductVersionMS, c.ms);

        WORD* translation = nullptr;
        ASSERT_TRUE(m_query(block.data(), L"\\VarFileInfo\\Translation", reinterpret_cast<LPVOID*>(&translation),
                            &length));
        // Four bytes are one pair of 16-bit words: the language and the code page.
        ASSERT_EQ(length, 4u);
        wchar_t sub[64];
        // The string table is named after that pair in eight hex digits, so 0x0409 and 0x04B0 give
        // 040904b0.
        std::swprintf(sub, 64, L"\\StringFileInfo\\%04x%04x\\FileDescription", translation[0], translation[1]);
        wchar_t* description = nullptr;
        ASSERT_TRUE(m_query(block.data(), sub, reinterpret_cast<LPVOID*>(&description), &length));
        EXPECT_EQ(std::wstring(description), L"Custom Internet Operation");
        // For strings the length counts characters with the terminator, here 25 + 1 = 26, while
        // for the two binary values above it counts bytes.
        EXPECT_EQ(length, std::wstring(description).size() + 1);

        EXPECT_FALSE(m_query(block.data(), L"\\StringFileInfo\\040904B0\\NoSuchValue",
                             reinterpret_cast<LPVOID*>(&description), &length));
    }
}

TEST_F(VersionApi, FilesWithoutUsableVersionData) {
    const std::string garbage = TempPath("garbage.so");
    // 4096 bytes are more than an ELF header needs, so the refusal has to come from the contents
    // and not from the length.
    WriteAll(garbage, std::vector<char>(4096, 'z'));
    struct Case {
        const char* name;
        // An owning string, because some of the paths are temporaries that would be gone before
        // the loop runs.
        std::string path;
        DWORD error;
    } cases[] = {
        {"module without version data", ZR_TEST_MODULE_NONE, ERROR_RESOURCE_TYPE_NOT_FOUND},
        {"missing file", TempPath("missing.so"), ERROR_FILE_NOT_FOUND},
        {"directory", testing::TempDir(), ERROR_ACCESS_DENIED},
        {"not ELF", garbage, ERROR_BAD_FORMAT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DWORD error = 0;
        EXPECT_TRUE(Block(apptest::Widen(c.path.c_str()), error).empty());
        EXPECT_EQ(error, c.error);
    }
    std::remove(garbage.c_str());
}

TEST_F(VersionApi, TruncatedModulesFailAsBadFormat) {
    const std::vector<char> whole = ReadAll(ZR_TEST_MODULE_A);
    // Also stops the test when the module could not be read. Above 1024 bytes, half the file is
    // over 512 and so well past the 64-byte header, which keeps the lengths below distinct cases.
    ASSERT_GT(whole.size(), 1024u);
    const std::string path = TempPath("truncated.so");
    // The cuts fall before, inside and exactly after the ELF header, then in the middle of the
    // file. The last one drops a single byte, so even the smallest loss at the end must be
    // noticed.
    for (std::size_t length : {std::size_t{0}, std::size_t{10}, sizeof(Elf64_Ehdr) - 1, sizeof(Elf64_Ehdr),
                               whole.size() / 2, whole.size() - 1}) {
        SCOPED_TRACE(length);
        WriteAll(path, std::vector<char>(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(length)));
        DWORD error = 0;
        EXPECT_TRUE(Block(apptest::Widen(path.c_str()), error).empty());
        EXPECT_EQ(error, ERROR_BAD_FORMAT);
    }
    std::remove(path.c_str());
}

TEST_F(VersionApi, NoteSegmentWithoutSectionTable) {
    std::vector<char> bytes = ReadAll(ZR_TEST_MODULE_A);
    ASSERT_GE(bytes.size(), sizeof(Elf64_Ehdr));
    Elf64_Ehdr header;
    std::memcpy(&header, bytes.data(), sizeof header);
    // With no section table named in the header, the note can be found only through the program
    // headers. The rest of the file is unchanged, so the version must still read as 3.5.
    header.e_shoff = 0;
    header.e_shnum = 0;
    header.e_shstrndx = 0;
    std::memcpy(bytes.data(), &header, sizeof header);
    const std::string path = TempPath("no_sections.so");
    WriteAll(path, bytes);
    DWORD error = 0;
    std::vector<unsigned char> block = Block(apptest::Widen(path.c_str()), error);
    ASSERT_FALSE(block.empty()) << "error " << error;
    VS_FIXEDFILEINFO* info = nullptr;
    UINT length = 0;
    ASSERT_TRUE(m_query(block.data(), L"\\", reinterpret_cast<LPVOID*>(&info), &length));
    EXPECT_EQ(info->dwFileVersionMS, 0x00030005u);
    std::remove(path.c_str());
}

TEST_F(VersionApi, SmallBufferAndForeignBlocks) {
    const std::wstring path = apptest::Widen(ZR_TEST_MODULE_A);
    const DWORD size = m_size(path.c_str(), nullptr);
    ASSERT_GT(size, sizeof(VS_FIXEDFILEINFO));
    // Zero-filled, so that the query at the end looks at defined bytes after the refused call.
    std::vector<unsigned char> block(size, 0);
    SetLastError(0);
    // One byte less than the reported size is the tightest case that must be refused.
    EXPECT_FALSE(m_info(path.c_str(), 0, size - 1, block.data()));
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    LPVOID value = nullptr;
    UINT length = 0;
    EXPECT_FALSE(m_query(block.data(), L"\\", &value, &length)) << "a block never filled";
}

// Corrupts words of the headers and of the note region of a real module: every result must be
// a clean success or failure (run under the sanitizers, this catches reads out of bounds).
TEST_F(VersionApi, CorruptedModulesNeverReadOutOfBounds) {
    const std::vector<char> whole = ReadAll(ZR_TEST_MODULE_A);
    Elf64_Ehdr header;
    ASSERT_GE(whole.size(), sizeof header);
    std::memcpy(&header, whole.data(), sizeof header);
    std::vector<std::size_t> hot;  // offsets worth corrupting: ELF header, section table, notes
    // Steps of 2, because the ELF header has 16-bit fields.
    for (std::size_t i = 0; i < sizeof header; i += 2) hot.push_back(i);
    for (std::size_t i = header.e_shoff; i + 4 <= whole.size(); i += 4) hot.push_back(i);
    for (std::size_t i = 0; i + 64 <= whole.size(); ++i) {
        // Ten bytes take in the terminating zero after the nine letters. The offsets start 12
        // bytes earlier, at the note's header of three 4-byte words, and run to 40 bytes past the
        // start of the name.
        if (std::memcmp(&whole[i], "ZRVersion", 10) == 0) {
            for (std::size_t j = i - 12; j < i + 40; j += 4) hot.push_back(j);
        }
    }
    // Edge values for sizes and offsets: zero, small counts, the largest signed and unsigned
    // numbers, and the file size, which as an offset points just past the last byte.
    const std::uint32_t values[] = {0, 1, 4, 0x7FFFFFFF, 0xFFFFFFFF, static_cast<std::uint32_t>(whole.size())};
    // The fixed seed makes each run corrupt the same places with the same values, so a failing
    // round can be repeated.
    std::mt19937 random(12345);
    const std::string path = TempPath("corrupt.so");
    int succeeded = 0;
    for (int round = 0; round < 400; ++round) {
        std::vector<char> bytes = whole;
        // One, two or three words are changed in turn, on a fresh copy each round, so damage does
        // not add up.
        for (int k = 0; k < 1 + round % 3; ++k) {
            const std::size_t at = hot[random() % hot.size()];
            const std::uint32_t value = (random() % 2) ? values[random() % std::size(values)]
                                                       : static_cast<std::uint32_t>(random());
            // memcpy, because the offset need not be a multiple of 4; the minimum keeps the write
            // inside the vector.
            std::memcpy(&bytes[at], &value, std::min<std::size_t>(4, bytes.size() - at));
        }
        WriteAll(path, bytes);
        DWORD error = 0;
        std::vector<unsigned char> block = Block(apptest::Widen(path.c_str()), error);
        if (block.empty()) {
            EXPECT_TRUE(error == ERROR_BAD_FORMAT || error == ERROR_RESOURCE_TYPE_NOT_FOUND) << error;
        } else {
            ++succeeded;
            LPVOID value = nullptr;
            UINT length = 0;
            // A block that was handed out despite the damage must still answer the root query.
            EXPECT_TRUE(m_query(block.data(), L"\\", &value, &length));
        }
    }
    // If every round failed, the query on a damaged module's block would never have been
    // exercised.
    EXPECT_GT(succeeded, 0) << "some corruptions leave the note readable";
    std::remove(path.c_str());
}

}  // namespace
