#include "core/LuaModuleHookups.h"

#include "core/GuestureCheck.h"
#include "core/LuaGameObjectBridge.h"
#include "core/NativeModule.h"

namespace LuaModuleHookups {

namespace {

template <class D, class H>
LuaModule::Unhook Hook(D& delegate, H handler) {
    auto token = delegate.Add(handler);
    return [&delegate, token] { delegate.Remove(token); };
}

}  // namespace

std::vector<LuaModule::Unhook> HookHandlers() {
    std::vector<LuaModule::Unhook> unhooks;
    // ---- Hook-ups onto classes of later subsystems (marked; finish them with those classes) ----
    // Completed by the resource work: ResourceManager::InitCallBack += LuaModule::AssetLoadedFinish
    // Completed by the version-manager work: VersionManager::InitCallBack += LuaModule::AssetLoadedFinish
    // Completed by the UI work: UIEventHandle::object2Handle += LuaModule::HandleUIEvent
    // Completed by the UI work: UIEventHandle::objectHandle += LuaModule::HandleUIClickEvent
    // Completed by the UI work: UIEventHandle::objectVector2Handle += LuaModule::HandleObjectVector2Event
    // ---- end ----
    unhooks.push_back(Hook(NativeModule::FloatCallBack, &LuaModule::HandleNativeFloatEvent));
    unhooks.push_back(Hook(NativeModule::NullCallBack, &LuaModule::HandleNativeNullEvent));
    unhooks.push_back(Hook(NativeModule::ObjectNotify, &LuaModule::HandleNativeObjectEvent));
    unhooks.push_back(Hook(NativeModule::StringCallBack, &LuaModule::HandleNativeStringEvent));
    unhooks.push_back(Hook(LuaGameObjectBridge::gameobjectNotify, &LuaModule::HandleGameObjectNotify));
    unhooks.push_back(Hook(GuestureCheck::pressNotify, &LuaModule::HandleGuesturePressEvent));
    unhooks.push_back(Hook(GuestureCheck::dragNotify, &LuaModule::HandleGuestureDragEvent));
    // ---- Hook-ups onto classes of later subsystems (marked; finish them with those classes) ----
    // Completed by the UI work: UIEventHandle::onCollisionEnter += LuaModule::HandleGameObject2Event
    // Completed by the ball-drop work: VuzirBallManager::onBallDownOver += LuaModule::HandleGameObjectBallDownOver
    // Each line becomes: unhooks.push_back(Hook(Class::delegate, &LuaModule::Handler));
    // ---- end ----
    return unhooks;
}

void ClearScriptDelegates() {
    // Completed by the version-manager work: VersionManager::OnDownloadStateChange.Clear();
}

ScriptReader BuiltInScriptReader() {
    // Completed by the script-loading work: return LuaFileUtils::ReadFile (the manifest lookup).
    return {};
}

ScriptReader DownloadedScriptReader() {
    // Completed by the script-loading work: LuaFileUtils::ReadDownloadFile + Packet::Decrypt
    // under the script-file key.
    return {};
}

}  // namespace LuaModuleHookups
