#pragma once
// LuaDebugService: the telemetry SDK's entry point for attaching a debugger to the Lua script
// host. One instance for the process, made on first request; it keeps no state. An installation
// is accepted and nothing further happens: this build has no debugger to attach.

#include <stdexcept>
#include <string>

struct lua_State;

namespace Zt {

// A required argument that was null; paramName() names it.
class ArgumentNullError : public std::invalid_argument {
public:
    explicit ArgumentNullError(const std::string& paramName)
        : std::invalid_argument("Value cannot be null. (Parameter '" + paramName + "')"), paramName_(paramName) {}
    const std::string& paramName() const { return paramName_; }

private:
    std::string paramName_;
};

class LuaDebugService {
public:
    static LuaDebugService& Instance();

    // Hands the script host's state on as a plain object.
    void Install(lua_State* luaState);
    // Null: ArgumentNullError naming "luaEnvOrState". Anything else is accepted.
    void Install(const void* luaEnvOrState);

    // No pause is triggered: false.
    static bool TriggerManualPause() { return false; }

    LuaDebugService(const LuaDebugService&) = delete;
    LuaDebugService& operator=(const LuaDebugService&) = delete;

private:
    LuaDebugService() = default;
};

}  // namespace Zt
