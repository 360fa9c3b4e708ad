// Closes a kernel handle when it goes out of scope: the library's own owner, so the tests that
// use it also build for Windows.
#pragma once

#include "helper/owners.h"

namespace zrtest {

using KernelHandle = ZRHelper::CUniqueHandle;

}  // namespace zrtest
