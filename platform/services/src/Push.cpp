/*
 * Emulates the Java push class by registering static methods that change one shared state instead
 * of reaching a push service. Each of these methods goes through Act, which locks, records the
 * call and then either throws the configured failure or applies the change. Install must run
 * before Java-side calls can find the class, and it also resets the state. Snapshot and FailWith
 * are the C++ side's way to read the result and to provoke errors.
 */
#include "services/Push.h"

#include <memory>
#include <mutex>
#include <utility>

#include "java/Java.h"
#include "java/JavaClassDef.h"
#include "services/CallRecord.h"

namespace services {

namespace {

// The mutex guards both state and failure. Code that touches either one must hold it.
struct Side {
    std::mutex mutex;
    PushService::State state;
    std::string failure;
};

Side& TheSide() {
    static Side side;
    return side;
}

// Strips spaces and tabs at both ends and leaves inner ones, so " a b\t" becomes "a b". Text of
// blanks alone gives an empty string.
std::string Trim(const std::string& text) {
    const auto begin = text.find_first_not_of(" \t");
    if (begin == std::string::npos) return {};
    const auto end = text.find_last_not_of(" \t");
    return text.substr(begin, end - begin + 1);
}

// Runs change under the lock after recording the call; a set failure throws instead.
template <class F>
java::JavaValue Act(std::string call, F change) {
    Side& side = TheSide();
    // The lock is held while change runs and the mutex is not recursive, so change must not call
    // Act, Snapshot or FailWith.
    std::lock_guard lock(side.mutex);
    RecordCall(side.state.calls, std::move(call));
    // The call is already recorded here, so a failed call shows up in the list although the state
    // stays as it was.
    if (!side.failure.empty()) throw java::JavaException("java.lang.IllegalStateException", side.failure);
    change(side.state);
    return {};
}

}  // namespace

void PushService::Install() {
    using T = java::JavaType;
    using Args = java::JavaClassDef::Args;
    {
        // The lock covers just the reset and is released before the class is registered.
        std::lock_guard lock(TheSide().mutex);
        TheSide().state = State{};
        TheSide().failure.clear();
    }
    auto c = std::make_shared<java::JavaClassDef>(kClassName);
    c->Static("StartPushService", {}, T::Void, [](Args) { return Act("StartPushService", [](State& s) { ++s.starts; }); });
    c->Static("SetAlias", {T::String}, T::Void, [](Args a) {
        const std::string alias = java::JavaClassDef::Arg<std::string>(a, 0);
        return Act("SetAlias:" + alias, [&](State& s) { s.alias = alias; });
    });
    c->Static("SetTags", {T::String}, T::Void, [](Args a) {
        const std::string tags = java::JavaClassDef::Arg<std::string>(a, 0);
        // The new list replaces the old tags. "a, b,,a" leaves a and b: pieces are trimmed, empty
        // ones skipped and duplicates merged. An empty text clears the tags.
        return Act("SetTags:" + tags, [&](State& s) {
            s.tags.clear();
            std::size_t start = 0;
            // start may equal the size after a trailing comma. For "a," it becomes 2, where substr
            // still is valid and gives an empty piece, which is skipped.
            while (start <= tags.size()) {
                const auto comma = tags.find(',', start);
                const std::string tag = Trim(tags.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
                if (!tag.empty()) s.tags.insert(tag);
                if (comma == std::string::npos) break;
                start = comma + 1;
            }
        });
    });
    c->Static("DeleteTag", {T::String}, T::Void, [](Args a) {
        const std::string tag = java::JavaClassDef::Arg<std::string>(a, 0);
        // Trimmed like the tags in SetTags, so " a " removes "a". Removing an unknown tag changes
        // nothing.
        return Act("DeleteTag:" + tag, [&](State& s) { s.tags.erase(Trim(tag)); });
    });
    java::JavaRuntime::RegisterClass(kClassName, c);
}

// Returns a copy made under the lock, so the caller can read it while other calls go on.
PushService::State PushService::Snapshot() {
    std::lock_guard lock(TheSide().mutex);
    return TheSide().state;
}

// The failure applies to each following call until it is replaced by an empty message or cleared
// by Install.
void PushService::FailWith(std::string message) {
    std::lock_guard lock(TheSide().mutex);
    TheSide().failure = std::move(message);
}

}  // namespace services
