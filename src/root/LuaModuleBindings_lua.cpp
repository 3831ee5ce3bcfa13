// The bound classes of the scripts, registered in dependency order (bases first).

#include "core/GuestureCheck_lua.h"
#include "core/InputManager.h"
#include "core/LuaModule.h"
#include "root/LuaModuleBindings.h"
#include "core/NativeModule.h"
#include "core/MultiLanguageUtil_lua.h"
#include "core/Util_lua.h"
#include "core/YarrowhallDelegates_lua.h"
#include "engine/AnimationClip.h"
#include "engine/Assets.h"
#include "engine/Component.h"
#include "engine/GameObject.h"
#include "engine/Resources.h"
#include "lua/Class.h"
#include "minigames/MiniGamesBindings.h"
#include "net/NetBindings.h"
#include "hotupdate/HotUpdateBindings.h"
#include "hotupdate/UpdateManagerBindings.h"
#include "net/YarrowhallHttpClientBindings.h"
#include "sdk/SDKMgr_lua.h"
#include "tracking/HalcyraAnalyseSystem_lua.h"
#include "telemetry/RuRidevadizMgr_lua.h"
#include "telemetry/LuaDebugService_lua.h"
#include "telemetry/ZtProfilerLifecycleCapture_lua.h"
#include "tracking/HalcyraDataTool_lua.h"
#include "ui/UITools_lua.h"
#include "voice/VoiceBindings.h"
#include "voice/VoiceMessageBindings.h"
#include "widgets/AnimationComponents_lua.h"
#include "widgets/UIEffectPreviewBinder_lua.h"
#include "widgets/UILoopScrollView_lua.h"
#include "widgets/WidgetComponents_lua.h"

namespace {

// Binds the engine types that scripts handle. Each lua::Class names the C++ type, its base where
// it has one, and the text name scripts know it by. That text is independent of the C++ name, so
// renaming a C++ class must leave the string alone or the scripts lose it.
void BindEngineBasics(lua::State& state) {
    // activeSelf is bound with a getter only; a script changes it through SetActive. GetComponent
    // returns the plain pointer taken out of the shared one, so the value handed to the binding
    // carries no ownership of the component.
    lua::Class<engine::GameObject, engine::Object>(state, "engine.GameObject")
        .Property("activeSelf", [](engine::GameObject& g) { return g.activeSelf(); })
        .Method("SetActive", [](engine::GameObject& g, bool on) { g.SetActive(on); })
        // The first component of a registered type name, nil when the object has none.
        .Method("GetComponent", [](engine::GameObject& g, const std::string& typeName) { return g.GetComponent(typeName).get(); })
        // The child at a path of names ("a/b"), nil when there is none.
        .Method("FindChild", [](engine::GameObject& g, const std::string& path) { return g.FindChild(path); });
    lua::Class<engine::Component, engine::Object>(state, "engine.Component")
        .Property("gameObject", [](engine::Component& c) { return c.gameObject(); });
    // Registered before Texture2D, which names it as base.
    lua::Class<engine::Texture, engine::Object>(state, "engine.Texture")
        .Property("width", [](engine::Texture& t) { return t.width(); })
        .Property("height", [](engine::Texture& t) { return t.height(); });
    // Adds no members of its own: width and height are declared on engine.Texture.
    lua::Class<engine::Texture2D, engine::Texture>(state, "engine.Texture2D");
    // These four are bound by pointer to member, while the neighbouring classes wrap their calls
    // in lambdas. Either way the quoted name is what scripts use.
    lua::Class<engine::AudioClip, engine::Object>(state, "engine.AudioClip")
        .Property<&engine::AudioClip::samples>("samples")
        .Property<&engine::AudioClip::frequency>("frequency")
        .Property<&engine::AudioClip::channels>("channels")
        .Property<&engine::AudioClip::length>("length");
    lua::Class<engine::AnimationClip, engine::Object>(state, "engine.AnimationClip")
        .Property("length", [](engine::AnimationClip& c) { return c.length(); });
    // engine.Resources.UnloadUnusedAssets(): frees every asset that nothing uses any more, the
    // ones the scripts dropped included (engine/Resources.h); its operation is already done.
    lua::Class<engine::Resources>(state, "engine.Resources")
        .Static("UnloadUnusedAssets", [] { return engine::Resources::UnloadUnusedAssets(); });
}

// Registers delegate types, not delegate objects. RegisterBindings calls this ahead of BindCore,
// which hands out the delegate objects of NativeModule. A signature that scripts are to use needs
// its own line here, with the text name they will see.
void BindDelegates(lua::State& state) {
    lua::BindDelegate<YarrowhallDelegates::ObjectDelegate>(state, "YarrowhallDelegates.ObjectDelegate");
    lua::BindDelegate<YarrowhallDelegates::NullDelegate>(state, "YarrowhallDelegates.NullDelegate");
    lua::BindDelegate<YarrowhallDelegates::StringDelegate>(state, "YarrowhallDelegates.StringDelegate");
    lua::BindDelegate<YarrowhallDelegates::FloatDelegate>(state, "YarrowhallDelegates.FloatDelegate");
    lua::BindDelegate<YarrowhallDelegates::BoolGameObjectDelegate>(state, "YarrowhallDelegates.BoolGameObjectDelegate");
    lua::BindDelegate<YarrowhallDelegates::GameObjectDelegate>(state, "YarrowhallDelegates.GameObjectDelegate");
    lua::BindDelegate<YarrowhallDelegates::UIGameObject2Handle>(state, "YarrowhallDelegates.UIGameObject2Handle");
    lua::BindDelegate<YarrowhallDelegates::UIObjectHandle>(state, "YarrowhallDelegates.UIObjectHandle");
    lua::BindDelegate<YarrowhallDelegates::UIObject2Handle>(state, "YarrowhallDelegates.UIObject2Handle");
    lua::BindDelegate<YarrowhallDelegates::UIGameObjectVector2>(state, "YarrowhallDelegates.UIGameObjectVector2");
    lua::BindDelegate<YarrowhallDelegates::UpdateProgressDelegate>(state, "YarrowhallDelegates.UpdateProgressDelegate");
}

void BindCore(lua::State& state) {
    // The getter asks InputManager::Instance() when it is called instead of keeping a pointer from
    // registration time, so it does not depend on the manager existing when the bindings are made.
    // Keys and axes each have a register and a remove call.
    lua::Class<InputManager>(state, "InputManager")
        .StaticProperty("Instance", [] { return InputManager::Instance(); })
        .Method<&InputManager::RegisterKey>("RegisterKey")
        .Method<&InputManager::RemoveKey>("RemoveKey")
        .Method<&InputManager::RegisterInputAxis>("RegisterInputAxis")
        .Method<&InputManager::RemoveInputAxis>("RemoveInputAxis");
    // Only this one function of LuaModule is opened to scripts. It is the same entry that
    // GMFloatBtn uses from C++ to run its chunk.
    lua::Class<LuaModule>(state, "LuaModule")
        .Static<&LuaModule::EditorTryDoString>("EditorTryDoString");
    // Each getter returns the address of the static delegate, so scripts work on the very object
    // that C++ raises. LuaModuleHookups::HookHandlers adds LuaModule's handlers to the same four,
    // so a change made here by a script acts on a list shared with them. Returning by value would
    // give the script a copy, and handlers added to it would never be called.
    lua::Class<NativeModule>(state, "NativeModule")
        .StaticProperty("ObjectNotify", [] { return &NativeModule::ObjectNotify; })
        .StaticProperty("NullCallBack", [] { return &NativeModule::NullCallBack; })
        .StaticProperty("StringCallBack", [] { return &NativeModule::StringCallBack; })
        .StaticProperty("FloatCallBack", [] { return &NativeModule::FloatCallBack; });
}

}  // namespace

// The order of the calls matters: a class has to be registered before another one names it as
// base. A new binder therefore goes below the binders of its base classes. None of the calls hands
// back a result here, so a failing binder cannot be noticed from a return value.
void RegisterBindings(lua::State& state) {
    // Comes first because it registers engine.GameObject, engine.Component and the asset types,
    // the general classes that later binders can build on.
    BindEngineBasics(state);
    BindDelegates(state);
    BindCore(state);
    // From here on the binders belong to the separate subsystems, and each receives the same
    // state.
    BindCoreServicesLua(state);
    Corlanix::TCP::RegisterNetBindings(state);
    Corlanix::Net::RegisterHttpBindings(state);
    BindMultiLanguageUtil(state);
    BindUpdateManagerLua(state);
    BindResourceManagerLua(state);
    BindVersionManagerLua(state);
    BindDownloadManagersLua(state);
    BindUI(state);
    BindEffectBinder(state);
    BindToolkitAdditions(state);
    BindLoopScrollViews(state);
    BindFlowTable(state);
    VuzirBallGame::BindVuzirBall(state);
    BindSlotsAndScratch(state);
    BindWidgetComponents(state);
    BindAnimationComponents(state);
    BindSDKMgrLua(state);
    BindSdkBridgesLua(state);
    Brindlecove::VoIP::RegisterVoiceMessageBindings(state);
    BindHalcyraDataTool(state);
    BindHalcyraAnalyseSystem(state);
    BindRuRidevadizMgr(state);
    BindZtProfilerLifecycleCapture(state);
    BindLuaDebugService(state);
    BindMainRoad(state);
    TRTCVoiceRoom::RegisterVoiceBindings(state);
}
