/*
 * Publishes C++ helper classes to a Lua state under the names scripts use for them, and offers one
 * entry point that runs all the core binders on the same state. Binding the utilities also has an
 * effect outside that state: it installs the collector that Util::ClearMemory calls, which closes
 * the path from a script's ClearMemory through the engine's asset unloading back to the Lua
 * module's garbage collection.
 */
#include "core/Util_lua.h"

#include <string>

#include "core/CommonUtils.h"
#include "core/DateUtils.h"
#include "core/LuaModule.h"
#include "core/RootServices.h"
#include "core/SceneUtils.h"
#include "core/Util.h"
#include "engine/GameObject.h"
#include "lua/Class.h"
#include "lua/State.h"

void BindUtilLua(lua::State& state) {
    using ScriptFramework::Util;
    // The memory clean-up collects the script state of the registered Lua module.
    Util::SetLuaCollector([] {
        // The module is looked up on every collection, so the callback keeps no pointer to it and
        // does nothing when it is absent. The name has to match the one ClearMemory tests with
        // HasModule, or the collection is skipped.
        if (auto module = RootServices::FindModule<LuaModule>("LuaModule")) module->LuaGC();
    });
    // The strings are the scripts' interface, so renaming one breaks the scripts that use it even
    // though the C++ still builds. The lambdas pin down one parameter list per entry;
    // AppContentPath is registered twice, with and without the flag. NewUpdateInfoUrl looks like a
    // plain value to a script, but reading it runs the function, which logs the address and can
    // use up one of the stored address's remaining uses.
    lua::Class<Util>(state, "ScriptFramework.Util")
        .StaticProperty<&Util::DataPath>("DataPath")
        .StaticProperty<&Util::AssetDirectory>("AssetDirectory")
        .StaticProperty<&Util::LanguageDirectory>("LanguageDirectory")
        .StaticProperty<&Util::BundleDirectory>("BundleDirectory")
        .StaticProperty<&Util::StreamingBundleDirectory>("StreamingBundleDirectory")
        .StaticProperty<&Util::TempCachePath>("TempCachePath")
        .StaticProperty<&Util::CacheFilePath>("CacheFilePath")
        .StaticProperty<&Util::NewUpdateInfoUrl>("NewUpdateInfoUrl")
        .Static("AppContentPath", [] { return Util::AppContentPath(); })
        .Static("AppContentPath", [](bool isCommon) { return Util::AppContentPath(isCommon); })
        .Static("GetBundleLocalPathByName", [](const std::string& name) { return Util::GetBundleLocalPathByName(name); })
        .Static("GetEngineBundleLocalPath", [](const std::string& name) { return Util::GetEngineBundleLocalPath(name); })
        .Static("GetEngineBundleStreamingPath",
                [](const std::string& name) { return Util::GetEngineBundleStreamingPath(name); })
        .Static("md5", [](const std::string& source) { return Util::md5(source); })
        .Static<&Util::md5file>("md5file")
        .Static("ClearChild", [](engine::GameObject* go) { Util::ClearChild(go); })
        .Static<&Util::ClearMemory>("ClearMemory")
        .Static<&Util::CheckRuntimeFile>("CheckRuntimeFile")
        .Static<&Util::CheckEnvironment>("CheckEnvironment");

    // Unlike Util, this class and the two after it are registered without the "ScriptFramework."
    // prefix.
    lua::Class<CommonUtils>(state, "CommonUtils")
        .StaticProperty<&CommonUtils::FileRootPath>("FileRootPath")
        .Static<&CommonUtils::GetFileContent>("GetFileContent")
        .Static<&CommonUtils::SaveFileContent>("SaveFileContent")
        .Static<&CommonUtils::SaveToFile>("SaveToFile")
        .Static<&CommonUtils::SaveKeyFile>("SaveKeyFile")
        .Static<&CommonUtils::GetByFile>("GetByFile")
        .Static<&CommonUtils::DelByFile>("DelByFile")
        .Static<&CommonUtils::GetPlayerInfo>("GetPlayerInfo")
        .Static<&CommonUtils::SavePlayerInfo>("SavePlayerInfo")
        .Static<&CommonUtils::CompareVersion>("CompareVersion")
        .Static<&CommonUtils::TransformNetSpeedStr>("TransformNetSpeedStr")
        .Static("EscapeURL", [](const std::string& url) { return CommonUtils::EscapeURL(url); })
        .Static("CreateMD5Hash", [](const std::string& input) { return CommonUtils::CreateMD5Hash(input); })
        .Static<&CommonUtils::IsWifiConnect>("IsWifiConnect")
        .Static<&CommonUtils::GetKeyCodeNum>("GetKeyCodeNum")
        .Static<&CommonUtils::GetLangASEngineLanguageCode>("GetLangASEngineLanguageCode")
        .Static<&CommonUtils::ReportException>("ReportException");

    lua::Class<DateUtils>(state, "DateUtils")
        .Static<&DateUtils::TimeStamp2YMD>("TimeStamp2YMD")
        .Static<&DateUtils::TimeStamp2ShortDate>("TimeStamp2ShortDate")
        .Static<&DateUtils::GetMonthNames>("GetMonthNames");

    lua::Class<SceneUtils>(state, "SceneUtils").Static<&SceneUtils::LoadScene>("LoadScene");
}

// A new binder for the core services has to be called here as well to reach callers that use only
// this function.
void BindCoreServicesLua(lua::State& state) {
    BindLoggerLua(state);
    BindPersistentDataMgrLua(state);
    BindRadavConstLua(state);
    BindUtilLua(state);
    BindADLocalLogLua(state);
}
