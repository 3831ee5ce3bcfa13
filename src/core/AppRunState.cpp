/*
 * Drives the app's running phase, with isInitModules_ as the gate between its steps. CreateModules
 * moves it from NotStart to Created, InitModules from Created to Done, and Update does nothing
 * until Done. OnEnter calls both in that order, and a CreateModules call made earlier simply turns
 * its own into a no-op. The modules themselves are held by the root object, which is looked up
 * anew in each step.
 */
#include "core/AppRunState.h"

#include <exception>
#include <memory>

#include "core/InputModule.h"
#include "core/Localizable.h"
#include "core/Logger.h"
#include "core/LuaModule.h"
#include "core/NativeModule.h"
#include "core/NetModule.h"
#include "core/PersistentDataMgr.h"
#include "core/RadavClient.h"
#include "core/RadavClientTrace.h"
#include "core/RadavConst.h"
#include "hotupdate/VersionManager.h"
#include "net/TcpClient.h"
#include "net/YarrowhallHttpClient.h"
#include "sdk/FirebaseMessageUtil.h"
#include "ui/InitErrorTipsHelper.h"

namespace {

// The background download of every group marked for automatic download and not downloaded yet.
// The version manager's download queues offer HandleAutoDownload once the download-queue work
// adds it (class-wide, or on the instance); until then the call is left in the start-up record
// under its name, like the other calls into classes that are not complete yet.
template <class VM>
constexpr bool kHasStaticAutoDownload = requires { VM::HandleAutoDownload(); };
// A static function can also be called through an instance, so this is true for it as well; the
// static case therefore has to be tested first.
template <class VM>
constexpr bool kHasMemberAutoDownload = requires(VM& vm) { vm.HandleAutoDownload(); };

// A template so that the branches not chosen are dropped at compile time; in a plain function,
// naming a missing member would not compile.
template <class VM>
void StartAutoDownloads() {
    if constexpr (kHasStaticAutoDownload<VM>) {
        VM::HandleAutoDownload();
    } else if constexpr (kHasMemberAutoDownload<VM>) {
        if (VM* manager = VM::Instance()) manager->HandleAutoDownload();
    } else {
        Corlanix::RadavClientTrace::Record("VersionManager.HandleAutoDownload");
    }
}

}  // namespace

// True exactly when StartAutoDownloads takes its recording branch.
bool AppRunState::AutoDownloadRecorded() {
    return !kHasStaticAutoDownload<VersionManager> && !kHasMemberAutoDownload<VersionManager>;
}

void AppRunState::CreateModules() {
    if (isInitModules_ != ModulesInitState::NotStart) return;
    RadavClient* root = RadavClient::Instance();
    // Without a root the state stays NotStart, so a later call can still create the modules.
    if (root == nullptr) return;
    root->AddModule(std::make_shared<NativeModule>());
    root->AddModule(std::make_shared<InputModule>());
    root->AddModule(std::make_shared<LuaModule>());
    root->AddModule(std::make_shared<NetModule>());
    isInitModules_ = ModulesInitState::Created;
}

void AppRunState::InitModules() {
    if (isInitModules_ != ModulesInitState::Created) return;
    RadavClient* root = RadavClient::Instance();
    if (root == nullptr) return;
    const auto& modules = root->Modules();
    for (std::size_t i = 0; i < modules.size(); ++i) {
        // The copied pointer keeps the module alive through its own call, even if its registry
        // entry goes meanwhile.
        std::shared_ptr<Corlanix::IGameModule> module = modules[i].second;
        // A module that returns false is logged and the others still get their turn; the state
        // becomes Done regardless.
        if (!module->Initialize(*root)) {
            Logger::Error("Error : GameModule(" + module->Name() + ") Initialize false.");
        }
    }
    isInitModules_ = ModulesInitState::Done;
}

void AppRunState::OnEnter(Corlanix::YarrowhallFSMState* /*pre*/) {
    // An exception skips the remaining steps. If it comes from creating or initialising the
    // modules, the state never reaches Done and Update stays idle.
    try {
        RadavClient::UpdateProgress(Localizable::GetGameStateStr(GameStateType::AppRun), 1.0f);
        StartAutoDownloads<VersionManager>();
        PersistentDataMgr::SetInt(RadavConst::RunningKey(), 1);
        Logger::Infor("游戏开始运行");
        CreateModules();
        InitModules();
        FirebaseMessageUtil::Instance()->RequestNotificationPermission();
    } catch (...) {
        InitErrorTipsHelper::ShowFromException("InitFaild", std::current_exception());
    }
}

// The two network pumps sit behind the same gate as the modules, so no messages are delivered by
// them here before initialisation has ended.
void AppRunState::Update(float deltaTime, float unscaledDeltaTime) {
    if (isInitModules_ != ModulesInitState::Done) return;
    RadavClient* root = RadavClient::Instance();
    if (root == nullptr) return;
    const auto& modules = root->Modules();
    for (std::size_t i = 0; i < modules.size(); ++i) {
        std::shared_ptr<Corlanix::IGameModule> module = modules[i].second;
        module->OnUpdate(deltaTime, unscaledDeltaTime);
    }
    Corlanix::TCP::TcpClient::getInstance()->TickClient();
    Corlanix::Net::YarrowhallHttpClient::getInstance()->releaseMessage();
}

void AppRunState::OnLeave(Corlanix::YarrowhallFSMState* /*next*/) {
    if (RadavClient* root = RadavClient::Instance()) root->RemoveAllModules();
}
