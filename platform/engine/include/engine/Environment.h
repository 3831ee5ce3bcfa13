#pragma once
// The process environment as the engine reads it: a variable's value, or nothing when it is
// not set. A test puts its own values in front of the real environment with Set (an empty
// value counts as set and empty; Unset hides a real variable); Reset drops them. Engine
// shutdown drops them too, so the shipped app only ever reads the real environment.
//
// Main thread only for Set/Unset/Reset; Get may be called from any thread while no test is
// changing the values.

#include <optional>
#include <string>

namespace engine {

class Environment {
public:
    Environment() = delete;

    static std::optional<std::string> Get(const std::string& name);

    // ---- test controls ----
    static void Set(const std::string& name, std::string value);
    static void Unset(const std::string& name);
    static void Reset();
};

}  // namespace engine
