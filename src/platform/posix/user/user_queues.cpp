// Per-thread message queues and the registry that finds a thread's queue by its id.
#include <unordered_map>
#include <vector>

#include "user_registry.h"
#include "posix/kernel/kernel_threads.h"
#include "posix/win32/win32_kernel.h"

namespace zrposix::user {
namespace {

// Leaked on purpose: windows and queues are used from thread-exit and static destructors of
// other modules, so this state must outlive every static object.
struct Registry {
    HandleTable<Window> windows{kWindowHandleTag};
    std::mutex threadsMutex;  // leaf lock
    std::unordered_map<DWORD, std::weak_ptr<MessageQueue>> threads;
};

Registry& State() {
    static Registry* const state = new Registry;
    return *state;
}

// The calling thread's side: its queue and the windows it created (touched by this thread only).
struct ThreadWindows {
    std::shared_ptr<MessageQueue> queue;
    std::vector<HWND> windows;

    ~ThreadWindows() { Release(); }

    void Release() {
        if (!queue) return;
        for (HWND hwnd : windows) {
            if (auto window = State().windows.Lookup(hwnd)) DestroyWindowOf(hwnd, window);
        }
        {
            std::lock_guard<std::mutex> guard(queue->mutex);
            queue->closed = true;
            queue->messages.clear();
        }
        std::lock_guard<std::mutex> guard(State().threadsMutex);
        auto it = State().threads.find(queue->threadId);
        if (it != State().threads.end() && it->second.lock() == queue) State().threads.erase(it);
        queue.reset();
        windows.clear();
    }
};

thread_local ThreadWindows t_thread;

}  // namespace

void ReleaseCallingThreadWindows() {
    t_thread.Release();
}

namespace {
// A thread's windows end with it, before its end is seen by those who wait for it.
const bool kThreadEndHooked = (zrposix::SetThreadEndHook(&ReleaseCallingThreadWindows), true);
}  // namespace

HandleTable<Window>& WindowTable() {
    return State().windows;
}

std::shared_ptr<MessageQueue> CurrentQueue() {
    if (t_thread.queue) return t_thread.queue;
    try {
        auto queue = std::make_shared<MessageQueue>(GetCurrentThreadId());
        std::lock_guard<std::mutex> guard(State().threadsMutex);
        State().threads[queue->threadId] = queue;
        t_thread.queue = queue;
        return queue;
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

std::shared_ptr<MessageQueue> ExistingCurrentQueue() {
    return t_thread.queue;
}

std::shared_ptr<MessageQueue> QueueOfThread(DWORD threadId) {
    std::lock_guard<std::mutex> guard(State().threadsMutex);
    auto it = State().threads.find(threadId);
    return it == State().threads.end() ? nullptr : it->second.lock();
}

void AdoptWindow(HWND hwnd) {
    t_thread.windows.push_back(hwnd);
}

void ForgetWindow(HWND hwnd) {
    auto& windows = t_thread.windows;
    for (auto it = windows.begin(); it != windows.end(); ++it) {
        if (*it == hwnd) {
            windows.erase(it);
            return;
        }
    }
}

void DestroyWindowOf(HWND hwnd, const std::shared_ptr<Window>& window) {
    WindowTable().Remove(hwnd);
    std::lock_guard<std::mutex> guard(window->queue->mutex);
    window->destroyed = true;
    std::erase_if(window->queue->messages, [hwnd](const MSG& msg) { return msg.hwnd == hwnd; });
}

}  // namespace zrposix::user
