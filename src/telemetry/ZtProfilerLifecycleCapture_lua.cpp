// Zt.ZtProfilerLifecycleCapture for the scripts. Start takes 2 to 5 arguments (address, app id,
// then optionally uid, segment length, run tag); any other call raises exactly
// "invalid arguments to method: Zt.ZtProfilerLifecycleCapture.Start". Stopped reads as a
// delegate object (Stopped:Add(fn), Stopped:Remove(fn), Stopped:Clear(), Stopped.count).

#include "telemetry/ZtProfilerLifecycleCapture_lua.h"

#include <stdexcept>
#include <string>

#include "core/YarrowhallDelegates_lua.h"
#include "lua/Class.h"
#include "lua/State.h"
#include "telemetry/ZtProfilerLifecycleCapture.h"

namespace {

using Capture = Zt::ZtProfilerLifecycleCapture;

// Nil counts as text here, so a script can pass nil for uid and still give the arguments after it.
// A number is refused, although Lua itself would convert one to a string.
bool IsText(lua_State* L, int i) { return lua_isnil(L, i) || lua_type(L, i) == LUA_TSTRING; }
// Expects a slot that IsText has accepted: nil becomes "", and a string is copied by its length,
// so zero bytes inside it survive.
std::string TextAt(lua_State* L, int i) {
    if (lua_isnil(L, i)) return {};
    std::size_t length = 0;
    const char* text = lua_tolstring(L, i, &length);
    return std::string(text, length);
}

void Start(lua_State* L) {
    const int given = lua_gettop(L);
    // lua_gettop counts trailing nils as well, so ("u", 7, nil) arrives as 3 arguments and passes
    // with an empty uid, while a nil in slot 4 fails because a number is required there. Each
    // "given < n" test keeps an absent slot from being examined.
    const bool fits = given >= 2 && given <= 5 && IsText(L, 1) && lua_type(L, 2) == LUA_TNUMBER &&
                      (given < 3 || IsText(L, 3)) && (given < 4 || lua_type(L, 4) == LUA_TNUMBER) &&
                      (given < 5 || IsText(L, 5));
    if (!fits) throw std::runtime_error(Capture::kStartArgumentsError);
    const std::string uploadUrl = TextAt(L, 1);
    const int appId = static_cast<int>(lua_tointeger(L, 2));
    const std::string uid = given >= 3 ? TextAt(L, 3) : std::string();
    const float segmentSec = given >= 4 ? static_cast<float>(lua_tonumber(L, 4)) : Capture::DefaultSegmentSec;
    // The default depends on the argument count alone: an omitted tag becomes "warmup" here, but
    // an explicit nil goes on as "".
    const std::string runTag = given >= 5 ? TextAt(L, 5) : std::string("warmup");
    Capture::Start(uploadUrl, appId, uid, segmentSec, runTag);
}

}  // namespace

void BindZtProfilerLifecycleCapture(lua::State& state) {
    lua::BindDelegate<Zt::ZtProfilerStoppedEvent>(state, "Zt.ZtProfilerStoppedEvent");
    lua::Class<Capture>(state, "Zt.ZtProfilerLifecycleCapture")
        .Static("Start", [](lua_State* L) { Start(L); })
        .Static("Stop", [] { Capture::Stop(); })
        .Constant("DefaultSegmentSec", Capture::DefaultSegmentSec)
        .Constant("FirstSegmentIndex", Capture::FirstSegmentIndex)
        .StaticProperty("IsRunning", [] { return Capture::IsRunning(); })
        .StaticProperty("RunId", [] { return Capture::RunId(); })
        .StaticProperty("NextSegmentIndex", [] { return Capture::NextSegmentIndex(); })
        .StaticProperty("CompletedSegmentCount", [] { return Capture::CompletedSegmentCount(); })
        .StaticProperty("Stopped", [] { return &Capture::Stopped(); });
}
