// Counts the heap blocks a test binary takes while counting is on. Include it in one source
// file of a binary only: it replaces the global operator new and delete and, outside the
// sanitizers, malloc, calloc, realloc and aligned_alloc.
//
// Eigen takes its blocks from malloc, the standard containers from operator new: on glibc
// the binary supplies malloc itself (forwarding to the C library's), and operator new goes
// through it. Under the sanitizers, which supply their own malloc, only operator new is
// counted (KALVENT_COUNT_MALLOC is 0 there).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <new>

namespace kalvent::testkit {

inline std::atomic<bool> counting_allocations{false};
inline std::atomic<long> allocations{0};

// The heap blocks taken while `run` runs (run's result is left to the caller).
template <class Run>
long allocations_during(Run&& run) {
    allocations = 0;
    counting_allocations = true;
    run();
    counting_allocations = false;
    return allocations;
}

}  // namespace kalvent::testkit

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define KALVENT_COUNT_MALLOC 0
#else
#define KALVENT_COUNT_MALLOC 1
#endif

#if KALVENT_COUNT_MALLOC
extern "C" {
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* p, std::size_t size);
void* __libc_memalign(std::size_t alignment, std::size_t size);
void __libc_free(void* p);

void* malloc(std::size_t size) {
    if (kalvent::testkit::counting_allocations) ++kalvent::testkit::allocations;
    return __libc_malloc(size);
}
void* calloc(std::size_t count, std::size_t size) {
    if (kalvent::testkit::counting_allocations) ++kalvent::testkit::allocations;
    return __libc_calloc(count, size);
}
void* realloc(void* p, std::size_t size) {
    if (kalvent::testkit::counting_allocations) ++kalvent::testkit::allocations;
    return __libc_realloc(p, size);
}
void* aligned_alloc(std::size_t alignment, std::size_t size) {
    if (kalvent::testkit::counting_allocations) ++kalvent::testkit::allocations;
    return __libc_memalign(alignment, size);
}
void free(void* p) {
    __libc_free(p);
}
}
#endif

// (GCC takes the malloc/free pair of a replaced operator new and delete for a mismatch once
// it sees both; they are the pair here by construction.)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t size) {
    if (!KALVENT_COUNT_MALLOC && kalvent::testkit::counting_allocations) ++kalvent::testkit::allocations;
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) {
    return operator new(size);
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete[](void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    std::free(p);
}
#pragma GCC diagnostic pop
