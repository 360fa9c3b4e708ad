// The trace of requests' states: every state change of a request passes through one function
// (Request::Enter), which hands it to this hook when one is set: what a developer reads first
// when a transfer goes wrong. The hook runs on the thread that made the change, under the
// request's lock: it must return quickly and call nothing of the client. Off by default.
#pragma once

#include "posix/win32/win32_types.h"

namespace zrinet {

// `request` names the request (its address); `from` and `to` are state names ("BODY").
using TransitionHook = void (*)(const void* request, const char* from, const char* to);

// Sets the hook (null: none). Any thread.
ZRPLATFORM_API void SetTransitionHook(TransitionHook hook);

}  // namespace zrinet
