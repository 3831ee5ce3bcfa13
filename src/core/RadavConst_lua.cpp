/*
 * Registers the app's constant classes and the channel record with a Lua state, so that scripts
 * reach them under the names given here. Values that can change are bound through accessor
 * functions, and fixed ones are handed over once as constants. The channel record type is
 * registered before AppData, whose ChannelData property gives scripts access to the current
 * record.
 */
#include <string>

#include "core/AppConst.h"
#include "core/AppData.h"
#include "core/ChannelData.h"
#include "core/LuaConst.h"
#include "core/RadavConst.h"
#include "core/ThirdPartyConst.h"
#include "core/Util_lua.h"
#include "lua/Class.h"
#include "lua/State.h"

void BindRadavConstLua(lua::State& state) {
    {
        // Only accessor functions are passed here, so binding does not itself run the first-use
        // set-up of RadavConst; the first read or write of one of its texts does.
        lua::Class<RadavConst> c(state, "RadavConst");
#define RADAV_CONST_BIND_W(name) c.StaticProperty<&RadavConst::name, &RadavConst::Set##name>(#name);
// A fixed text refuses a script's write instead of being shadowed by it.
#define RADAV_CONST_BIND_R(name)                                      \
    c.StaticProperty(                                                 \
        #name, [] { return RadavConst::name(); },                     \
        [](const std::string&) { throw lua::ArgError("RadavConst." #name " is read-only"); });
        // Both header lists are expanded, so a name added to either becomes a script property
        // without a change here. The list it is in decides whether writes work: assigning
        // UpdateTextPath raises "RadavConst.UpdateTextPath is read-only".
        RADAV_CONST_WRITABLE_TEXTS(RADAV_CONST_BIND_W)
        RADAV_CONST_READONLY_TEXTS(RADAV_CONST_BIND_R)
#undef RADAV_CONST_BIND_W
#undef RADAV_CONST_BIND_R
        c.Static<&RadavConst::GetServerCode>("GetServerCode")
            .Static<&RadavConst::SetServerConfig>("SetServerConfig")
            .Static<&RadavConst::GetClientVersionLabel>("GetClientVersionLabel")
            .Static<&RadavConst::IsSupportASTC>("IsSupportASTC");
    }

    // ThirdPartyConst.TryGetValue(key) returns found, value.
    lua::Class<ThirdPartyConst>(state, "ThirdPartyConst").Static<&ThirdPartyConst::TryGetValue>("TryGetValue");

    using ScriptFramework::AppConst;
    // DebugMode, UserId, SocketPort and SocketAddress have a getter and a setter, so script writes
    // go through the C++ setter. A script that changes DebugMode therefore also changes the form
    // of the label from GetClientVersionLabel(). FrameworkRoot is given a getter alone.
    lua::Class<AppConst>(state, "ScriptFramework.AppConst")
        .StaticProperty<&AppConst::DebugMode, &AppConst::SetDebugMode>("DebugMode")
        .Constant("ExampleMode", AppConst::ExampleMode)
        .Constant("UpdateMode", AppConst::UpdateMode)
        .Constant("LuaByteMode", AppConst::LuaByteMode)
        .Constant("LuaBundleMode", AppConst::LuaBundleMode)
        .Constant("TimerInterval", AppConst::TimerInterval)
        .Constant("GameFrameRate", AppConst::GameFrameRate)
        .Constant("AppName", std::string(AppConst::AppName))
        .Constant("LuaTempDir", std::string(AppConst::LuaTempDir))
        .Constant("ExtName", std::string(AppConst::ExtName))
        .Constant("AppPrefix", std::string(AppConst::AppPrefix))
        .Constant("WebUrl", std::string(AppConst::WebUrl))
        .StaticProperty<&AppConst::UserId, &AppConst::SetUserId>("UserId")
        .StaticProperty<&AppConst::SocketPort, &AppConst::SetSocketPort>("SocketPort")
        .StaticProperty<&AppConst::SocketAddress, &AppConst::SetSocketAddress>("SocketAddress")
        .StaticProperty<&AppConst::FrameworkRoot>("FrameworkRoot");

    lua::Class<LuaConst>(state, "LuaConst")
        .Constant("bindingLuaDir", std::string(LuaConst::bindingLuaDir))
        .Constant("gameLuaDir", std::string(LuaConst::gameLuaDir))
        .Constant("slotsDir", std::string(LuaConst::slotsDir))
        .Constant("osDir", std::string(LuaConst::osDir))
        .Constant("openLuaSocket", LuaConst::openLuaSocket);

    lua::Class<YarrowhallAppUtil>(state, "YarrowhallAppUtil")
        .Constant("iosDis", std::string(YarrowhallAppUtil::iosDis))
        .Constant("androidDis", std::string(YarrowhallAppUtil::androidDis))
        .Constant("windonsDis", std::string(YarrowhallAppUtil::windonsDis))
        .Constant("osDir", std::string(YarrowhallAppUtil::osDir));

    // Registers the name with no members bound to it.
    lua::Class<CommandConst>(state, "CommandConst");

    using Halcyra::ChannelData;
    // RadavConst reads these fields too: ChannelID takes part in choosing the server code, while
    // Version, Branch, Svn and ModuleCtl go into the version label.
    lua::Class<ChannelData>(state, "Halcyra.ChannelData")
        .Property<&ChannelData::ChannelID>("ChannelID")
        .Property<&ChannelData::Version>("Version")
        .Property<&ChannelData::Branch>("Branch")
        .Property<&ChannelData::Svn>("Svn")
        .Property<&ChannelData::ModuleCtl>("ModuleCtl")
        .Property<&ChannelData::AppName>("AppName")
        .Method<&ChannelData::ToString>("ToString");

    // AppData.NewUpdateData is shown by the version-information bindings, with its record type.
    lua::Class<AppData>(state, "AppData").StaticProperty<&AppData::ChannelData, &AppData::SetChannelData>("ChannelData");
}
