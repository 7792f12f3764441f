/*
 * Counts, per thread, the heap allocations and possibly blocking calls made while a ScopedCounting
 * is alive. It does this by defining the C allocation functions, global operator new and delete,
 * mutex locking, condition waits and sleeps in the executable itself. Each definition bumps a
 * thread-local counter when counting is on, then forwards the call. Allocation goes to glibc's
 * __libc_ entry points; the rest go to the next definition, which is looked up once and cached.
 */
#include "AllocationCounter.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <ctime>
#include <new>

#include <dlfcn.h>
#include <pthread.h>

// glibc's own entry points, so the interposed functions below forward without looking anything up.
extern "C"
{
void* __libc_malloc (size_t);
void* __libc_calloc (size_t, size_t);
void* __libc_realloc (void*, size_t);
void __libc_free (void*);
int __nanosleep (const struct timespec*, struct timespec*);
}

namespace
{
// Plain thread-locals of the executable live in its static TLS block: reading them allocates nothing.
thread_local bool counting = false;
thread_local long allocations = 0;
thread_local long blockingCalls = 0;

void noteAllocation() noexcept
{
    if (counting)
        ++allocations;
}

void noteBlocking() noexcept
{
    if (counting)
        ++blockingCalls;
}

// With a version, dlvsym fetches that exact symbol version, as a plain lookup may find another;
// otherwise, or when it is missing, dlsym gives the default.
template <typename Fn>
Fn next (const char* name, const char* version)
{
    void* f = version != nullptr ? dlvsym (RTLD_NEXT, name, version) : nullptr;
    if (f == nullptr)
        f = dlsym (RTLD_NEXT, name);
    return reinterpret_cast<Fn> (f);
}

/** The next definition of a function, looked up on first use. A plain atomic rather than a
    function-local static: the guard of a static may itself lock a mutex. */
template <typename Fn>
Fn resolve (std::atomic<Fn>& slot, const char* name, const char* version)
{
    // Relaxed order suffices: two threads missing at once both store the same pointer.
    Fn f = slot.load (std::memory_order_relaxed);
    if (f == nullptr)
    {
        f = next<Fn> (name, version);
        slot.store (f, std::memory_order_relaxed);
    }
    return f;
}

using MutexLock = int (*) (pthread_mutex_t*);
using CondWait = int (*) (pthread_cond_t*, pthread_mutex_t*);
using CondTimedWait = int (*) (pthread_cond_t*, pthread_mutex_t*, const struct timespec*);
using USleep = int (*) (useconds_t);
} // namespace

namespace rt
{
ScopedCounting::ScopedCounting()
{
    // Counters restart before counting turns on, so counts covers only this scope on this thread.
    allocations = 0;
    blockingCalls = 0;
    counting = true;
}

ScopedCounting::~ScopedCounting()
{
    counting = false;
}

Counts ScopedCounting::counts() const
{
    return {allocations, blockingCalls};
}
} // namespace rt

//==============================================================================
extern "C"
{
void* malloc (size_t size)
{
    noteAllocation();
    return __libc_malloc (size);
}

void* calloc (size_t count, size_t size)
{
    noteAllocation();
    return __libc_calloc (count, size);
}

void* realloc (void* p, size_t size)
{
    noteAllocation();
    return __libc_realloc (p, size);
}

void free (void* p)
{
    __libc_free (p);
}

int pthread_mutex_lock (pthread_mutex_t* m)
{
    // Every lock call counts, whether the mutex was held or not.
    noteBlocking();
    static std::atomic<MutexLock> real {nullptr};
    return resolve (real, "pthread_mutex_lock", nullptr) (m);
}

int pthread_cond_wait (pthread_cond_t* c, pthread_mutex_t* m)
{
    noteBlocking();
    static std::atomic<CondWait> real {nullptr};
    // GLIBC_2.3.2 selects glibc's current condition-variable functions rather than the older
    // compatibility versions.
    return resolve (real, "pthread_cond_wait", "GLIBC_2.3.2") (c, m);
}

int pthread_cond_timedwait (pthread_cond_t* c, pthread_mutex_t* m, const struct timespec* t)
{
    noteBlocking();
    static std::atomic<CondTimedWait> real {nullptr};
    return resolve (real, "pthread_cond_timedwait", "GLIBC_2.3.2") (c, m, t);
}

int nanosleep (const struct timespec* t, struct timespec* left)
{
    noteBlocking();
    return __nanosleep (t, left);
}

int usleep (useconds_t us)
{
    noteBlocking();
    static std::atomic<USleep> real {nullptr};
    return resolve (real, "usleep", nullptr) (us);
}
}

//==============================================================================
void* operator new (std::size_t size)
{
    noteAllocation();
    // A zero size is rounded up to one byte so each call yields a distinct non-null pointer; only
    // a null from malloc throws.
    if (void* p = __libc_malloc (size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}

void* operator new[] (std::size_t size)
{
    // Array forms forward to the single forms, so each is counted once.
    return operator new (size);
}

void* operator new (std::size_t size, const std::nothrow_t&) noexcept
{
    noteAllocation();
    return __libc_malloc (size == 0 ? 1 : size);
}

void* operator new[] (std::size_t size, const std::nothrow_t& tag) noexcept
{
    return operator new (size, tag);
}

void operator delete (void* p) noexcept
{
    // Deletes are not counted and all go to __libc_free, which also releases posix_memalign
    // blocks; size and alignment arguments are unused.
    __libc_free (p);
}

void operator delete[] (void* p) noexcept
{
    __libc_free (p);
}

void operator delete (void* p, std::size_t) noexcept
{
    __libc_free (p);
}

void operator delete[] (void* p, std::size_t) noexcept
{
    __libc_free (p);
}

void* operator new (std::size_t size, std::align_val_t alignment)
{
    noteAllocation();
    void* p = nullptr;
    // posix_memalign needs a power-of-two multiple of sizeof (void*), so an alignment of 4 on a
    // 64-bit build is raised to 8.
    const auto a = std::max ((std::size_t) alignment, sizeof (void*));
    if (posix_memalign (&p, a, size == 0 ? 1 : size) == 0)
        return p;
    throw std::bad_alloc();
}

void* operator new[] (std::size_t size, std::align_val_t alignment)
{
    return operator new (size, alignment);
}

void operator delete (void* p, std::align_val_t) noexcept
{
    __libc_free (p);
}

void operator delete[] (void* p, std::align_val_t) noexcept
{
    __libc_free (p);
}

void operator delete (void* p, std::size_t, std::align_val_t) noexcept
{
    __libc_free (p);
}

void operator delete[] (void* p, std::size_t, std::align_val_t) noexcept
{
    __libc_free (p);
}
