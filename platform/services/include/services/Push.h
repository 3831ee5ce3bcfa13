#pragma once
// The app's own Android push service, as its Java class com.lumbrook.nativetoolkit.Main shows it:
// static StartPushService(), SetAlias(String), SetTags(String), DeleteTag(String).
//
// This build's service keeps what it was told: how often it was started, the alias, the tags
// (the text of the last SetTags, split at ',' into the tag set, blanks trimmed) less the deleted
// ones, and a call log. A test can make every call fail with a Java exception. Install registers
// the class with the Java side (java::JavaRuntime) and starts from a clean state; the class is
// reached only through the Java layer, from any thread.

#include <set>
#include <string>
#include <vector>

namespace services {

class PushService {
public:
    PushService() = delete;
    static constexpr const char* kClassName = "com.lumbrook.nativetoolkit.Main";

    static void Install();

    struct State {
        int starts = 0;
        std::string alias;
        std::set<std::string> tags;
        std::vector<std::string> calls;  // "StartPushService", "SetAlias:bob", ...
    };
    static State Snapshot();
    // Every later call throws java.lang.IllegalStateException with this text ("" : no failure).
    static void FailWith(std::string message);
};

}  // namespace services
