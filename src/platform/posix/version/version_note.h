// The ELF note that carries a module's version: written into the module by the source that
// zr_add_version_data generates (cmake/version_note.cpp.in), read back by version_elf.cpp.
//
// Note header (namesz, descsz, type), the owner name "ZRVersion" padded to 4 bytes, then the
// payload: format, the four 16-bit version fields (major, minor, patch, build), the length of
// the file description in bytes, and the description in UTF-8 without terminator (the payload
// is padded to 4 bytes). Every field is in the module's own byte order.
#pragma once

#include <cstdint>

namespace zrposix {

inline constexpr char kVersionNoteOwner[] = "ZRVersion";
inline constexpr std::uint32_t kVersionNoteType = 0x5A520001u;
inline constexpr std::uint32_t kVersionNoteFormat = 1;

// Bytes of the payload before the description.
inline constexpr std::uint32_t kVersionPayloadHeader = 16;

}  // namespace zrposix
