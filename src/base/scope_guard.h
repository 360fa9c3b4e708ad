// CScopeGuard: runs a roll-back at the end of its scope unless release() was called, which the
// success path does once what was obtained has been handed on.
#pragma once

#include <utility>

namespace zrbase {

template <class F>
class [[nodiscard]] CScopeGuard {
public:
    [[nodiscard]] explicit CScopeGuard(F rollBack) noexcept(noexcept(F(std::move(rollBack))))
        : m_rollBack(std::move(rollBack)) {}
    ~CScopeGuard() {
        if (m_bArmed) m_rollBack();
    }
    CScopeGuard(const CScopeGuard&) = delete;
    CScopeGuard& operator=(const CScopeGuard&) = delete;

    // The commit: the roll-back no longer runs.
    void release() noexcept { m_bArmed = false; }

private:
    F m_rollBack;
    bool m_bArmed = true;
};

}  // namespace zrbase
