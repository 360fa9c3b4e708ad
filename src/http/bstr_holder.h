// CBstrHolder: owns one BSTR and frees it with SysFreeString; Detach hands it on.
#pragma once

#include <string>

#include "zr_platform.h"

class CBstrHolder {
public:
    // A failed allocation leaves the holder empty (a null BSTR).
    explicit CBstrHolder(const std::wstring& text) : m_bstr(SysAllocString(text.c_str())) {}
    ~CBstrHolder() {
        if (m_bstr != nullptr) SysFreeString(m_bstr);
    }
    CBstrHolder(const CBstrHolder&) = delete;
    CBstrHolder& operator=(const CBstrHolder&) = delete;

    BSTR Get() const { return m_bstr; }
    BSTR Detach() {
        BSTR bstr = m_bstr;
        m_bstr = nullptr;
        return bstr;
    }

private:
    BSTR m_bstr;
};
