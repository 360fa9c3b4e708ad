// Digests for --checksum, computed by the platform's own hash implementation (libcrypto on
// POSIX, CNG on Windows). One implementation file per platform (hash_posix.cpp,
// hash_windows.cpp); hash_file.cpp reads files through it.
#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "options.h"

namespace zrget {

class Hasher {
public:
    // Check Ok() before use: the platform may lack the algorithm.
    explicit Hasher(HashKind kind);
    ~Hasher();
    Hasher(const Hasher&) = delete;
    Hasher& operator=(const Hasher&) = delete;

    bool Ok() const;
    bool Update(const void* data, std::size_t size);
    // The digest in lower-case hexadecimal; empty on failure. Call once.
    std::string FinishHex();

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

// The digest of a whole file; nullopt (and error set) when it cannot be read or hashed.
std::optional<std::string> HashFile(const std::filesystem::path& path, HashKind kind, std::string& error);

// Bytes as lower-case hexadecimal.
std::string HexOf(const unsigned char* bytes, std::size_t size);

// "SHA-256" or "SHA-1".
const char* HashName(HashKind kind);

}  // namespace zrget
