#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace norv {

// Messages waiting for their time, earliest first; equal times keep the order they were queued in.
// Room for `capacity` messages is made once: pushing and popping never allocate. `T` has
// `hostTimeNs` and `sequence`.
template <typename T>
class TimedQueue {
public:
    explicit TimedQueue(size_t capacity) { heap_.reserve(capacity); }

    bool push(const T& item) {
        if (heap_.size() == heap_.capacity()) return false;
        heap_.push_back(item);
        std::push_heap(heap_.begin(), heap_.end(), later);
        return true;
    }
    bool empty() const { return heap_.empty(); }
    size_t size() const { return heap_.size(); }
    // The earliest; only when not empty.
    const T& front() const { return heap_.front(); }
    void pop() {
        std::pop_heap(heap_.begin(), heap_.end(), later);
        heap_.pop_back();
    }

private:
    static bool later(const T& a, const T& b) {
        return a.hostTimeNs != b.hostTimeNs ? a.hostTimeNs > b.hostTimeNs : a.sequence > b.sequence;
    }
    std::vector<T> heap_;
};

}  // namespace norv
