// A request's staging buffer: a fixed ring of body bytes that have arrived but not yet been read.
// Its capacity bounds the memory a request holds for its body, whatever the server sends.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <vector>

namespace zrinet {

class StagingBuffer {
public:
    explicit StagingBuffer(std::size_t capacity) : m_data(capacity) {}

    std::size_t Size() const { return m_size; }
    std::size_t Free() const { return m_data.size() - m_size; }

    // Appends all of data; the caller has checked Free().
    void Put(const char* data, std::size_t count) {
        while (count > 0) {
            std::size_t tail = (m_head + m_size) % m_data.size();
            std::size_t run = std::min(count, m_data.size() - tail);
            std::memcpy(m_data.data() + tail, data, run);
            m_size += run;
            data += run;
            count -= run;
        }
    }

    // Moves up to `count` bytes to `out`; returns how many.
    std::size_t Take(char* out, std::size_t count) {
        std::size_t taken = 0;
        while (taken < count && m_size > 0) {
            std::size_t run = std::min({count - taken, m_size, m_data.size() - m_head});
            std::memcpy(out + taken, m_data.data() + m_head, run);
            m_head = (m_head + run) % m_data.size();
            m_size -= run;
            taken += run;
        }
        return taken;
    }

private:
    std::vector<char> m_data;
    std::size_t m_head = 0;
    std::size_t m_size = 0;
};

}  // namespace zrinet
