/*
 * Replaces the global operator new and delete with malloc and free, counting each request in an
 * atomic that allocations() reads.
 */
#include "support/allocation_counter.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {
std::atomic<std::size_t> allocation_count{0};

void* counted_allocation(std::size_t size)
{
    allocation_count.fetch_add(1, std::memory_order_relaxed);
    // malloc(0) may return null, which would look like a failure here, while operator new must
    // give a real pointer; a size of 0 therefore asks for 1 byte.
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}
} // namespace

std::size_t tervox_test::allocations() { return allocation_count.load(std::memory_order_relaxed); }

// The replaceable forms that vectors and strings use; the nothrow forms call these.
void* operator new(std::size_t size) { return counted_allocation(size); }
void* operator new[](std::size_t size) { return counted_allocation(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
