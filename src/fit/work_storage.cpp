// The work array's storage (see work_storage.hpp).
#include "fit/work_storage.hpp"

#include <cstdlib>
#include <new>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace kalvent::fit_internal {
namespace {

// `bytes` rounded up to a multiple of `unit`.
std::size_t round_up(std::size_t bytes, std::size_t unit) {
    return (bytes + unit - 1) / unit * unit;
}

// Memory for `bytes` bytes, uncleared: on Linux huge-page aligned and advised from
// WorkStorage::kHugePageFrom on. Released with std::free. nullptr when none can be had.
void* allocate(std::size_t bytes) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    if (bytes >= WorkStorage::kHugePageFrom) {
        const std::size_t whole = round_up(bytes, WorkStorage::kHugePageBytes);
        void* p = std::aligned_alloc(WorkStorage::kHugePageBytes, whole);
        // Advice only: a system without transparent huge pages refuses it, and the memory
        // is the same either way.
        if (p != nullptr) (void)madvise(p, whole, MADV_HUGEPAGE);
        return p;
    }
#endif
    return std::malloc(bytes);
}

}  // namespace

WorkStorage::~WorkStorage() { release(); }

void WorkStorage::release() {
    std::free(data_);
    data_ = nullptr;
    size_ = capacity_ = 0;
}

void WorkStorage::resize_uninitialized(std::size_t count) {
    if (count == 0) count = 1;
    if (count > capacity_) {
        release();
        if (count > static_cast<std::size_t>(-1) / sizeof(double)) throw std::bad_alloc();
        void* p = allocate(count * sizeof(double));
        if (p == nullptr) throw std::bad_alloc();
        data_ = static_cast<double*>(p);
        capacity_ = count;
    }
    size_ = count;
}

}  // namespace kalvent::fit_internal
