// CUniqueOwner: the one move-only owner of a handle-like value, defined by its kind's traits:
//   using type = ...;                   the value held (a pointer, a handle, a descriptor)
//   static type Invalid() noexcept;     the value that owns nothing
//   static void Close(type) noexcept;   releases a value other than Invalid()
// The invalid value lives in the type, so a file handle (INVALID_HANDLE_VALUE) and an event
// (null) are told apart by the compiler, not at every call site. Platform-free: the kinds that
// need the platform's functions are named in helper/owners.h and beside the platform code.
#pragma once

#include <utility>

namespace zrbase {

template <class Traits>
class CUniqueOwner {
public:
    using type = typename Traits::type;

    CUniqueOwner() noexcept : m_value(Traits::Invalid()) {}
    explicit CUniqueOwner(type value) noexcept : m_value(value) {}
    CUniqueOwner(CUniqueOwner&& other) noexcept : m_value(other.release()) {}
    CUniqueOwner& operator=(CUniqueOwner&& other) noexcept {
        if (this != &other) reset(other.release());
        return *this;
    }
    ~CUniqueOwner() { reset(); }
    CUniqueOwner(const CUniqueOwner&) = delete;
    CUniqueOwner& operator=(const CUniqueOwner&) = delete;

    type get() const noexcept { return m_value; }
    explicit operator bool() const noexcept { return m_value != Traits::Invalid(); }

    // Hands the value on; this owner then holds nothing.
    type release() noexcept { return std::exchange(m_value, Traits::Invalid()); }
    // Takes `value` and closes what was held before (after the swap, so a close that looks at
    // this owner never sees a closed value).
    void reset(type value = Traits::Invalid()) noexcept {
        type old = std::exchange(m_value, value);
        if (old != Traits::Invalid()) Traits::Close(old);
    }
    // For a call that returns a new value through an out-parameter: closes what is held first.
    type* put() noexcept {
        reset();
        return &m_value;
    }

private:
    type m_value;
};

// Traits of a kind whose invalid value is a constant (null, -1); Closer is a function object
// type that releases one value.
template <class T, class Closer, T InvalidValue = T{}>
struct CValueTraits {
    using type = T;
    static constexpr T Invalid() noexcept { return InvalidValue; }
    static void Close(T value) noexcept { Closer{}(value); }
};

// The common flavour: invalid at null.
template <class T, class Closer>
using CUniqueNull = CUniqueOwner<CValueTraits<T, Closer>>;

}  // namespace zrbase
