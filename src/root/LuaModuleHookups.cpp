/*
 * Connects the Lua host to the rest of the program. HostWiring returns an object through which
 * LuaModule registers the bindings, attaches its handlers to the static delegates and obtains its
 * two script readers. Attaching yields a list of undo functions, which the holder runs to detach
 * again.
 */
#include "root/LuaModuleHookups.h"

#include "core/GuestureCheck.h"
#include "core/LuaGameObjectBridge.h"
#include "core/NativeModule.h"
#include "hotupdate/LuaFileUtils.h"
#include "hotupdate/ResourceManager.h"
#include "hotupdate/VersionManager.h"
#include "hotupdate/morvane/Versions.h"
#include "minigames/VuzirBallManager.h"
#include "root/LuaModuleBindings.h"
#include "ui/UIEventHandle.h"

namespace LuaModuleHookups {

namespace {

// Adds the handler and returns the function that removes exactly that one by its token. The
// delegate is captured by reference, so it must outlive the returned function; the callers below
// pass static members.
template <class D, class H>
LuaModule::Unhook Hook(D& delegate, H handler) {
    auto token = delegate.Add(handler);
    return [&delegate, token] { delegate.Remove(token); };
}

}  // namespace

// The caller must keep the result: dropping the list without running its functions leaves the
// handlers attached.
std::vector<LuaModule::Unhook> HookHandlers() {
    std::vector<LuaModule::Unhook> unhooks;
    // Both managers report to the same handler, so AssetLoadedFinish can be called from either
    // source.
    unhooks.push_back(Hook(ResourceManager::InitCallBack, &LuaModule::AssetLoadedFinish));
    unhooks.push_back(Hook(VersionManager::InitCallBack, &LuaModule::AssetLoadedFinish));
    unhooks.push_back(Hook(UIEventHandle::object2Handle, &LuaModule::HandleUIEvent));
    unhooks.push_back(Hook(UIEventHandle::objectHandle, &LuaModule::HandleUIClickEvent));
    unhooks.push_back(Hook(UIEventHandle::objectVector2Handle, &LuaModule::HandleObjectVector2Event));
    unhooks.push_back(Hook(NativeModule::FloatCallBack, &LuaModule::HandleNativeFloatEvent));
    unhooks.push_back(Hook(NativeModule::NullCallBack, &LuaModule::HandleNativeNullEvent));
    unhooks.push_back(Hook(NativeModule::ObjectNotify, &LuaModule::HandleNativeObjectEvent));
    unhooks.push_back(Hook(NativeModule::StringCallBack, &LuaModule::HandleNativeStringEvent));
    unhooks.push_back(Hook(LuaGameObjectBridge::gameobjectNotify, &LuaModule::HandleGameObjectNotify));
    unhooks.push_back(Hook(GuestureCheck::pressNotify, &LuaModule::HandleGuesturePressEvent));
    unhooks.push_back(Hook(GuestureCheck::dragNotify, &LuaModule::HandleGuestureDragEvent));
    unhooks.push_back(Hook(VuzirBallGame::VuzirBallManager::onBallDownOver, &LuaModule::HandleGameObjectBallDownOver));
    unhooks.push_back(Hook(UIEventHandle::onCollisionEnter, &LuaModule::HandleGameObject2Event));
    return unhooks;
}

void ClearScriptDelegates() {
    // HookHandlers does not attach to this delegate, so none of its undo functions covers it; it
    // is emptied as a whole.
    VersionManager::OnDownloadStateChange.Clear();
}

ScriptReader BuiltInScriptReader(ScriptReader searchFolders) {
    // Built-in scripts come through the loaded version manifests and the asset package. Before
    // any manifest is loaded (development runs, tools) the host reads its search folders; after
    // that a script on disk that no manifest lists is not found.
    return [searchFolders = std::move(searchFolders)](const std::string& name) -> std::optional<std::string> {
        // Tested on each read, not when the reader is built, so a reader made early switches over
        // once manifests are loaded.
        if (morvane::Versions::Manifests.empty()) {
            // Calling an empty std::function would throw, so a missing folder reader counts as
            // script not found.
            return searchFolders ? searchFolders(name) : std::nullopt;
        }
        return LuaFileUtils::Instance().ReadFile(name);
    };
}

ScriptReader DownloadedScriptReader() {
    // A downloaded config runs only when it matches its MD5 entry; it is deciphered under the
    // script-file key.
    return [](const std::string& name) { return LuaFileUtils::ReadCheckedDownloadScript(name); };
}

namespace {

// Adapts the free functions to the interface LuaModule expects. The qualified names are needed: an
// unqualified call would find the member of the same name and recurse.
class RootWiring final : public LuaModule::Wiring {
public:
    void RegisterBindings(lua::State& state) override { ::RegisterBindings(state); }
    std::vector<LuaModule::Unhook> HookHandlers() override { return LuaModuleHookups::HookHandlers(); }
    void ClearScriptDelegates() override { LuaModuleHookups::ClearScriptDelegates(); }
    ScriptReader BuiltInScriptReader(ScriptReader searchFolders) override {
        return LuaModuleHookups::BuiltInScriptReader(std::move(searchFolders));
    }
    ScriptReader DownloadedScriptReader() override { return LuaModuleHookups::DownloadedScriptReader(); }
    // Goes to the same LuaFileUtils instance that BuiltInScriptReader reads from.
    void AddSearchPath(const std::string& folder) override { LuaFileUtils::Instance().AddSearchPath(folder); }
};

}  // namespace

// Each call makes a new object, but RootWiring has no fields, so all instances behave alike.
std::shared_ptr<LuaModule::Wiring> HostWiring() { return std::make_shared<RootWiring>(); }

}  // namespace LuaModuleHookups
