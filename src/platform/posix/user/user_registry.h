// Message-only windows and message queues: the shared state behind user_*.cpp.
//
// Each thread that uses the window calls gets one MessageQueue, created on first use and closed
// when the thread ends (its windows are destroyed then). A Window is reached through its HWND,
// a handle of the window table (tag 0x44), and names the queue of its thread. Posting takes the
// queue's mutex and checks the window's `destroyed` flag under it; destroying a window unlinks
// its handle first, then sets the flag and drops its queued messages under the same mutex, so no
// message of a destroyed window is ever retrieved.
//
// Lock order: a queue mutex, then (briefly) the window table's or thread map's leaf mutex; never
// two queue mutexes at once; no application code (window procedures) runs under any lock.
#pragma once

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>

#include "posix/kernel/handle_table.h"
#include "posix/win32/win32_types.h"
#include "zrinternet/win32_user.h"

namespace zrposix::user {

constexpr unsigned kWindowHandleTag = 0x44;

struct MessageQueue {
    explicit MessageQueue(DWORD id) : threadId(id) {}

    const DWORD threadId;
    std::mutex mutex;
    std::condition_variable posted;
    std::deque<MSG> messages;  // guarded by mutex, in posting order
    bool quitPending = false;  // guarded by mutex: PostQuitMessage was called
    int quitCode = 0;          // guarded by mutex
    bool closed = false;       // guarded by mutex: the thread has ended
};

struct Window {
    Window(std::shared_ptr<MessageQueue> q, WNDPROC p) : queue(std::move(q)), proc(p) {}

    const std::shared_ptr<MessageQueue> queue;
    const WNDPROC proc;      // of the window's class at creation, may be null
    bool destroyed = false;  // guarded by queue->mutex
};

HandleTable<Window>& WindowTable();

// The calling thread's queue, created on first use; null only when memory runs out.
std::shared_ptr<MessageQueue> CurrentQueue();
// The calling thread's queue if it has one already.
std::shared_ptr<MessageQueue> ExistingCurrentQueue();
// The queue of a live thread that has one, else null.
std::shared_ptr<MessageQueue> QueueOfThread(DWORD threadId);

// Called on the creating thread: its windows are destroyed when it ends.
void AdoptWindow(HWND hwnd);
void ForgetWindow(HWND hwnd);

// Unlinks the window and discards its queued messages; the caller has checked ownership.
void DestroyWindowOf(HWND hwnd, const std::shared_ptr<Window>& window);

// Destroys the calling thread's windows and closes its queue. Runs when a thread ends, before
// its handle is signalled, so that a window never outlives the end its owner's waiters see.
void ReleaseCallingThreadWindows();

// The window procedure of a registered class (null when the name is not registered).
// A class name below 0x10000 is an atom; `found` tells whether that atom or name exists.
WNDPROC ClassProcedure(LPCWSTR className, bool& found);

}  // namespace zrposix::user
