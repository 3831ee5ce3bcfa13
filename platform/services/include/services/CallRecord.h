#pragma once
// The record of calls that the in-process services keep for tests, e.g. "switchRole(21)". It
// keeps the latest calls only: once it holds kMaxCalls, the older half is dropped, so a
// long-running app does not grow it.

#include <cstddef>
#include <string>
#include <vector>

namespace services {

inline constexpr std::size_t kMaxRecordedCalls = 4096;

inline void RecordCall(std::vector<std::string>& calls, std::string call) {
    if (calls.size() >= kMaxRecordedCalls) calls.erase(calls.begin(), calls.begin() + kMaxRecordedCalls / 2);
    calls.push_back(std::move(call));
}

}  // namespace services
