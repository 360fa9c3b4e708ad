// X11's <X11/Xmd.h> defines BOOL and BYTE itself; both orders of inclusion compile, and BOOL
// stays X11's.
#include <X11/Xmd.h>
#include "ZRInternet.h"

static_assert(sizeof(BOOL) == 1, "BOOL is X11's CARD8");
static_assert(sizeof(BYTE) == 1, "one BYTE");
int X11First() { return WM_INTERNETHTTP_NOTIFY; }
