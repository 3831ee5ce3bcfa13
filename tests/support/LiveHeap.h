#pragma once
// The bytes the allocator holds for the program now, for tests of memory that must stay flat:
// the sanitizers' own count under AddressSanitizer or ThreadSanitizer (their interface header
// is not always installed; the runtime always exports the call), else glibc's.

#include <malloc.h>

#include <cstddef>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#define RADAV_SANITIZED_HEAP 1
#endif

namespace testsupport {

inline long LiveHeapBytes() {
#if defined(RADAV_SANITIZED_HEAP)
    return static_cast<long>(__sanitizer_get_current_allocated_bytes());
#else
    const struct mallinfo2 info = ::mallinfo2();
    return static_cast<long>(info.uordblks + info.hblkhd);
#endif
}

}  // namespace testsupport
