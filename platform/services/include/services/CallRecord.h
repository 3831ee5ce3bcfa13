#pragma once
// The record of calls that the in-process services keep for tests, e.g. "switchRole(21)". It
// keeps the latest calls only: once it holds kMaxCalls, the older half is dropped, so a
// long-running app does not grow it.

#include <cstddef>
#include <string>
#include <vector>

namespace services {

inline constexpr std::size_t kMaxRecordedCalls = 4096;

// The same bound for any record a service keeps for tests (events tracked, requests made).
template <class T>
void KeepLatest(std::vector<T>& records, T record) {
    if (records.size() >= kMaxRecordedCalls) records.erase(records.begin(), records.begin() + kMaxRecordedCalls / 2);
    records.push_back(std::move(record));
}

inline void RecordCall(std::vector<std::string>& calls, std::string call) { KeepLatest(calls, std::move(call)); }

}  // namespace services
