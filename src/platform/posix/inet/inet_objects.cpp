/*
 * Admits status callbacks and counts them while they run, and closes handles so that a close can
 * wait for callbacks running on other threads. Deliver and DeliverClosing raise a count for the
 * gate and one for the object under the gate's mutex, then call the application with the mutex
 * released. Set and CloseObject shut the admission first and then wait on those counts, leaving
 * out the deliveries of their own thread, which cannot finish while it waits.
 */
#include "inet_objects.h"

#include <algorithm>
#include <utility>

#include "posix/kernel/immortal.h"

namespace zrinet {

namespace {

struct Delivery {
    const CallbackGate* gate;
    const InetObject* object;
};

// The deliveries running on this thread, innermost last (a callback may deliver again, e.g. by
// opening a request from inside a callback).
thread_local std::vector<Delivery> t_deliveries;

}  // namespace

int CallbackGate::OwnDeliveries(const InetObject* object) const {
    return static_cast<int>(std::count_if(t_deliveries.begin(), t_deliveries.end(), [&](const Delivery& d) {
        return d.gate == this && (object == nullptr || d.object == object);
    }));
}

INTERNET_STATUS_CALLBACK CallbackGate::Set(INTERNET_STATUS_CALLBACK callback) {
    std::unique_lock<std::mutex> lock(m_mutex);
    INTERNET_STATUS_CALLBACK previous = m_callback;
    m_callback = callback;
    if (callback == nullptr) {
        // If three deliveries are in flight and one is this thread's, the wait ends once the count
        // is down to 1. Waiting for 0 from inside a callback would never end.
        int own = OwnDeliveries(nullptr);
        m_idle.wait(lock, [&] { return m_inflight <= own; });
    }
    return previous;
}

void CallbackGate::Deliver(InetObject& object, DWORD status, LPVOID info, DWORD infoLength) {
    INTERNET_STATUS_CALLBACK callback;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // The test and the increments share one lock hold: a delivery is either counted before
        // CloseObject looks, or finds m_closed set and is dropped.
        if (object.m_closed || m_callback == nullptr) return;
        callback = m_callback;
        ++m_inflight;
        ++object.m_inflight;
    }
    Call(callback, object, status, info, infoLength);
}

void CallbackGate::DeliverClosing(InetObject& object) {
    INTERNET_STATUS_CALLBACK callback;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // m_closed is not tested here, since CloseObject has already set it.
        if (m_callback == nullptr) return;
        callback = m_callback;
        ++m_inflight;
        ++object.m_inflight;
    }
    HINTERNET handle = object.handle;
    Call(callback, object, INTERNET_STATUS_HANDLE_CLOSING, &handle, sizeof(handle));
}

// Runs one admitted delivery; the admission counts are dropped when the callback returns.
void CallbackGate::Call(INTERNET_STATUS_CALLBACK callback, InetObject& object, DWORD status, LPVOID info,
                        DWORD infoLength) {
    t_deliveries.push_back({this, &object});
    // A destructor drops the counts, so they also fall if the callback throws. Waiters for the
    // gate's count and for an object's count share m_idle, hence notify_all.
    struct Leave {
        CallbackGate& gate;
        InetObject& object;
        ~Leave() {
            t_deliveries.pop_back();
            {
                std::lock_guard<std::mutex> lock(gate.m_mutex);
                --gate.m_inflight;
                --object.m_inflight;
            }
            gate.m_idle.notify_all();
        }
    } leave{*this, object};
    callback(object.handle, object.context, status, info, infoLength);
}

void CallbackGate::CloseObject(InetObject& object) {
    std::unique_lock<std::mutex> lock(m_mutex);
    object.m_closed = true;
    int own = OwnDeliveries(&object);
    m_idle.wait(lock, [&] { return object.m_inflight <= own; });
}

void InetObject::AddChild(HINTERNET child) {
    std::lock_guard<std::mutex> lock(m_childMutex);
    m_children.push_back(child);
}

void InetObject::RemoveChild(HINTERNET child) {
    std::lock_guard<std::mutex> lock(m_childMutex);
    // A child that is not listed is no error: a closing parent has already emptied its list.
    m_children.erase(std::remove(m_children.begin(), m_children.end(), child), m_children.end());
}

std::vector<HINTERNET> InetObject::TakeChildren() {
    std::lock_guard<std::mutex> lock(m_childMutex);
    // The list is emptied under the lock but walked by the caller without it, because each closing
    // child locks the same mutex in RemoveChild.
    return std::exchange(m_children, {});
}

zrposix::HandleTable<InetObject>& Handles() {
    // Never destroyed: the I/O thread and late closes may still use it while statics are torn down.
    static zrposix::Immortal<zrposix::HandleTable<InetObject>> table(zrposix::kInternetHandleTag);
    return table.Get();
}

std::shared_ptr<InetObject> LookupHandle(HINTERNET handle, DWORD type) {
    std::shared_ptr<InetObject> object = Handles().Lookup(handle);
    if (object && type != 0 && object->type != type) return nullptr;
    return object;
}

HINTERNET InsertHandle(const std::shared_ptr<InetObject>& object) {
    // The handle is recorded before it is published: Insert makes it reachable at once.
    void* handle = Handles().Insert(object);
    if (handle != nullptr) object->handle = handle;
    return handle;
}

bool CloseInternetHandle(HINTERNET handle) {
    std::shared_ptr<InetObject> object = Handles().Remove(handle);
    if (!object) return false;
    // Children close first, so their closing notifications precede the parent's.
    for (HINTERNET child : object->TakeChildren()) CloseInternetHandle(child);
    if (std::shared_ptr<InetObject> parent = object->parent.lock()) parent->RemoveChild(handle);
    object->OnClose();
    object->gate->CloseObject(*object);
    object->gate->DeliverClosing(*object);
    return true;
}

}  // namespace zrinet
