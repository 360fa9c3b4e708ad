// Posting and retrieving messages. The owner thread waits on its queue's condition variable;
// every post and PostQuitMessage notifies it.
#include "user_registry.h"
#include "posix/kernel/kernel_errors.h"
#include "posix/win32/win32_kernel.h"

using namespace zrposix::user;

namespace {

// Moves messages from any posting thread to the thread that owns a queue. Posting finds the target
// queue through a window, a thread id or the calling thread, and Enqueue appends under the queue's
// mutex and wakes waiters. Retrieval works on the caller's own queue: QueueForRetrieval checks the
// filter window, then Take picks the first match, with PeekMessageW returning at once and
// GetMessageW blocking until there is one. A quit request is a flag in the queue, turned into a
// WM_QUIT message when it is retrieved.
const HWND kThreadMessagesOnly = reinterpret_cast<HWND>(static_cast<LONG_PTR>(-1));

// A null hwnd accepts messages for any window as well as thread messages; kThreadMessagesOnly
// accepts just those without a window.
struct Filter {
    HWND hwnd;
    UINT min;
    UINT max;

    bool Matches(const MSG& msg) const {
        if (hwnd == kThreadMessagesOnly) {
            if (msg.hwnd != nullptr) return false;
        } else if (hwnd != nullptr && msg.hwnd != hwnd) {
            return false;
        }
        // A range of 0 to 0 means no range limit. With 0x400 to 0x4FF, message 0x4FF passes and
        // 0x500 does not, while WM_QUIT gets through any range once the window test above has
        // passed.
        if (msg.message == WM_QUIT || (min == 0 && max == 0)) return true;
        return msg.message >= min && msg.message <= max;
    }
};

// The caller must keep the queue and window alive for the call. `failure` is the error to report
// when the target is gone, which differs between window and thread messages.
BOOL Enqueue(MessageQueue& queue, const Window* window, HWND hwnd, UINT message, WPARAM wParam,
             LPARAM lParam, DWORD failure) {
    try {
        std::lock_guard<std::mutex> guard(queue.mutex);
        // Both flags are set under this mutex. A window may be destroyed after the caller's
        // lookup, and testing here keeps a late message from entering the queue after the window's
        // messages were dropped.
        if (queue.closed || (window != nullptr && window->destroyed)) {
            SetLastError(failure);
            return FALSE;
        }
        queue.messages.push_back(MSG{hwnd, message, wParam, lParam, GetTickCount(), POINT{0, 0}});
    } catch (const std::bad_alloc&) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return FALSE;
    }
    // Notifying after the mutex is released lets the woken thread take it at once.
    queue.posted.notify_all();
    return TRUE;
}

// Under queue.mutex. A quit request comes after every matching posted message.
bool Take(MessageQueue& queue, const Filter& filter, bool remove, MSG& out) {
    // Messages that do not match stay in place and keep their order for a later call with another
    // filter.
    for (auto it = queue.messages.begin(); it != queue.messages.end(); ++it) {
        if (!filter.Matches(*it)) continue;
        out = *it;
        if (remove) queue.messages.erase(it);
        return true;
    }
    if (!queue.quitPending) return false;
    // The quit message ignores the filter and carries the time of retrieval. Without `remove` the
    // flag stays set, so the next call sees the quit again.
    out = MSG{nullptr, WM_QUIT, static_cast<WPARAM>(queue.quitCode), 0, GetTickCount(), POINT{0, 0}};
    if (remove) queue.quitPending = false;
    return true;
}

// The calling thread's queue, after checking that a filter window is one of its own.
std::shared_ptr<MessageQueue> QueueForRetrieval(HWND filter) {
    // This creates the queue if needed, so a thread that has merely peeked can be reached by
    // PostThreadMessageW afterwards.
    auto queue = CurrentQueue();
    if (!queue) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    if (filter != nullptr && filter != kThreadMessagesOnly) {
        auto window = WindowTable().Lookup(filter);
        // A window shares its creating thread's queue, so comparing queue pointers tests
        // ownership.
        if (!window || window->queue != queue) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return nullptr;
        }
    }
    return queue;
}

}  // namespace

extern "C" {

ZRPLATFORM_API BOOL WINAPI PostMessageW(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam) {
    return zrposix::NoThrow(FALSE, [&]() -> BOOL {
        if (hWnd == nullptr) {  // a thread message to the calling thread, as on Windows
            auto queue = CurrentQueue();
            if (!queue) {
                SetLastError(ERROR_NOT_ENOUGH_MEMORY);
                return FALSE;
            }
            return Enqueue(*queue, nullptr, nullptr, Msg, wParam, lParam, ERROR_INVALID_THREAD_ID);
        }
        auto window = WindowTable().Lookup(hWnd);
        if (!window) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return FALSE;
        }
        return Enqueue(*window->queue, window.get(), hWnd, Msg, wParam, lParam, ERROR_INVALID_WINDOW_HANDLE);
    });
}

ZRPLATFORM_API BOOL WINAPI PostThreadMessageW(DWORD idThread, UINT Msg, WPARAM wParam, LPARAM lParam) {
    return zrposix::NoThrow(FALSE, [&]() -> BOOL {
        // Unlike a post to the calling thread, this does not create a queue: the target must
        // already have one.
        auto queue = QueueOfThread(idThread);
        if (!queue) {
            SetLastError(ERROR_INVALID_THREAD_ID);
            return FALSE;
        }
        return Enqueue(*queue, nullptr, nullptr, Msg, wParam, lParam, ERROR_INVALID_THREAD_ID);
    });
}

ZRPLATFORM_API void WINAPI PostQuitMessage(int nExitCode) {
    zrposix::NoThrow([&] {
        auto queue = CurrentQueue();
        if (!queue) return;
        {
            std::lock_guard<std::mutex> guard(queue->mutex);
            // Repeated calls before retrieval collapse into one WM_QUIT carrying the last exit
            // code.
            queue->quitPending = true;
            queue->quitCode = nExitCode;
        }
        queue->posted.notify_all();
    });
}

ZRPLATFORM_API BOOL WINAPI PeekMessageW(LPMSG lpMsg, HWND hWnd, UINT wMsgFilterMin, UINT wMsgFilterMax,
                                        UINT wRemoveMsg) {
    return zrposix::NoThrow(FALSE, [&]() -> BOOL {
        if (lpMsg == nullptr) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return FALSE;
        }
        auto queue = QueueForRetrieval(hWnd);
        if (!queue) return FALSE;
        std::lock_guard<std::mutex> guard(queue->mutex);
        // Without PM_REMOVE the message is copied out and left queued, so peeking again with the
        // same filter can return it again.
        return Take(*queue, Filter{hWnd, wMsgFilterMin, wMsgFilterMax}, (wRemoveMsg & PM_REMOVE) != 0, *lpMsg)
                   ? TRUE
                   : FALSE;
    });
}

ZRPLATFORM_API BOOL WINAPI GetMessageW(LPMSG lpMsg, HWND hWnd, UINT wMsgFilterMin, UINT wMsgFilterMax) {
    // The three results are -1 for an error, 0 for WM_QUIT and TRUE for any other message, so a
    // loop that tests just for nonzero would treat an error as a message.
    return zrposix::NoThrow(BOOL(-1), [&]() -> BOOL {
        if (lpMsg == nullptr) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return -1;
        }
        auto queue = QueueForRetrieval(hWnd);
        if (!queue) return -1;
        // A filter window cannot disappear meanwhile: only this thread, blocked here, may destroy it.
        const Filter filter{hWnd, wMsgFilterMin, wMsgFilterMax};
        std::unique_lock<std::mutex> lock(queue->mutex);
        // Take is the wait condition itself: it runs under the lock, before the first sleep and
        // after each wake-up, and has already removed the message when it returns true. A wake-up
        // for a message outside the filter goes back to sleep.
        queue->posted.wait(lock, [&] { return Take(*queue, filter, true, *lpMsg); });
        return lpMsg->message == WM_QUIT ? 0 : TRUE;
    });
}

}  // extern "C"
