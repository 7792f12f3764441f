#pragma once

#include <cassert>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <new>
#include <type_traits>
#include <utility>

// Mapped pages where the system has them; under the address sanitizer every array comes from the
// heap, so that reads and writes past its end are still caught.
#if (defined(__unix__) || defined(__APPLE__)) && ! defined(__SANITIZE_ADDRESS__)
 #define VOSTREL_ZERO_PAGES_MAPPED 1
 #include <sys/mman.h>
#else
 #define VOSTREL_ZERO_PAGES_MAPPED 0
#endif

namespace vostrel
{
/** A zero-initialised array whose memory comes from the system already zeroed: large arrays are
    mapped pages that take no physical memory until something writes them. A ring or a spectrum
    store sized for the longest filter a rate allows costs only what the current filters touch.

    Allocates in assign() and resize(); element access is real-time safe. Only for trivially
    copyable element types whose all-zero bytes are the value zero. */
template <typename T>
class ZeroPages
{
    static_assert (std::is_trivially_copyable_v<T>, "elements are moved as bytes");

public:
    ZeroPages() noexcept = default;
    explicit ZeroPages (std::size_t n, T zero = T {})
    {
        assert (zero == T {});
        (void) zero;
        allocate (n);
    }
    ~ZeroPages() { release(); }

    ZeroPages (ZeroPages&& other) noexcept { swap (other); }
    ZeroPages& operator= (ZeroPages&& other) noexcept
    {
        ZeroPages moved (std::move (other));
        swap (moved);
        return *this;
    }
    /** A copy allocates, and writes only the stretches that hold something. */
    ZeroPages (const ZeroPages& other) : ZeroPages (other.count) { copyNonZero (other.items, items, count); }
    ZeroPages& operator= (const ZeroPages& other)
    {
        ZeroPages copy (other);
        swap (copy);
        return *this;
    }

    /** n zeros in fresh memory; what was held is gone. The value must be zero (as std::vector's
        assign (n, 0) reads). */
    void assign (std::size_t n, T zero = T {})
    {
        assert (zero == T {}); // the memory is zero, nothing else
        (void) zero;
        ZeroPages next (n);
        swap (next);
    }

    /** n elements: the first min (n, size()) keep their values, the rest are zero. Only stretches
        that hold something are copied, so untouched memory stays untouched. */
    void resize (std::size_t n)
    {
        if (n == count)
            return;
        ZeroPages next (n);
        copyNonZero (data(), next.data(), n < count ? n : count);
        swap (next);
    }

    /** Nothing to give back: the memory is the size asked for. */
    void shrink_to_fit() noexcept {}

    /** Zero everywhere, writing only the stretches that are not zero already. */
    void clear() noexcept { zeroNonZero (data(), count); }

    std::size_t size() const noexcept { return count; }
    bool empty() const noexcept { return count == 0; }
    T* data() noexcept { return items; }
    const T* data() const noexcept { return items; }
    T* begin() noexcept { return items; }
    T* end() noexcept { return items + count; }
    const T* begin() const noexcept { return items; }
    const T* end() const noexcept { return items + count; }
    T& operator[] (std::size_t i) noexcept { return items[i]; }
    const T& operator[] (std::size_t i) const noexcept { return items[i]; }

    void swap (ZeroPages& other) noexcept
    {
        std::swap (items, other.items);
        std::swap (count, other.count);
        std::swap (mapped, other.mapped);
    }

    /** Zeroes n elements at x, leaving alone the stretches that are zero already (a read of an
        untouched page does not make it resident; a write does). */
    static void zeroNonZero (T* x, std::size_t n) noexcept
    {
        for (std::size_t i = 0; i < n; i += stretch)
        {
            const std::size_t m = n - i < stretch ? n - i : stretch;
            if (! allZero (x + i, m))
                std::memset (static_cast<void*> (x + i), 0, m * sizeof (T));
        }
    }

    /** Copies n elements from `from` into zeroed memory at `to`, skipping stretches of zeros. */
    static void copyNonZero (const T* from, T* to, std::size_t n) noexcept
    {
        for (std::size_t i = 0; i < n; i += stretch)
        {
            const std::size_t m = n - i < stretch ? n - i : stretch;
            if (! allZero (from + i, m))
                std::memcpy (static_cast<void*> (to + i), from + i, m * sizeof (T));
        }
    }

private:
    static constexpr std::size_t stretch = 4096 / sizeof (T) > 0 ? 4096 / sizeof (T) : 1; // a page
    static constexpr std::size_t mapFrom = 16 * 1024; // bytes; smaller arrays come from calloc

    static bool allZero (const T* x, std::size_t n) noexcept
    {
        const auto* bytes = reinterpret_cast<const unsigned char*> (x);
        const std::size_t total = n * sizeof (T);
        unsigned char any = 0;
        for (std::size_t i = 0; i < total; ++i)
            any |= bytes[i];
        return any == 0;
    }

    void allocate (std::size_t n)
    {
        if (n == 0)
            return;
        if (n > (std::size_t) -1 / sizeof (T))
            throw std::bad_alloc();
        const std::size_t bytes = n * sizeof (T);
        void* p = nullptr;
#if VOSTREL_ZERO_PAGES_MAPPED
        if (bytes >= mapFrom)
        {
            p = mmap (nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
            if (p == MAP_FAILED)
                throw std::bad_alloc();
            mapped = true;
        }
#endif
        if (p == nullptr)
        {
            p = std::calloc (n, sizeof (T));
            if (p == nullptr)
                throw std::bad_alloc();
        }
        items = static_cast<T*> (p);
        count = n;
    }

    void release() noexcept
    {
        if (items == nullptr)
            return;
#if VOSTREL_ZERO_PAGES_MAPPED
        if (mapped)
            munmap (items, count * sizeof (T));
        else
#endif
            std::free (items);
        items = nullptr;
        count = 0;
        mapped = false;
    }

    T* items = nullptr;
    std::size_t count = 0;
    bool mapped = false;
};
} // namespace vostrel
