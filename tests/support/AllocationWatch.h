#pragma once
// The largest single block the process allocates while a piece of work runs, read from the
// sanitizer's allocator hooks (the test and tsan presets' builds). Every thread's allocations
// count. Without a sanitizer there are no figures: Available() is false and a test that needs
// them skips.

#include <atomic>
#include <cstddef>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define RADAV_ALLOCATION_HOOKS 1
// The sanitizer runtime's own entry (sanitizer/allocator_interface.h, which not every compiler
// ships): hooks called on every allocation and release.
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*mallocHook)(const volatile void*, std::size_t),
                                                         void (*freeHook)(const volatile void*));
#endif

namespace allocation_watch {

inline std::atomic<bool> watching{false};
inline std::atomic<std::size_t> largest{0};

#ifdef RADAV_ALLOCATION_HOOKS
extern "C" inline void RadavWatchMalloc(const volatile void*, std::size_t size) {
    if (!watching.load(std::memory_order_relaxed)) return;
    std::size_t seen = largest.load(std::memory_order_relaxed);
    while (size > seen && !largest.compare_exchange_weak(seen, size, std::memory_order_relaxed)) {
    }
}
extern "C" inline void RadavWatchFree(const volatile void*) {}
#endif

inline bool Available() {
#ifdef RADAV_ALLOCATION_HOOKS
    static const bool installed = __sanitizer_install_malloc_and_free_hooks(RadavWatchMalloc, RadavWatchFree) != 0;
    return installed;
#else
    return false;
#endif
}

// The largest block allocated while `work` runs (0 without figures).
template <class F>
std::size_t LargestAllocation(F&& work) {
    Available();
    largest = 0;
    watching = true;
    work();
    watching = false;
    return largest.load();
}

}  // namespace allocation_watch
