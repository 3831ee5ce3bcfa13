#include "java/QuorvenixUtil.h"

#include <algorithm>

namespace java {

namespace {
std::vector<std::string>& Calls() {
    static std::vector<std::string> calls;
    return calls;
}
}  // namespace

void QuorvenixUtil::RequestRecordPermission() {
    auto& calls = Calls();
    // Bounded: a record of what was asked, not a log that grows with the running time.
    if (calls.size() >= 256) calls.erase(calls.begin());
    calls.emplace_back("RequestRecordPermission");
}

const std::vector<std::string>& QuorvenixUtil::calls() { return Calls(); }

int QuorvenixUtil::CallCount(const std::string& method) {
    return static_cast<int>(std::count(Calls().begin(), Calls().end(), method));
}

void QuorvenixUtil::ClearCalls() { Calls().clear(); }

}  // namespace java
