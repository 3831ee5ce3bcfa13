/*
 * Prepares the app and then places its root object. CreateRootObject registers the component
 * types, connects the lower subsystems to the UI, installs the language sources and creates the
 * object last, so that the root component finds all of this in place. The hookups are functions
 * handed to static setters, which lets the network and update code reach the UI through a
 * callback.
 */
#include "core/RadavClientBoot.h"

#include "core/Bootstrap.h"
#include "core/Fps.h"
#include "core/MultiLanguageChildUtil.h"
#include "core/MultiLanguageUtil.h"
#include "core/RadavClient.h"
#include "core/RadavConst.h"
#include "engine/Application.h"
#include "engine/GameObject.h"
#include "engine/Scene.h"
#include "hotupdate/ResourceManager.h"
#include "hotupdate/UpdateManager.h"
#include "minigames/PhysicsBaseEntity.h"
#include "minigames/Scratch.h"
#include "minigames/Slots.h"
#include "minigames/VuzirBallManager.h"
#include "net/NetWorkUtils.h"
#include "sdk/SDKUtils.h"
#include "skeleton/Skeleton.h"
#include "ui/Cosmetics.h"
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

// On Android the code comes from the SDK bridge, elsewhere from the engine's language as an ISO
// code. MultiLanguageUtil receives this function as its source and adjusts the result itself, for
// example "fil" to "ph".
std::string PlatformSystemLanguage() {
    if (engine::Application::platform() == engine::RuntimePlatform::Android) return SDKUtils::GetSystemLanguage();
    return std::string(engine::ToIsoCode(engine::Application::systemLanguage()));
}

// A module that brings new component types adds its call here, so that templates and scripts can
// use them.
void RegisterAppComponentTypes() {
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

namespace {

// What the lower subsystems show through the UI: the network-detection view, the update flow's
// prompts and the start-up failure dialog.
void InstallUiHookups() {
    Corlanix::Net::NetWorkUtils::SetNetworkDetectionOpener(&NetWorkDetectionView::Open);
    // The tip arrives by value, so its two callbacks can be moved on into the queue; the texts and
    // flags are passed as they are.
    UpdateManager::SetTipsQueue([](UpdateTip tip) {
        TipsManager::Instance()->Push(tip.id, tip.content, std::move(tip.confirmEvent), std::move(tip.cancelEvent),
                                      tip.confirmBtnText, tip.cancelBtnText, tip.errorTipsText,
                                      tip.waitCancelEventFinish, tip.showCancelBtn);
    });
    ResourceManager::SetFailureReport(&InitErrorTipsHelper::Show);
}

}  // namespace

void CreateRootObject() {
    // Tests for the component, not the object's name, and returns before any registration or
    // hookup is repeated.
    if (engine::FindObjectOfType<RadavClient>() != nullptr) return;
    // Component types that the built-in templates carry, and the device language that the
    // server code is chosen by, before anything loads.
    RegisterAppComponentTypes();
    InstallUiHookups();
    // The two sources form a chain: RadavConst asks GetSystemLanguageShort, which in turn asks
    // PlatformSystemLanguage once the next line has run. Both belong before AddComponent, since
    // until then MultiLanguageUtil answers with the engine's device language even on Android.
    RadavConst::SetSystemLanguageSource(&MultiLanguageUtil::GetSystemLanguageShort);
    MultiLanguageUtil::SetPlatformLanguageSource(&PlatformSystemLanguage);
    auto object = engine::GameObject::Create("RadavClient");
    object->AddComponent<RadavClient>();
}
