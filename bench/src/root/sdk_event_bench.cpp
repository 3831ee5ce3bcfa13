// One event raised with NativeUtils.CallBackToLua (map to JSON text, SDKMgr, the native module's
// dispatch, "LuaAPI.Native.OnNotify" in real LuaJIT) beside two baselines: a bare lua_pcall of the
// same handler with the text written once beforehand (the old figure, kept), and the same call
// with the map written to its text in every call, as the measured path must (the fair one).
// Aim: at most 3 times the bare call.

#include <benchmark/benchmark.h>

#include <lua.hpp>

#include <filesystem>
#include <fstream>
#include <memory>

#include "BenchTemp.h"
#include "core/AppData.h"
#include "core/LuaModule.h"
#include "core/NativeModule.h"
#include "root/RadavClient.h"
#include "root/RadavClientBoot.h"
#include "core/RadavConst.h"
#include "engine/Debug.h"
#include "engine/Engine.h"
#include "sdk/NativeUtils.h"
#include "sdk/SDKMgr.h"
#include "ui/PanelManager.h"

namespace {

constexpr const char* kHandler = R"(
heard = 0
LuaAPI = { Native = {} }
function LuaAPI.GameUpdate() end
function LuaAPI.Native.OnNotify(id, json) heard = heard + #json end
function Main() end
)";

const nlohmann::ordered_json& Event() {
    static const nlohmann::ordered_json event = {{"stateCode", "0"}, {"Method", "OnShareCallback"}, {"info", "OK"}, {"errorCode", "0"}};
    return event;
}

class World {
public:
    World() {
        folder_ = radav::bench::TempFolder("sdk_event");
        std::filesystem::create_directories(folder_ / "Resources" / "Data");
        std::filesystem::create_directories(folder_ / "Resources" / "UI" / "Reservation" / "Prefab");
        std::filesystem::create_directories(folder_ / "Assets" / "Scripts_lua");
        std::ofstream(folder_ / "Resources" / "Data" / "AppSettings.asset.json")
            << R"({"ZtReporterUrl": "http://127.0.0.1:1/", "NewUpdateURLHost": "127.0.0.1:1", "CDNNewUpdateURL": ""})";
        std::ofstream(folder_ / "Resources" / "Data" / "ChannelData.asset.json")
            << R"({"ChannelID": "2011", "Version": "1.0.0", "Svn": 1, "AppName": "Radav"})";
        std::ofstream(folder_ / "Resources" / "UI" / "Reservation" / "Prefab" / "Loading.prefab.json") << R"({"name": "Loading"})";
        std::ofstream(folder_ / "Assets" / "Scripts_lua" / "Main.lua") << kHandler;
        previous_ = std::filesystem::current_path();
        std::filesystem::current_path(folder_);
        clock_ = std::make_shared<engine::ManualClock>();
        engine::EngineConfig config;
        config.clock = clock_;
        config.platform = engine::RuntimePlatform::Other;
        config.resourcesRoot = (folder_ / "Resources").string();
        engine::Engine::Start(config);
        engine::Debug::SetConsoleOutput(false);
        RadavConst::Reset();
        AppData::Reset();
        RadavClient::ResetProcessState();
        PanelManager::OnRelease();
        CreateRootObject();
        for (int i = 0; i < 4; ++i) {
            clock_->Advance(0.0625);
            engine::Engine::Get().Step(0.0625f);
        }
        root_ = RadavClient::Instance();
        root_->RemoveAllModules();
        lua_ = std::make_shared<LuaModule>();
        root_->AddModule(lua_);
        lua_->Initialize(*root_);
        root_->AddModule(std::make_shared<NativeModule>());
        SDKMgr::RegisterOperateType("OnShareCallback", "share");
        SDKMgr::Instance();
    }
    ~World() {
        root_->RemoveAllModules();
        lua_.reset();
        engine::Engine::Shutdown();
        std::filesystem::current_path(previous_);
    }

private:
    std::filesystem::path folder_;
    std::filesystem::path previous_;
    std::shared_ptr<engine::ManualClock> clock_;
    RadavClient* root_ = nullptr;
    std::shared_ptr<LuaModule> lua_;
};

void BM_CallBackToLua(benchmark::State& state) {
    World world;
    for (auto _ : state) NativeUtils::CallBackToLua(Event());
}
BENCHMARK(BM_CallBackToLua);

// The baselines: the handler called straight with lua_pcall, with the text written once before
// the loop (serialise 0) or written from the map in every call (serialise 1).
void BM_BareLuaPcall(benchmark::State& state) {
    const bool serialise = state.range(0) != 0;
    lua_State* L = luaL_newstate();
    luaL_openlibs(L);
    luaL_dostring(L, kHandler);
    const std::string once = Event().dump();
    std::string fresh;
    for (auto _ : state) {
        if (serialise) fresh = Event().dump();
        const std::string& text = serialise ? fresh : once;
        lua_getglobal(L, "LuaAPI");
        lua_getfield(L, -1, "Native");
        lua_getfield(L, -1, "OnNotify");
        lua_pushstring(L, "share");
        lua_pushlstring(L, text.data(), text.size());
        if (lua_pcall(L, 2, 0, 0) != 0) state.SkipWithError("the handler failed");
        lua_pop(L, 2);
    }
    lua_close(L);
}
BENCHMARK(BM_BareLuaPcall)->ArgName("serialise")->Arg(0)->Arg(1);

}  // namespace
