#pragma once
// The app's Android utility class "com.quorvenix.util.Util" on our Java side, as far as the
// system calls it: the static "RequestRecordPermission" (no arguments, no result) asks the user
// for the microphone permission. Off Android nothing can be asked: each call is recorded, so
// that callers and tests see what would have been asked. Any thread.

#include <string>
#include <vector>

namespace java {

class QuorvenixUtil {
public:
    static constexpr const char* kClassName = "com.quorvenix.util.Util";

    // The static methods called so far, in order (the last 256).
    static std::vector<std::string> calls();
    static int CallCount(const std::string& method);
    static void ClearCalls();
};

}  // namespace java
