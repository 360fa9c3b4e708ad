// Times at which the I/O thread must look at a request (receive time-out, end of a drain), in a
// heap: a pass touches only the requests whose time has come. Entries are checked lazily: an
// entry that has come up asks its owner, which may have moved its time on (bytes arrived) and
// queues itself again. An owner's entry is current only while it matches the time the owner
// last queued (`Slot`); superseded entries are dropped when they come up. I/O thread only.
#pragma once

#include <chrono>
#include <memory>
#include <queue>
#include <vector>

namespace zrinet {

template <typename Owner>
class DeadlineQueue {
public:
    using Clock = std::chrono::steady_clock;

    // What an owner keeps of its queued time.
    struct Slot {
        bool queued = false;
        Clock::time_point at;
    };

    // Queues `at` for the owner unless an earlier time of its is already queued.
    void Arm(const std::shared_ptr<Owner>& owner, Slot& slot, Clock::time_point at) {
        if (slot.queued && slot.at <= at) return;
        slot.queued = true;
        slot.at = at;
        m_heap.push(Entry{at, owner});
    }

    // The earliest queued time, or `otherwise` when none is queued.
    Clock::time_point Next(Clock::time_point otherwise) const {
        return m_heap.empty() || otherwise < m_heap.top().at ? otherwise : m_heap.top().at;
    }

    // Hands each entry whose time has come (by `now`) to `visit(owner, at)`, earliest first; the
    // owner calls Claim with its slot to learn whether the entry is still its current one.
    template <typename Visit>
    void RunDue(Clock::time_point now, Visit visit) {
        while (!m_heap.empty() && m_heap.top().at <= now) {
            Entry entry = m_heap.top();
            m_heap.pop();
            if (std::shared_ptr<Owner> owner = entry.owner.lock()) visit(owner, entry.at);
        }
    }

    // Whether the entry for `at` is the owner's current one; if so the slot is cleared, so that
    // the owner may arm it again.
    static bool Claim(Slot& slot, Clock::time_point at) {
        if (!slot.queued || slot.at != at) return false;  // superseded by an earlier time
        slot.queued = false;
        return true;
    }

    std::size_t Size() const { return m_heap.size(); }

private:
    struct Entry {
        Clock::time_point at;
        std::weak_ptr<Owner> owner;
        bool operator>(const Entry& other) const { return at > other.at; }
    };
    std::priority_queue<Entry, std::vector<Entry>, std::greater<Entry>> m_heap;
};

}  // namespace zrinet
