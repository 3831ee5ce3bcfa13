#pragma once
// The collector's latency measurements, as routines its report routine awaits.

#include <optional>
#include <string>

#include "engine/Coroutine.h"

namespace Zt {

// One timed GET (5 s time-out): rtt gets the round trip in ms (below 2 as 1), or no value when
// the request failed or the address is empty.
engine::Routine TryMeasureUrlRtt(std::string pingUrl, std::optional<int>& rtt);
// The report's latency probe: the first candidate that answers (twice for the first sample),
// smoothed into the record's NetworkLatencyMs.
engine::Routine LatencyProbe();
// Smooths one round trip of r ms into the kept value (an outlier above the larger of 120 ms and
// 2.5 times the kept value is dropped) and the record's NetworkLatencyMs.
void ApplyLatencySample(int r);

}  // namespace Zt
