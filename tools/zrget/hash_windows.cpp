// Digests through CNG (bcrypt): an algorithm provider and a hash object per Hasher.
#include <windows.h>
#include <bcrypt.h>

#include <vector>

#include "hash.h"

namespace zrget {

struct Hasher::Impl {
    BCRYPT_ALG_HANDLE algorithm = nullptr;
    BCRYPT_HASH_HANDLE hash = nullptr;
    DWORD digestSize = 0;
    bool ok = false;
};

Hasher::Hasher(HashKind kind) : m_impl(std::make_unique<Impl>()) {
    Impl& d = *m_impl;
    const wchar_t* name = kind == HashKind::kSha1 ? BCRYPT_SHA1_ALGORITHM : BCRYPT_SHA256_ALGORITHM;
    // An early return leaves ok false; the destructor still closes whatever was opened, because
    // the handles start as null.
    if (!BCRYPT_SUCCESS(BCryptOpenAlgorithmProvider(&d.algorithm, name, nullptr, 0))) return;
    DWORD got = 0;
    if (!BCRYPT_SUCCESS(BCryptGetProperty(d.algorithm, BCRYPT_HASH_LENGTH, reinterpret_cast<PUCHAR>(&d.digestSize),
                                          sizeof d.digestSize, &got, 0)))
        return;
    // A null object buffer lets the provider allocate the hash object itself.
    d.ok = BCRYPT_SUCCESS(BCryptCreateHash(d.algorithm, &d.hash, nullptr, 0, nullptr, 0, 0));
}

Hasher::~Hasher() {
    // The hash object was created from the provider, so it is destroyed before the provider is
    // closed.
    if (m_impl->hash != nullptr) BCryptDestroyHash(m_impl->hash);
    if (m_impl->algorithm != nullptr) BCryptCloseAlgorithmProvider(m_impl->algorithm, 0);
}

bool Hasher::Ok() const { return m_impl->ok; }

bool Hasher::Update(const void* data, std::size_t size) {
    const auto* bytes = static_cast<const unsigned char*>(data);
    while (m_impl->ok && size > 0) {
        // CNG takes a 32-bit length, while size_t may be wider, so large input goes in pieces of
        // at most 1 GiB: 2.5 GiB makes pieces of 1, 1 and 0.5 GiB.
        const ULONG piece = size > 0x40000000u ? 0x40000000u : static_cast<ULONG>(size);
        m_impl->ok = BCRYPT_SUCCESS(BCryptHashData(m_impl->hash, const_cast<PUCHAR>(bytes), piece, 0));
        bytes += piece;
        size -= piece;
    }
    return m_impl->ok;
}

std::string Hasher::FinishHex() {
    if (!m_impl->ok) return {};
    // Cleared before finishing, so the hasher is used up whether or not that step succeeds.
    m_impl->ok = false;
    // The size came from the provider in the constructor, so the buffer fits either algorithm.
    std::vector<unsigned char> digest(m_impl->digestSize);
    if (!BCRYPT_SUCCESS(BCryptFinishHash(m_impl->hash, digest.data(), m_impl->digestSize, 0))) return {};
    return HexOf(digest.data(), digest.size());
}

}  // namespace zrget
