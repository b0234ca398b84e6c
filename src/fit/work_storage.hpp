// Storage for the engine's work array WORK: allocated without clearing it, kept from one
// fit to the next while it is large enough, and, when large, laid on huge pages.
//
// Why: a fresh fit clears every part of WORK the engine reads before writing it (all of it
// behind DELTA and EPSILON; DELTA itself unless the caller starts it), so clearing it here
// as well was a second pass over 16·N doubles for a straight line. A large array is also
// new memory every fit, and touching it page by page costs more than the pass itself: on
// Linux an array of kHugePageFrom bytes or more is aligned to kHugePageBytes and advised
// for transparent huge pages, one page fault per 2 MiB instead of one per 4 KiB (where the
// system leaves huge pages off the advice does nothing).
#pragma once

#include <cstddef>

namespace kalvent::fit_internal {

class WorkStorage {
  public:
    // Arrays from this size on get huge pages; below, a plain allocation.
    static constexpr std::size_t kHugePageBytes = std::size_t{2} << 20;
    static constexpr std::size_t kHugePageFrom = 2 * kHugePageBytes;

    WorkStorage() = default;
    ~WorkStorage();
    WorkStorage(const WorkStorage&) = delete;
    WorkStorage& operator=(const WorkStorage&) = delete;

    // Makes the array `count` doubles long (at least 1), keeping the storage when it holds
    // that many already. The contents are left as they are: unspecified after growing.
    // Throws std::bad_alloc when the memory cannot be had.
    void resize_uninitialized(std::size_t count);

    double* data() { return data_; }
    const double* data() const { return data_; }
    double operator[](std::size_t i) const { return data_[i]; }
    std::size_t size() const { return size_; }

  private:
    void release();

    double* data_ = nullptr;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
};

}  // namespace kalvent::fit_internal
