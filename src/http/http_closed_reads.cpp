// Read blocks of requests that were closed while a read was pending. The internet client may
// complete such a read after InternetCloseHandle has returned, into the block it was given, so
// the block stays here until the request's INTERNET_STATUS_HANDLE_CLOSING, its last notification.
#include "helper/crit_sec_lock.h"
#include "http/internet_http.h"

namespace {

struct CClosedReads {
    CCriticalSection lock;
    CClosedReadSlot reads;  // guarded by lock
};

// Made at load; see CCallbackStatic for its end (a read kept here may still be written into
// while the process exits).
CCallbackStatic<CClosedReads> g_closedReads;

CClosedReads& ClosedReads() { return g_closedReads.Get(); }

}  // namespace

void KeepReadBlockUntilClosed(HINTERNET request, const std::shared_ptr<CReadBlock>& block, CClosedReadSlot& slot) {
    if (slot.empty()) slot.emplace_back();
    slot.front().request = request;
    slot.front().block = block;
    CClosedReads& closed = ClosedReads();
    CCritSecLock lock(&closed.lock);
    closed.reads.splice(closed.reads.end(), slot, slot.begin());
}

void ReleaseReadBlockOf(HINTERNET request) {
    CClosedReadSlot released;  // destroyed after the lock is left
    CClosedReads& closed = ClosedReads();
    CCritSecLock lock(&closed.lock);
    for (auto it = closed.reads.begin(); it != closed.reads.end(); ++it) {
        if (it->request == request) {
            released.splice(released.end(), closed.reads, it);
            return;
        }
    }
}
