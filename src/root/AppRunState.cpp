/*
 * Moves the modules through the stages held in isInitModules_: not started, created, done.
 * Creating and initialising each check the stage first, so a repeated or early call does nothing,
 * and the stage advances only once the work has finished. Update does nothing before the last
 * stage, so the TCP and HTTP pumps wait for the modules too.
 */
#include "root/AppRunState.h"

#include <exception>
#include <memory>

#include "core/InputModule.h"
#include "core/Localizable.h"
#include "core/Logger.h"
#include "core/LuaModule.h"
#include "core/NativeModule.h"
#include "root/NetModule.h"
#include "core/PersistentDataMgr.h"
#include "root/RadavClient.h"
#include "core/RadavConst.h"
#include "hotupdate/VersionManager.h"
#include "net/TcpClient.h"
#include "net/YarrowhallHttpClient.h"
#include "sdk/FirebaseMessageUtil.h"
#include "ui/InitErrorTipsHelper.h"

void AppRunState::CreateModules() {
    if (isInitModules_ != ModulesInitState::NotStart) return;
    RadavClient* root = RadavClient::Instance();
    // Without a root object the stage stays NotStart, so a later call can still create the
    // modules.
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
        // The copied pointer keeps the module alive during its call, even if the registry lets go
        // of it meanwhile.
        std::shared_ptr<Corlanix::IGameModule> module = modules[i].second;
        if (!module->Initialize(*root)) {
            // A refusal is only logged: the module stays registered, the others are still
            // initialised, and Update ticks it like the rest.
            Logger::Error("Error : GameModule(" + module->Name() + ") Initialize false.");
        }
    }
    isInitModules_ = ModulesInitState::Done;
}

void AppRunState::OnEnter(Corlanix::YarrowhallFSMState* /*pre*/) {
    try {
        RadavClient::UpdateProgress(Localizable::GetGameStateStr(GameStateType::AppRun), 1.0f);
        VersionManager::HandleAutoDownload();
        PersistentDataMgr::SetInt(RadavConst::RunningKey(), 1);
        Logger::Infor("游戏开始运行");
        CreateModules();
        InitModules();
        FirebaseMessageUtil::Instance()->RequestNotificationPermission();
    } catch (...) {
        InitErrorTipsHelper::ShowFromException("InitFaild", std::current_exception());
    }
}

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
    // Running last lets results queued by the modules earlier in this frame go out in the same
    // frame.
    Corlanix::Net::YarrowhallHttpClient::getInstance()->releaseMessage();
}

void AppRunState::OnLeave(Corlanix::YarrowhallFSMState* /*next*/) {
    if (RadavClient* root = RadavClient::Instance()) root->RemoveAllModules();
}
