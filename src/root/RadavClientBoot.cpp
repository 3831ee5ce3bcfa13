/*
 * Builds the app's root object and fills the hooks through which the core parts reach the UI, the
 * Lua host, the network code and the asset managers. CreateRootObject drives the sequence: it
 * installs the services, registers the component types, sets the two language sources and then
 * adds the RadavClient component, which by then can rely on all of them. The hooks are plain
 * functions and lambdas without captures, so they hold no state of their own and look up their
 * targets when they are called.
 */
#include "root/RadavClientBoot.h"

#include <memory>
#include <utility>

#include "root/Bootstrap.h"
#include "core/CoroutineManager.h"
#include "core/Fps.h"
#include "core/LogUpload.h"
#include "core/LuaModule.h"
#include "core/RootServices.h"
#include "core/MultiLanguageChildUtil.h"
#include "core/MultiLanguageUtil.h"
#include "root/RadavClient.h"
#include "core/RadavConst.h"
#include "engine/Application.h"
#include "engine/Debug.h"
#include "engine/GameObject.h"
#include "engine/Scene.h"
#include "engine/WebRequest.h"
#include "hotupdate/ResourceManager.h"
#include "hotupdate/UpdateManager.h"
#include "hotupdate/VersionManager.h"
#include "minigames/PhysicsBaseEntity.h"
#include "minigames/Scratch.h"
#include "minigames/Slots.h"
#include "minigames/VuzirBallManager.h"
#include "net/NetWorkUtils.h"
#include "net/YarrowhallHttpClient.h"
#include "root/LuaModuleHookups.h"
#include "sdk/NativeUtils.h"
#include "sdk/SDKUtils.h"
#include "telemetry/ZtFileUpload.h"
#include "skeleton/Skeleton.h"
#include "ui/Cosmetics.h"
#include "ui/IMO.h"
#include "ui/InitErrorTipsHelper.h"
#include "ui/LoadingView.h"
#include "ui/LogManager.h"
#include "ui/NetWorkDetectionView.h"
#include "ui/PlayerBagIconManager.h"
#include "ui/ScreenAdapters.h"
#include "ui/SmallViews.h"
#include "ui/TipsManager.h"
#include "ui/TipsView.h"
#include "ui/UIRedPoint.h"
#include "uikit/UIKit.h"
#include "widgets/UIEffectComponents.h"
#include "widgets/AnimationComponents.h"
#include "widgets/WidgetComponents.h"

std::string PlatformSystemLanguage() {
    if (engine::Application::platform() == engine::RuntimePlatform::Android) return SDKUtils::GetSystemLanguage();
    return std::string(engine::ToIsoCode(engine::Application::systemLanguage()));
}

void RegisterAppComponentTypes() {
    InstallRootServices();
    uikit::RegisterComponents();
    skeleton::RegisterComponents();
    MultiLanguageChildUtil::RegisterComponent();
    RegisterBootstrapComponents();
    TipsView::RegisterComponent();
    LoadingView::RegisterComponent();
    NetWorkDetectionView::RegisterComponent();
    RedPointSystem::UIRedPoint::RegisterComponent();
    LogView::RegisterComponent();
    Fps::RegisterComponent();
    PhysicsBaseEntity::RegisterComponents();
    RegisterAnimationComponents();
    VuzirBallGame::VuzirBallManager::RegisterComponents();
    RegisterSlotsComponents();
    RegisterScratchComponents();
    RegisterWidgetComponents();
    RegisterUIEffectComponents();
    RegisterCosmetics();
    RegisterPlayerBagIconManager();
    RegisterScreenAdapters();
    RegisterSmallViews();
}

void InstallRootServices() {
    // Each setter below gets a function address, a value built on the spot or lambdas that capture
    // nothing. No hook depends on an object that might be gone by the time it runs, which is why
    // this function can be called from several places.
    RootServices::SetAbortHandler(&RadavClient::AbortErrorHandler);
    // What the lower subsystems show through the UI: the network-detection view, the update
    // flow's prompts and the start-up failure report.
    Corlanix::Net::NetWorkUtils::SetNetworkDetectionOpener(&NetWorkDetectionView::Open);
    // The tip arrives by value, so its two callbacks can be moved into the queue. The argument
    // order is that of Push, which differs in kind between texts, callbacks and flags; keep it
    // when adding a field.
    UpdateManager::SetTipsQueue([](UpdateTip tip) {
        TipsManager::Instance()->Push(tip.id, tip.content, std::move(tip.confirmEvent), std::move(tip.cancelEvent),
                                      tip.confirmBtnText, tip.cancelBtnText, tip.errorTipsText,
                                      tip.waitCancelEventFinish, tip.showCancelBtn);
    });
    ResourceManager::SetFailureReport(&InitErrorTipsHelper::Show);
    LuaModule::SetWiring(LuaModuleHookups::HostWiring());
    LogUpload::SetTransport({
        .post =
            [](const std::string& id, std::shared_ptr<engine::WebRequest> www) {
                // The request is a coroutine. Handing it to the manager lets post return at once,
                // and the web request stays owned by the coroutine through the moved shared
                // pointer.
                Corlanix::CoroutineManager::AddCoroutine(
                    Corlanix::Net::YarrowhallHttpClient::getInstance()->request(id, std::move(www), false));
            },
        .upload =
            [](const std::string& target, const std::string& filepath) {
                Zt::ZtFileUpload::UploadFile(target, filepath, [](bool success, const std::string& msg) {
                    // Runs when the upload ends, whether it succeeded or not. The scripts tell the
                    // cases apart by "success"; a failed upload gives Method "ZtLogUploadResult",
                    // success false and the message, which is also logged.
                    NativeUtils::CallBackToLua({{"Method", "ZtLogUploadResult"}, {"success", success}, {"msg", msg}});
                    engine::Debug::Log(msg);
                });
            },
    });
    MultiLanguageUtil::SetAssetSources({
        .textAsset = [](const std::string& asset) -> std::optional<std::string> {
            // An asset the version manager does not list gives nullopt, which the caller can tell
            // from a listed asset whose text is empty.
            if (!VersionManager::Contains(asset)) return std::nullopt;
            return VersionManager::LoadTextAsset(asset);
        },
        .realAssetPath = [](const std::string& path) { return ResourceManager::getInstance().GetRealAssetPath(path); },
        .uiRoot = [] { return IMO::UIRoot(); },
        .guiCamera = [] { return IMO::guiCamera(); },
    });
}

void CreateRootObject() {
    // The search goes by component type, not by object name. When one is found, nothing below
    // runs, so the services and language sources stay as they are.
    if (engine::FindObjectOfType<RadavClient>() != nullptr) return;
    // Component types that the built-in templates carry, and the device language that the
    // server code is chosen by, before anything loads.
    RegisterAppComponentTypes();
    RadavConst::SetSystemLanguageSource(&MultiLanguageUtil::GetSystemLanguageShort);
    // The second link of the language chain: RadavConst asks MultiLanguageUtil, and that asks
    // PlatformSystemLanguage. Both links are set before AddComponent, so the root component does
    // not meet a missing source.
    MultiLanguageUtil::SetPlatformLanguageSource(&PlatformSystemLanguage);
    auto object = engine::GameObject::Create("RadavClient");
    object->AddComponent<RadavClient>();
}
