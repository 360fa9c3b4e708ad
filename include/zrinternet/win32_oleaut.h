// The OLE Automation string subset for the POSIX build (oleaut32's BSTR calls), implemented in
// libzrplatform (oleaut_bstr.cpp) so that the library and its application share one allocator.
//
// Layout as on Windows: a 32-bit byte count, then the characters, then a terminating zero
// character; a BSTR points at the first character. wchar_t is 4 bytes here, so the byte count
// is four times the character count.
#ifndef ZRINTERNET_WIN32_OLEAUT_H
#define ZRINTERNET_WIN32_OLEAUT_H

#include "win32_types.h"

extern "C" {

// A copy of a zero-terminated string; null for a null argument or when memory runs out.
ZRPLATFORM_API BSTR WINAPI SysAllocString(const OLECHAR* psz);
// `ui` characters copied from `strIn` (left uninitialised, but terminated, when strIn is null).
ZRPLATFORM_API BSTR WINAPI SysAllocStringLen(const OLECHAR* strIn, UINT ui);
// The character count from the prefix (0 for null), not the position of the first zero.
ZRPLATFORM_API UINT WINAPI SysStringLen(BSTR pbstr);
ZRPLATFORM_API UINT WINAPI SysStringByteLen(BSTR bstr);
// Null is accepted and does nothing.
ZRPLATFORM_API void WINAPI SysFreeString(BSTR bstrString);

}  // extern "C"

#endif  // ZRINTERNET_WIN32_OLEAUT_H
