#pragma once
// Shows the core services to the scripts: Logger and LogLevel, GameLogUtil, PersistentDataMgr,
// RadavConst, ThirdPartyConst, ScriptFramework.AppConst, LuaConst, YarrowhallAppUtil,
// CommandConst, AppData and Halcyra.ChannelData, ScriptFramework.Util, CommonUtils, DateUtils
// and SceneUtils. Errors of the C++ side (bad file names, file-system and JSON errors, unknown
// cultures) reach the scripts as script errors.

namespace lua {
class State;
}

void BindLoggerLua(lua::State& state);             // Logger, LogLevel, GameLogUtil
void BindPersistentDataMgrLua(lua::State& state);  // PersistentDataMgr
void BindRadavConstLua(lua::State& state);         // RadavConst, ThirdPartyConst, AppConst, LuaConst, ...
void BindUtilLua(lua::State& state);               // Util, CommonUtils, DateUtils, SceneUtils
void BindADLocalLogLua(lua::State& state);         // ADLocalLog
// All of the above.
void BindCoreServicesLua(lua::State& state);
