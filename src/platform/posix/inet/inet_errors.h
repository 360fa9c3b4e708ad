// The one error currency of the internet client: WinINet error codes. libcurl results become one
// here, and every failing call reports through Fail/FailNull, which call SetLastError.
#pragma once

#include "posix/win32/win32_inet.h"

namespace zrinet {

// The WinINet error for a libcurl transfer result (CURLcode, as int to keep curl.h private).
DWORD ErrorFromCurl(int curlCode);

// SetLastError(error), then the failure value of the call.
BOOL Fail(DWORD error);
HINTERNET FailNull(DWORD error);

}  // namespace zrinet
