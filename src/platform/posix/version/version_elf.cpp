// The version note reader. Every offset and size read from the file is checked against the
// file's length before use, in 64-bit arithmetic, so a truncated or forged file is refused
// (ERROR_BAD_FORMAT) and never read out of bounds. Both ELF classes are understood; the byte
// order must be this machine's, as it is for any module that could be loaded here.
#include "version_elf.h"

#include <elf.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <bit>
#include <cerrno>
#include <cstring>
#include <vector>

#include "posix/kernel/descriptor.h"
#include "posix/kernel/kernel_errors.h"
#include "version_note.h"

namespace zrposix {
namespace {

// A note section larger than this is not ours and is skipped unread.
constexpr std::uint64_t kMaxNoteSection = 1u << 20;
constexpr std::uint64_t kMaxSections = 1u << 16;

// One module file opened for reading; closed with the object.
class ElfFile {
public:
    DWORD Open(const std::string& path) {
        m_fd.reset(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
        if (!m_fd) return FailWithErrno(errno, ErrnoOp::kGeneric, &path);
        struct stat info;
        if (::fstat(m_fd.get(), &info) != 0) return FailWithErrno(errno);
        if (S_ISDIR(info.st_mode)) return ERROR_ACCESS_DENIED;
        if (!S_ISREG(info.st_mode)) return ERROR_BAD_FORMAT;
        m_size = static_cast<std::uint64_t>(info.st_size);
        return ERROR_SUCCESS;
    }

    bool Contains(std::uint64_t offset, std::uint64_t length) const {
        return offset <= m_size && length <= m_size - offset;
    }

    // All `length` bytes at `offset`, or false.
    bool Read(std::uint64_t offset, std::uint64_t length, void* into) const {
        if (!Contains(offset, length)) return false;
        auto* out = static_cast<unsigned char*>(into);
        while (length > 0) {
            const ssize_t got = ::pread(m_fd.get(), out, length, static_cast<off_t>(offset));
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) return false;
            out += got;
            offset += static_cast<std::uint64_t>(got);
            length -= static_cast<std::uint64_t>(got);
        }
        return true;
    }

private:
    UniqueDescriptor m_fd;
    std::uint64_t m_size = 0;
};

std::uint32_t Word(const unsigned char* at) {
    std::uint32_t value;
    std::memcpy(&value, at, sizeof value);
    return value;
}

std::uint64_t AlignUp(std::uint64_t value, std::uint64_t align) {
    return (value + align - 1) & ~(align - 1);
}

enum class NoteScan { kNotFound, kFound, kMalformed };

NoteScan ParsePayload(const unsigned char* desc, std::uint64_t size, ModuleVersion& version) {
    if (size < kVersionPayloadHeader || Word(desc) != kVersionNoteFormat) return NoteScan::kMalformed;
    for (int i = 0; i < 4; ++i) std::memcpy(&version.fields[i], desc + 4 + 2 * i, 2);
    const std::uint32_t textBytes = Word(desc + 12);
    if (textBytes > size - kVersionPayloadHeader) return NoteScan::kMalformed;
    version.description.assign(reinterpret_cast<const char*>(desc + kVersionPayloadHeader), textBytes);
    return NoteScan::kFound;
}

// Walks the notes of one note section or segment. A list that runs past its end is not a note
// list we understand; it is left alone unless our note was already recognised in it.
NoteScan ScanNotes(const std::vector<unsigned char>& bytes, std::uint64_t align, ModuleVersion& version) {
    const std::uint64_t size = bytes.size();
    constexpr std::uint64_t kOwnerSize = sizeof(kVersionNoteOwner);
    std::uint64_t pos = 0;
    while (size - pos >= 12) {
        const std::uint64_t nameSize = Word(&bytes[pos]);
        const std::uint64_t descSize = Word(&bytes[pos + 4]);
        const std::uint32_t type = Word(&bytes[pos + 8]);
        const std::uint64_t nameAt = pos + 12;
        const std::uint64_t descAt = nameAt + AlignUp(nameSize, align);
        if (descAt > size || descSize > size - descAt) return NoteScan::kNotFound;
        if (type == kVersionNoteType && nameSize == kOwnerSize &&
            std::memcmp(&bytes[nameAt], kVersionNoteOwner, kOwnerSize) == 0) {
            return ParsePayload(bytes.data() + descAt, descSize, version);
        }
        pos = descAt + AlignUp(descSize, align);
        if (pos > size) return NoteScan::kNotFound;
    }
    return NoteScan::kNotFound;
}

NoteScan ScanRange(const ElfFile& file, std::uint64_t offset, std::uint64_t size, std::uint64_t align,
                   ModuleVersion& version) {
    if (size > kMaxNoteSection) return NoteScan::kNotFound;
    if (!file.Contains(offset, size)) return NoteScan::kMalformed;
    std::vector<unsigned char> bytes(size);
    if (!file.Read(offset, size, bytes.data())) return NoteScan::kMalformed;
    return ScanNotes(bytes, align == 8 ? 8 : 4, version);
}

DWORD Result(NoteScan scan) {
    switch (scan) {
    case NoteScan::kFound: return ERROR_SUCCESS;
    case NoteScan::kMalformed: return ERROR_BAD_FORMAT;
    case NoteScan::kNotFound: break;
    }
    return ERROR_RESOURCE_TYPE_NOT_FOUND;
}

template <class Ehdr, class Shdr>
DWORD ScanSections(const ElfFile& file, const Ehdr& header, ModuleVersion& version) {
    std::uint64_t count = header.e_shnum;
    if (header.e_shentsize != sizeof(Shdr)) return ERROR_BAD_FORMAT;
    if (count == 0) {  // extended numbering: the count is in the first header's sh_size
        Shdr first;
        if (!file.Read(header.e_shoff, sizeof first, &first)) return ERROR_BAD_FORMAT;
        count = first.sh_size;
    }
    if (count > kMaxSections || !file.Contains(header.e_shoff, count * sizeof(Shdr))) return ERROR_BAD_FORMAT;
    std::vector<Shdr> sections(count);
    if (!file.Read(header.e_shoff, count * sizeof(Shdr), sections.data())) return ERROR_BAD_FORMAT;
    for (const Shdr& section : sections) {
        if (section.sh_type != SHT_NOTE) continue;
        const NoteScan scan = ScanRange(file, section.sh_offset, section.sh_size, section.sh_addralign, version);
        if (scan != NoteScan::kNotFound) return Result(scan);
    }
    return ERROR_RESOURCE_TYPE_NOT_FOUND;
}

template <class Ehdr, class Phdr>
DWORD ScanSegments(const ElfFile& file, const Ehdr& header, ModuleVersion& version) {
    const std::uint64_t count = header.e_phnum;
    if (count == 0) return ERROR_RESOURCE_TYPE_NOT_FOUND;
    if (header.e_phentsize != sizeof(Phdr) || !file.Contains(header.e_phoff, count * sizeof(Phdr))) {
        return ERROR_BAD_FORMAT;
    }
    std::vector<Phdr> segments(count);
    if (!file.Read(header.e_phoff, count * sizeof(Phdr), segments.data())) return ERROR_BAD_FORMAT;
    for (const Phdr& segment : segments) {
        if (segment.p_type != PT_NOTE) continue;
        const NoteScan scan = ScanRange(file, segment.p_offset, segment.p_filesz, segment.p_align, version);
        if (scan != NoteScan::kNotFound) return Result(scan);
    }
    return ERROR_RESOURCE_TYPE_NOT_FOUND;
}

// The section table names every note; a file stripped of it still has its note segments.
template <class Ehdr, class Shdr, class Phdr>
DWORD ScanElf(const ElfFile& file, ModuleVersion& version) {
    Ehdr header;
    if (!file.Read(0, sizeof header, &header) || header.e_ehsize < sizeof header) return ERROR_BAD_FORMAT;
    if (header.e_shoff != 0) return ScanSections<Ehdr, Shdr>(file, header, version);
    return ScanSegments<Ehdr, Phdr>(file, header, version);
}

}  // namespace

DWORD ReadModuleVersion(const std::string& utf8Path, ModuleVersion& version) {
    ElfFile file;
    if (const DWORD error = file.Open(utf8Path); error != ERROR_SUCCESS) return error;
    unsigned char ident[EI_NIDENT];
    if (!file.Read(0, sizeof ident, ident) || std::memcmp(ident, ELFMAG, SELFMAG) != 0 ||
        ident[EI_VERSION] != EV_CURRENT) {
        return ERROR_BAD_FORMAT;
    }
    const unsigned char nativeOrder = std::endian::native == std::endian::little ? ELFDATA2LSB : ELFDATA2MSB;
    if (ident[EI_DATA] != nativeOrder) return ERROR_BAD_FORMAT;
    try {
        if (ident[EI_CLASS] == ELFCLASS64) return ScanElf<Elf64_Ehdr, Elf64_Shdr, Elf64_Phdr>(file, version);
        if (ident[EI_CLASS] == ELFCLASS32) return ScanElf<Elf32_Ehdr, Elf32_Shdr, Elf32_Phdr>(file, version);
    } catch (const std::bad_alloc&) {
        return ERROR_NOT_ENOUGH_MEMORY;
    }
    return ERROR_BAD_FORMAT;
}

}  // namespace zrposix
