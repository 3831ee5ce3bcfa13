#pragma once
// The collector's quick-debug state and the steps the collector's lifecycle and report call:
// the extras (the overview benchmark session that runs beside quick-debug reports) and the form
// extras of the quick-debug channel. Main thread only.

#include <array>
#include <string>
#include <utility>
#include <vector>

namespace Zt {

struct PathDepthRule {
    std::string Op;
    int Depth = 0;
};

struct QuickDebugState {
    static constexpr int kMaxRules = 8;
    std::string reportPath;  // the base address + "/api/quick-collect"
    std::string baseUrl;     // without trailing "/"
    bool captureFrame = false;
    bool overviewEnabled = false;
    std::array<PathDepthRule, kMaxRules> pathDepthRules{};
    int pathDepthRuleCount = 0;
};

QuickDebugState& QuickDebug();

// Extras start: the overview flag on, then the overview session when it may run.
void StartQuickDebugExtras();
// Extras stop: the overview flag off, then the overview session ends with upload.
void StopQuickDebugExtras();
// Pre-emption: the overview session ends, the flag stays.
void StopQuickDebugOverview();
// "quickDebug" and, while the overview window is open, its tag and 13 figures.
std::vector<std::pair<std::string, std::string>> QuickDebugFormExtras();

void ResetQuickDebugForTests();

}  // namespace Zt
