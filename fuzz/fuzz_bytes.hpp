// What the libFuzzer targets share: the check that stops a run, and the reading of the
// input bytes.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kalvent::fuzzing {

// Stops the run where a property does not hold (the fuzzer keeps the input).
inline void check(bool condition) {
    if (!condition) __builtin_trap();
}

// The input bytes, read front to back; zeros once they are used up.
class ByteReader {
  public:
    ByteReader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

    int byte() { return pos_ < size_ ? data_[pos_++] : 0; }
    // An integer in [lo, hi].
    int range(int lo, int hi) { return lo + byte() % (hi - lo + 1); }
    bool flag() { return byte() & 1; }
    // A real: one of the sixteen `special` values for a byte below 16, else a moderate value
    // from that byte and the next, in [-7.5, 7.5) in steps of 1/4096.
    double real(const double (&special)[16]) {
        const int b = byte();
        if (b < 16) return special[b];
        return (b - 136) / 16.0 + byte() / 4096.0;
    }

  private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t pos_ = 0;
};

}  // namespace kalvent::fuzzing
