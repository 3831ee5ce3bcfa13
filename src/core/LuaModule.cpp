// The Lua host's error-log throttle (no Lua dependency). The rest of the module is in
// LuaModuleState.cpp.

#include "core/LuaModule.h"

#include "core/GameLogUtil.h"
#include "engine/Time.h"
#include "fmt/format.h"

namespace {

std::string g_lastLuaException;
float g_lastLuaExceptionTime = -10.0f;

}  // namespace

const std::string& LuaModule::lastLuaException() { return g_lastLuaException; }

float LuaModule::lastLuaExceptionTime() { return g_lastLuaExceptionTime; }

void LuaModule::ResetLuaExceptionThrottle() {
    g_lastLuaException.clear();
    g_lastLuaExceptionTime = -10.0f;
}

void LuaModule::LogLuaException(const std::string& entry, const LuaException& error) {
    // Entry and message are joined because the same message from two entries counts as two errors.
    std::string key = entry + error.message();
    const float now = static_cast<float>(engine::Time::unscaledTime());
    // A dropped repeat does not move the stored time: written at 100 s, the same error is dropped
    // at 105 s and written again at 111 s. Only one key is held, so a different error in between
    // lets the first through again.
    if (key == g_lastLuaException && now - g_lastLuaExceptionTime <= 10.0f) return;
    g_lastLuaException = std::move(key);
    g_lastLuaExceptionTime = now;
    GameLogUtil::WriteLogicLog(fmt::format("[LuaException][{0}]\n{1}\n{2}", entry, error.message(), error.traceback()));
}
