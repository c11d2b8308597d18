#pragma once
// A vector of words whose resize leaves the new words unset: the words are
// copied in right after, so setting them to zero first would be wasted work.

#include <cstdint>
#include <memory>
#include <new>
#include <vector>

namespace tessel {

template <class T>
class default_init_allocator : public std::allocator<T> {
public:
    template <class U>
    struct rebind {
        using other = default_init_allocator<U>;
    };

    default_init_allocator() = default;
    template <class U>
    default_init_allocator(const default_init_allocator<U>&) noexcept
    {}

    // Value-less construction default-initialises: a word keeps its indeterminate value.
    template <class U>
    void construct(U* p) noexcept
    {
        ::new (static_cast<void*>(p)) U;
    }
    template <class U, class... Args>
    void construct(U* p, Args&&... args)
    {
        std::construct_at(p, std::forward<Args>(args)...);
    }
};

using word_vector = std::vector<std::uint32_t, default_init_allocator<std::uint32_t>>;

} // namespace tessel
