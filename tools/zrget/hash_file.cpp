/*
 * Reads a file in blocks through a Hasher and gives its digest as hexadecimal text.
 */
#include <fstream>
#include <vector>

#include "hash.h"

namespace zrget {

std::string HexOf(const unsigned char* bytes, std::size_t size) {
    static const char kDigits[] = "0123456789abcdef";
    std::string hex;
    for (std::size_t i = 0; i < size; ++i) {
        // High half first: the byte 0x3f becomes "3" and then "f".
        hex.push_back(kDigits[bytes[i] >> 4]);
        hex.push_back(kDigits[bytes[i] & 15]);
    }
    return hex;
}

const char* HashName(HashKind kind) { return kind == HashKind::kSha1 ? "SHA-1" : "SHA-256"; }

std::optional<std::string> HashFile(const std::filesystem::path& path, HashKind kind, std::string& error) {
    Hasher hasher(kind);
    if (!hasher.Ok()) {
        error = std::string("the system offers no ") + HashName(kind);
        return std::nullopt;
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = "cannot read the file to verify it";
        return std::nullopt;
    }
    std::vector<char> buffer(1 << 16);
    // The last, short read sets the end and fail flags but still delivers bytes, so gcount decides
    // what is hashed: 70000 bytes arrive as 65536 and 4464. An empty file skips Update and yields
    // the digest of no data.
    while (in) {
        in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        const auto got = static_cast<std::size_t>(in.gcount());
        if (got > 0 && !hasher.Update(buffer.data(), got)) {
            error = "hashing failed";
            return std::nullopt;
        }
    }
    // Reaching the end also stops the loop; bad() singles out a real read error, which would
    // otherwise pass off a partial digest as the file's.
    if (in.bad()) {
        error = "cannot read the file to verify it";
        return std::nullopt;
    }
    std::string hex = hasher.FinishHex();
    if (hex.empty()) {
        error = "hashing failed";
        return std::nullopt;
    }
    return hex;
}

}  // namespace zrget
