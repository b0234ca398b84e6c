// The record being assembled by an output statement.
//
// Characters are appended at the end: the notation has no backward positioning, so the
// column of an output statement is always the length of its record. The buffer starts
// with kFirstCapacity characters, grows to kSecondCapacity and then doubles whenever a
// character would not fit; a record has no length limit. Later records reuse the
// enlarged buffer.
//
// An optional limit serves internal writes into a character variable: characters beyond
// the limit are not stored, and overflowed() tells that some were written. Appending past
// the limit costs nothing, so a runaway field cannot make the buffer grow.
#pragma once

#include <cstddef>
#include <memory>
#include <string_view>

namespace kalvent {

class RecordBuffer {
  public:
    static constexpr std::size_t kFirstCapacity = 400;
    static constexpr std::size_t kSecondCapacity = 1024;
    static constexpr std::size_t kNoLimit = static_cast<std::size_t>(-1);

    // Empties the record (the capacity is kept) and clears the overflow flag.
    void clear() {
        size_ = 0;
        overflowed_ = false;
    }
    // At most `limit` characters are stored from now on (kNoLimit: no bound).
    void set_limit(std::size_t limit) { limit_ = limit; }

    void append(std::string_view text);
    void append(char c, std::size_t count = 1);

    std::size_t size() const { return size_; }
    std::size_t capacity() const { return capacity_; }
    bool overflowed() const { return overflowed_; }
    std::string_view view() const { return {data_.get(), size_}; }

  private:
    // Room for `count` more characters, within the limit; returns how many fit.
    std::size_t reserve(std::size_t count);

    std::unique_ptr<char[]> data_;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
    std::size_t limit_ = kNoLimit;
    bool overflowed_ = false;
};

}  // namespace kalvent
