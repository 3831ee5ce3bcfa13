/*
 * Exposes HalcyraDataTool to the scripts, with each entry forwarding to the C++ member of the same
 * name.
 */
#include "tracking/HalcyraDataTool_lua.h"

#include "lua/Class.h"
#include "lua/State.h"
#include "tracking/HalcyraDataTool.h"

// Scripts that call New get an instance with its own player info and flags, while GetInstance
// hands out the shared one. The two properties read and write the statics directly, so assigning
// postUrlSuffix there leaves isUrlSet as it was and IsInitialized does not change.
void BindHalcyraDataTool(lua::State& state) {
    using T = HalcyraDataTool;
    lua::Class<T>(state, "HalcyraDataTool")
        .Static("New", [] { return std::make_shared<T>(); })
        .Static("GetInstance", [] { return T::GetInstance(); })
        .Method("SetPostUrlSuffix", [](T& t, const std::string& s) { t.SetPostUrlSuffix(s); })
        .Method("SetBatchCount", [](T& t, int n) { t.SetBatchCount(n); })
        .Method("SetGzipEnabled", [](T& t, bool on) { t.SetGzipEnabled(on); })
        .Method("InitializePlayerInfo", [](T& t, const std::string& id, const std::string& name) { t.InitializePlayerInfo(id, name); })
        .Method("IsInitialized", [](T& t) { return t.IsInitialized(); })
        .Method("SendData", [](T& t, const std::string& name, const std::string& json, const std::string& val, bool now) {
            t.SendData(name, json, val, now);
        })
        .Method("SendNow", [](T& t) { t.SendNow(); })
        .StaticProperty(
            "postUrlSuffix", [] { return T::postUrlSuffix; }, [](const std::string& s) { T::postUrlSuffix = s; })
        .StaticProperty(
            "batchCount", [] { return T::batchCount; }, [](int n) { T::batchCount = n; });
}
