#include "java/QuorvenixUtil.h"

#include <algorithm>
#include <mutex>

#include "JavaClasses.h"

namespace java {

namespace {

struct CallRecord {
    std::mutex mutex;
    std::vector<std::string> calls;
};

CallRecord& Record() {
    static CallRecord record;
    return record;
}

class QuorvenixUtilClass final : public JavaClass {
public:
    JavaValue CallStatic(std::string_view method, std::span<const JavaValue> args) override {
        if (method != "RequestRecordPermission" || !args.empty())
            throw JavaException("java.lang.NoSuchMethodError", std::string(method));
        CallRecord& r = Record();
        std::lock_guard lock(r.mutex);
        // Bounded: a record of what was asked, not a log that grows with the running time.
        if (r.calls.size() >= 256) r.calls.erase(r.calls.begin());
        r.calls.emplace_back(method);
        return {};
    }
};

}  // namespace

std::shared_ptr<JavaClass> MakeQuorvenixUtil() { return std::make_shared<QuorvenixUtilClass>(); }

std::vector<std::string> QuorvenixUtil::calls() {
    std::lock_guard lock(Record().mutex);
    return Record().calls;
}

int QuorvenixUtil::CallCount(const std::string& method) {
    std::lock_guard lock(Record().mutex);
    return static_cast<int>(std::count(Record().calls.begin(), Record().calls.end(), method));
}

void QuorvenixUtil::ClearCalls() {
    std::lock_guard lock(Record().mutex);
    Record().calls.clear();
}

}  // namespace java
