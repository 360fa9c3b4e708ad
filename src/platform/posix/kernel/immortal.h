// A process-lifetime object in static storage: made on first use without allocating (so that
// a call reaching it first cannot fail for want of memory) and never destroyed (threads that
// outlive main may still use it).
#pragma once

#include <new>
#include <utility>

namespace zrposix {

template <class T>
class Immortal {
public:
    template <class... Args>
    explicit Immortal(Args&&... args) {
        new (m_storage) T(std::forward<Args>(args)...);
    }
    Immortal(const Immortal&) = delete;
    Immortal& operator=(const Immortal&) = delete;

    T& Get() { return *std::launder(reinterpret_cast<T*>(m_storage)); }

private:
    alignas(T) unsigned char m_storage[sizeof(T)];
};

}  // namespace zrposix
