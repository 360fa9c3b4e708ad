// CCountedPtr / CCountedArray: shared owners with a separately allocated 32-bit count.
//
// The count is a plain integer without atomic operations: every copy and release of one object
// happens under one lock (the host's m_lock) or on one thread. An empty holder has no count.
#pragma once

#include <cstdint>

namespace zrbase {

template <class T, bool IsArray>
class CCountedHolder {
public:
    CCountedHolder() : m_p(nullptr), m_pCount(nullptr) {}
    // Takes ownership of p; if the count cannot be allocated, p is deleted before the
    // allocation failure passes on, so nothing leaks.
    explicit CCountedHolder(T* p) : m_p(nullptr), m_pCount(nullptr) {
        if (p == nullptr) return;
        try {
            m_pCount = new std::uint32_t(1);
        } catch (...) {
            Destroy(p);
            throw;
        }
        m_p = p;
    }
    CCountedHolder(const CCountedHolder& other) : m_p(other.m_p), m_pCount(other.m_pCount) {
        if (m_p != nullptr) ++*m_pCount;
    }
    CCountedHolder& operator=(const CCountedHolder& other) {
        if (this != &other) {
            CCountedHolder copy(other);
            Release();
            m_p = copy.m_p;
            m_pCount = copy.m_pCount;
            copy.m_p = nullptr;
            copy.m_pCount = nullptr;
        }
        return *this;
    }
    ~CCountedHolder() { Release(); }

    // Drops this holder's share; the last one deletes the object and the count.
    void Release() noexcept {
        if (m_p != nullptr && m_pCount != nullptr) {
            if (--*m_pCount == 0) {
                Destroy(m_p);
                delete m_pCount;
            }
        }
        m_p = nullptr;
        m_pCount = nullptr;
    }

    T* Get() const { return m_p; }
    T* operator->() const { return m_p; }
    T& operator*() const { return *m_p; }
    explicit operator bool() const { return m_p != nullptr; }
    std::uint32_t UseCount() const { return m_pCount != nullptr ? *m_pCount : 0; }

private:
    static void Destroy(T* p) noexcept {
        if constexpr (IsArray) {
            delete[] p;
        } else {
            delete p;
        }
    }

    T* m_p;
    std::uint32_t* m_pCount;
};

template <class T>
using CCountedPtr = CCountedHolder<T, false>;

template <class T>
class CCountedArray : public CCountedHolder<T, true> {
public:
    using CCountedHolder<T, true>::CCountedHolder;
    T& operator[](std::size_t i) const { return this->Get()[i]; }
};

}  // namespace zrbase
