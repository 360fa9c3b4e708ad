// X11's <X11/Xmd.h> after the public header (see header_x11_first.cpp).
#include "ZRInternet.h"
#include <X11/Xmd.h>

static_assert(sizeof(BOOL) == 1, "BOOL is X11's CARD8");
int X11Last() { return WM_INTERNETHTTP_NOTIFY; }
