// The growing record buffer of output statements.
#include "reports/record.hpp"

#include <algorithm>
#include <cstring>

namespace kalvent {

// Grows and fills the record. Both append overloads ask reserve for room, store only the count it
// grants and then advance size_, so text beyond the limit is cut and the overflow flag set.
// reserve leaves size_ alone.
std::size_t RecordBuffer::reserve(std::size_t count) {
    // The limit can be set below the present size; the plain unsigned difference would then wrap
    // to a huge room.
    const std::size_t room = limit_ > size_ ? limit_ - size_ : 0;
    if (count > room) {
        overflowed_ = true;
        count = room;
    }
    const std::size_t needed = size_ + count;
    if (needed > capacity_) {
        std::size_t capacity = capacity_;
        // From an empty buffer, 1500 characters take the steps 400, 1024, 2048.
        while (capacity < needed)
            capacity = capacity == 0                ? kFirstCapacity
                       : capacity < kSecondCapacity ? kSecondCapacity
                                                    : 2 * capacity;
        std::unique_ptr<char[]> data(new char[capacity]);
        if (size_ > 0) std::memcpy(data.get(), data_.get(), size_);
        data_ = std::move(data);
        capacity_ = capacity;
    }
    return count;
}

void RecordBuffer::append(std::string_view text) {
    const std::size_t n = reserve(text.size());
    if (n > 0) std::memcpy(data_.get() + size_, text.data(), n);
    size_ += n;
}

void RecordBuffer::append(char c, std::size_t count) {
    const std::size_t n = reserve(count);
    if (n > 0) std::memset(data_.get() + size_, c, n);
    size_ += n;
}

}  // namespace kalvent
