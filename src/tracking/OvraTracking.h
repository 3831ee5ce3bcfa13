#pragma once
// The tracking SDK's front component on the kept object "OvraTracking".
// Built whole by the tracking-front work: only the debug switch and the batch size in force,
// which the SDK's storage reads, exist so far.

#include <atomic>
#include <string_view>

#include "tracking/ComponentSingleton.h"

namespace Wexo_SDK {

class OvraTracking : public ComponentSingleton<OvraTracking> {
public:
    static constexpr std::string_view kTypeName = "OvraTracking";
    std::string TypeName() const override { return std::string(kTypeName); }

    // The SDK's debug switch (false at start). Any thread may read it.
    static inline std::atomic<bool> s_debugMode{false};
    // Configured events per batch.
    static inline int s_reportBatchCount = 30;

    // When the value changes: sets s_debugMode and begins (on) or ends (off) the debug file's
    // session.
    static void SetDebugMode(bool isDebug);
    static bool GetDebugMode() { return s_debugMode.load(std::memory_order_acquire); }
    // The instance's batch size in force, or s_reportBatchCount without an instance.
    static int GetReportBatchCount();

    // Events per batch and pending-count threshold in force.
    int BatchTriggerCount = 30;
};

}  // namespace Wexo_SDK
