// Digests through libcrypto's EVP interface.
#include <openssl/evp.h>

#include "hash.h"

namespace zrget {

struct Hasher::Impl {
    EVP_MD_CTX* context = nullptr;
    bool ok = false;
};

Hasher::Hasher(HashKind kind) : m_impl(std::make_unique<Impl>()) {
    m_impl->context = EVP_MD_CTX_new();
    const EVP_MD* md = kind == HashKind::kSha1 ? EVP_sha1() : EVP_sha256();
    // ok becomes true only when the context exists and accepted the algorithm; the other methods
    // rely on it before touching the context.
    m_impl->ok = m_impl->context != nullptr && EVP_DigestInit_ex(m_impl->context, md, nullptr) == 1;
}

Hasher::~Hasher() { EVP_MD_CTX_free(m_impl->context); }

bool Hasher::Ok() const { return m_impl->ok; }

bool Hasher::Update(const void* data, std::size_t size) {
    // A failure sticks: once ok is false, later calls skip libcrypto and FinishHex returns an
    // empty string.
    m_impl->ok = m_impl->ok && EVP_DigestUpdate(m_impl->context, data, size) == 1;
    return m_impl->ok;
}

std::string Hasher::FinishHex() {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    if (!m_impl->ok || EVP_DigestFinal_ex(m_impl->context, digest, &size) != 1) return {};
    // A finalised context takes no more data, so further calls are made to fail.
    m_impl->ok = false;
    return HexOf(digest, size);
}

}  // namespace zrget
