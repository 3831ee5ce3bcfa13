#pragma once
// The engine's memory counters, in bytes, as a profiler reads them. Unless a test (or a device
// bridge) has set a counter, each reads what this process measures at the moment of the call:
//   TotalAllocated   bytes the allocator has handed out and not taken back (in-use heap blocks
//                    plus large mapped blocks)
//   TotalReserved    bytes the allocator holds from the system (its arenas plus mapped blocks)
//   UsedHeap         in-use bytes of the allocator's arenas
//   ManagedUsed      in-use bytes of the main heap the app's code runs on (there is no
//   ManagedHeap      garbage-collected runtime here: the native heap stands in, used and size)
//   TextureMemory    texture bytes on the graphics device: 0, this machine's device is headless
//   GraphicsDriver   bytes the graphics driver holds: 0, for the same reason
// The sanitizer builds replace the allocator; their counters read what it reports (often 0).
// A set counter keeps its value until cleared; all are cleared at engine shutdown. Safe from
// any thread.

#include <cstdint>

namespace engine {

enum class ProfilerCounter {
    TotalAllocated,
    TotalReserved,
    UsedHeap,
    ManagedUsed,
    ManagedHeap,
    TextureMemory,
    GraphicsDriver,
};

class Profiler {
public:
    Profiler() = delete;

    static std::int64_t GetTotalAllocatedMemoryLong() { return Read(ProfilerCounter::TotalAllocated); }
    static std::int64_t GetTotalReservedMemoryLong() { return Read(ProfilerCounter::TotalReserved); }
    static std::int64_t usedHeapSizeLong() { return Read(ProfilerCounter::UsedHeap); }
    static std::int64_t GetManagedUsedSizeLong() { return Read(ProfilerCounter::ManagedUsed); }
    static std::int64_t GetManagedHeapSizeLong() { return Read(ProfilerCounter::ManagedHeap); }
    static std::int64_t GetTextureMemoryLong() { return Read(ProfilerCounter::TextureMemory); }
    static std::int64_t GetAllocatedMemoryForGraphicsDriver() { return Read(ProfilerCounter::GraphicsDriver); }

    // The set value, else the measured one.
    static std::int64_t Read(ProfilerCounter counter);
    // Fixes a counter (0 or more; a negative value throws std::invalid_argument).
    static void Set(ProfilerCounter counter, std::int64_t bytes);
    // Back to measuring this counter / every counter.
    static void Clear(ProfilerCounter counter);
    static void Reset();
};

}  // namespace engine
