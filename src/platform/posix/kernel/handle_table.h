// The POSIX handle table.
//
// Every kernel-style object (event, thread, file) and every internet handle is reached through a
// HANDLE that encodes a slot index and the slot's generation, never a raw pointer. Closing a
// handle bumps the generation, so a stale, closed or forged handle fails the lookup instead of
// touching freed memory. Objects are reference counted (std::shared_ptr): a lookup hands out a
// strong reference, so an object stays alive for a call in progress even if another thread closes
// its handle meanwhile.
//
// Encoding: bits 0..23 slot index + 1, bits 24..55 generation, bits 56..62 the table's tag (so a
// kernel handle is never mistaken for an internet handle). Null and INVALID_HANDLE_VALUE (all
// bits set) are never produced. The table's mutex is a leaf lock: nothing is called under it.
//
// Only Insert allocates: the free list always has room for every slot, so that Lookup and
// Remove (every use and every close of a handle) cannot fail for want of memory.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

namespace zrposix {

template <class T>
class HandleTable {
public:
    explicit HandleTable(unsigned tag) : m_tag(tag & 0x7F) {}
    HandleTable(const HandleTable&) = delete;
    HandleTable& operator=(const HandleTable&) = delete;

    // Returns null when the table is full (2^24 - 1 live objects) or memory runs out; the
    // table is then as it was.
    void* Insert(std::shared_ptr<T> object) noexcept {
        std::lock_guard<std::mutex> guard(m_mutex);
        std::uint32_t index;
        if (!m_free.empty()) {
            index = m_free.back();
            m_free.pop_back();
        } else {
            if (m_slots.size() >= kMaxSlots) return nullptr;
            index = static_cast<std::uint32_t>(m_slots.size());
            try {
                // The room for this slot's later Remove first.
                m_free.reserve(m_slots.size() + 1);
                m_slots.emplace_back();
            } catch (const std::bad_alloc&) {
                return nullptr;
            }
        }
        Slot& slot = m_slots[index];
        slot.object = std::move(object);
        return Encode(index, slot.generation);
    }

    // A strong reference to the object behind the handle, or null for a handle that is null,
    // closed, stale, of another table, or forged.
    std::shared_ptr<T> Lookup(const void* handle) const noexcept {
        std::uint32_t index, generation;
        if (!Decode(handle, index, generation)) return nullptr;
        std::lock_guard<std::mutex> guard(m_mutex);
        if (index >= m_slots.size()) return nullptr;
        const Slot& slot = m_slots[index];
        if (slot.generation != generation || !slot.object) return nullptr;
        return slot.object;
    }

    // Unlinks the handle and returns the object it held (null when the handle was not live).
    // The caller drops the reference outside any lock of its own.
    std::shared_ptr<T> Remove(const void* handle) noexcept {
        std::uint32_t index, generation;
        if (!Decode(handle, index, generation)) return nullptr;
        std::shared_ptr<T> object;
        std::lock_guard<std::mutex> guard(m_mutex);
        if (index >= m_slots.size()) return nullptr;
        Slot& slot = m_slots[index];
        if (slot.generation != generation || !slot.object) return nullptr;
        object.swap(slot.object);
        slot.generation = (slot.generation + 1) & kGenerationMask;
        m_free.push_back(index);  // within the capacity Insert reserved
        return object;
    }

private:
    static constexpr std::uint32_t kMaxSlots = (1u << 24) - 2;
    static constexpr std::uint32_t kGenerationMask = 0xFFFFFFFFu;

    struct Slot {
        std::shared_ptr<T> object;
        std::uint32_t generation = 1;
    };

    void* Encode(std::uint32_t index, std::uint32_t generation) const {
        std::uint64_t value = (static_cast<std::uint64_t>(m_tag) << 56) |
                              (static_cast<std::uint64_t>(generation) << 24) |
                              static_cast<std::uint64_t>(index + 1);
        return reinterpret_cast<void*>(static_cast<std::uintptr_t>(value));
    }

    bool Decode(const void* handle, std::uint32_t& index, std::uint32_t& generation) const {
        std::uint64_t value = reinterpret_cast<std::uintptr_t>(handle);
        if (value == 0 || (value >> 63) != 0) return false;
        if (((value >> 56) & 0x7F) != m_tag) return false;
        std::uint32_t slotPlusOne = static_cast<std::uint32_t>(value & 0xFFFFFF);
        if (slotPlusOne == 0) return false;
        index = slotPlusOne - 1;
        generation = static_cast<std::uint32_t>((value >> 24) & 0xFFFFFFFFu);
        return true;
    }

    const unsigned m_tag;
    mutable std::mutex m_mutex;
    std::vector<Slot> m_slots;
    std::vector<std::uint32_t> m_free;
};

// Tags of the process's tables.
constexpr unsigned kKernelHandleTag = 0x21;
constexpr unsigned kInternetHandleTag = 0x3A;

}  // namespace zrposix
