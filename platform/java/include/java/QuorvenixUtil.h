#pragma once
// The app's Android utility class com.quorvenix.util.Util, as far as the system calls it.
// Off Android there is no Java side: each call is recorded (with its count) so that callers
// and tests see what would have been asked of Android. Main thread only.

#include <string>
#include <vector>

namespace java {

class QuorvenixUtil {
public:
    static constexpr const char* kClassName = "com.quorvenix.util.Util";

    // "RequestRecordPermission": asks the user for the microphone permission; no result.
    static void RequestRecordPermission();

    // ---- what was asked ----
    // Static methods called, in order ("RequestRecordPermission", ...).
    static const std::vector<std::string>& calls();
    static int CallCount(const std::string& method);
    static void ClearCalls();
};

}  // namespace java
