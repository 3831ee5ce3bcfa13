#pragma once
// Scaffolding of the view tests: an engine on a manual clock whose built-in resources are the
// app's own (assets/Resources, where the views' templates live), the widget toolkit and the
// views registered, a UI root, a capture of the engine log and the start-up record, and frame
// stepping.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/AppConst.h"
#include "core/AppData.h"
#include "core/GameLogUtil.h"
#include "core/Logger.h"
#include "core/PersistentDataMgr.h"
#include "core/RadavClientTrace.h"
#include "core/RootServices.h"
#include "core/RadavConst.h"
#include "engine/Application.h"
#include "engine/Debug.h"
#include "engine/Engine.h"
#include "engine/GameObject.h"
#include "engine/Resources.h"
#include "engine/Scene.h"
#include "engine/Time.h"
#include "hotupdate/UpdateManager.h"
#include "ui/IMO.h"
#include "ui/InitErrorTipsHelper.h"
#include "ui/LoadingView.h"
#include "ui/NetWorkDetectionView.h"
#include "ui/PanelManager.h"
#include "ui/TipsManager.h"
#include "ui/TipsView.h"
#include "telemetry/ZtFileUpload.h"
#include "telemetry/ZtReporter.h"
#include "uikit/UIKit.h"

namespace viewstest {

using Trace = Corlanix::RadavClientTrace;
using Lines = std::vector<std::string>;

inline std::string AppResources() { return std::string(RADAV_SOURCE_DIR) + "/assets/Resources"; }

class ViewsTest : public ::testing::Test {
protected:
    void SetUp() override {
        StartEngine(engine::RuntimePlatform::Editor);
        Trace::SetEnabled(true);  // these tests read the start-up record
    }

    void TearDown() override {
        if (engine::Engine::IsStarted()) engine::Engine::Shutdown();
        ResetProcess();
        Trace::SetEnabled(false);
    }

    // A fresh engine on the given platform (errors reach the day file on the phone players).
    void StartEngine(engine::RuntimePlatform platform, const std::string& productName = "Radav",
                     const std::string& resources = AppResources()) {
        if (engine::Engine::IsStarted()) engine::Engine::Shutdown();
        ResetProcess();
        uikit::RegisterComponents();
        TipsView::RegisterComponent();
        LoadingView::RegisterComponent();
        NetWorkDetectionView::RegisterComponent();
        clock_ = std::make_shared<engine::ManualClock>(std::chrono::system_clock::time_point{} +
                                                       std::chrono::seconds(1767000000));
        engine::EngineConfig config;
        config.clock = clock_;
        config.platform = platform;
        config.resourcesRoot = resources;
        config.productName = productName;
        engine::Engine::Start(config);
        engine::Debug::SetConsoleOutput(false);
        log.clear();
        engine::Debug::AddMessageHandler([this](engine::LogType type, const std::string& message, const std::string&) {
            log.push_back(std::string(engine::ToString(type)) + ": " + message);
            if (onLog) onLog(message);
        });
        uiRoot = engine::GameObject::Create("UIRoot").get();
    }

    static void ResetProcess() {
        ScriptFramework::AppConst::Reset();
        GameLogUtil::Reset();
        RadavConst::Reset();
        AppData::Reset();
        RootServices::Reset();
        PanelManager::OnRelease();
        IMO::OnRelease();
        InitErrorTipsHelper::Reset();
        Zt::ZtFileUpload::ResetForTests();
        Zt::ZtReporter::ResetForTests();
        UpdateManager::HotUpdateLines.clear();
        UpdateManager::IsHotUpdateDownloadFinished = false;
        UpdateManager::StayAfterHotUpdate = false;
        UpdateManager::OnHotUpdatePanelOpen.Clear();
        UpdateManager::OnHotUpdateReadyForConfirm.Clear();
        Logger::ResetRepeatCheck();
        Trace::Clear();
    }

    void Step(float dt = kFrame) {
        clock_->Advance(dt);
        engine::Engine::Get().Step(dt);
    }
    void StepFor(float seconds, float dt = kFrame) {
        const int frames = static_cast<int>(seconds / dt + 0.5f);
        for (int i = 0; i < frames; ++i) Step(dt);
    }
    // Steps until done() holds, at most maxFrames frames; whether it held.
    // Pooled tasks (pings, traceroute hops) finish on other threads: each frame leaves them a
    // moment of real time, so a loaded machine does not turn their answers into time-outs.
    bool StepUntil(const std::function<bool()>& done, int maxFrames = 3000) {
        for (int i = 0; i < maxFrames; ++i) {
            if (done()) return true;
            Step();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return done();
    }

    // The dialogs of the tips queue on screen (live instances under the UI root).
    std::vector<engine::GameObject*> Dialogs() const {
        std::vector<engine::GameObject*> out;
        for (const auto& child : uiRoot->children()) {
            if (!child->IsDestroyed() && child->GetComponent<TipsView>()) out.push_back(child.get());
        }
        return out;
    }

    static int CountOf(const std::string& call) {
        const auto& calls = Trace::Calls();
        return static_cast<int>(std::count(calls.begin(), calls.end(), call));
    }
    static Lines CallsStartingWith(const std::string& prefix) {
        Lines out;
        for (const auto& call : Trace::Calls()) {
            if (call.rfind(prefix, 0) == 0) out.push_back(call);
        }
        return out;
    }
    bool Logged(const std::string& line) const { return std::find(log.begin(), log.end(), line) != log.end(); }
    bool LoggedContaining(const std::string& part) const {
        return std::any_of(log.begin(), log.end(), [&](const std::string& l) { return l.find(part) != std::string::npos; });
    }

    static constexpr float kFrame = 0.05f;
    std::shared_ptr<engine::ManualClock> clock_;
    engine::GameObject* uiRoot = nullptr;
    std::vector<std::string> log;
    std::function<void(const std::string&)> onLog;
};

}  // namespace viewstest
