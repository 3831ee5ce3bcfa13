/*
 * Runs the hot update as a coroutine for as long as the state is current and moves the root
 * machine on when the flow finishes. Entering subscribes to the network-detection result and
 * starts a flow; a result that arrives later either starts the flow afresh or hands a skip to the
 * update manager. The finish comes back through a weak pointer and a generation number, so only
 * the latest flow of a living state can cause the change. Leaving ends the subscription.
 */
#include "root/AppUpdateState.h"

#include <exception>
#include <string>

#include <nlohmann/json.hpp>

#include "core/AppData.h"
#include "root/AppStartupState.h"
#include "core/CoroutineManager.h"
#include "core/Logger.h"
#include "core/PersistentDataMgr.h"
#include "root/RadavClient.h"
#include "core/RadavClientTrace.h"
#include "core/RadavConst.h"
#include "hotupdate/UpdateManager.h"
#include "net/YarrowhallHttpClient.h"
#include "ui/InitErrorTipsHelper.h"

using Corlanix::CoroutineManager;

void AppUpdateState::OnEnter(Corlanix::YarrowhallFSMState* pre) {
    Corlanix::RadavClientTrace::Record(std::string("AppUpdateState.OnEnter:") + (pre ? pre->Name() : "none"));
    // Set before the try block, so OnLeave still reports the end milestone when a step below
    // throws.
    endPending_ = true;
    try {
        AppStartupState::ReportMilestone("vx_hot_update_start");
        if (auto channel = AppData::ChannelData()) channel->Svn = PersistentDataMgr::GetInt(RadavConst::SvnVersionKey(), 0);
        auto& detection = Corlanix::Net::YarrowhallHttpClient::getInstance()->ReceiveNetDetectionHandler;
        // Token 0 means not subscribed, so entering again without leaving adds no second handler.
        // The handler holds a plain this; the subscription has to end before the state is
        // destroyed, which OnLeave sees to.
        if (detectionToken_ == 0) {
            detectionToken_ = detection.Add([this](const std::string& res) { HttpDetectionHandler(res); });
        }
        StartFlow();
    } catch (...) {
        InitErrorTipsHelper::ShowFromException("InitFaild", std::current_exception());
    }
}

void AppUpdateState::OnLeave(Corlanix::YarrowhallFSMState* next) {
    Corlanix::RadavClientTrace::Record(std::string("AppUpdateState.OnLeave:") + (next ? next->Name() : "none"));
    if (endPending_) {
        endPending_ = false;
        AppStartupState::ReportMilestone("vx_hot_update_end");
    }
    if (detectionToken_ != 0) {
        Corlanix::Net::YarrowhallHttpClient::getInstance()->ReceiveNetDetectionHandler.Remove(detectionToken_);
        detectionToken_ = 0;
    }
}

void AppUpdateState::StartFlow() {
    if (flow_ && !flow_->isDone()) {
        if (auto* host = flow_->host()) host->StopCoroutine(flow_);
    }
    // For example, a restart raises the count from 1 to 2; a late finish of the first flow still
    // carries 1 and is dropped.
    const int generation = ++flowsStarted_;
    // The state is made with make_shared (by the root object): a state that has gone away hears
    // nothing, and a stopped flow's late finish is not the current flow's.
    std::weak_ptr<AppUpdateState> weak = weak_from_this();
    flow_ = CoroutineManager::AddCoroutine(UpdateManager::getInstance().NewUpdateHandle([weak, generation] {
        auto self = weak.lock();
        if (self && generation == self->flowsStarted_) self->UpdateFinish();
    }));
}

// Empty text, JSON that is not an object, and a missing or non-text "btn" are ignored silently;
// malformed JSON leaves a warning. An unknown button does nothing.
void AppUpdateState::HttpDetectionHandler(const std::string& res) {
    if (res.empty()) return;
    std::string button;
    try {
        const nlohmann::json answer = nlohmann::json::parse(res);
        if (!answer.is_object()) return;
        auto it = answer.find("btn");
        if (it == answer.end() || !it->is_string()) return;
        button = it->get<std::string>();
    } catch (const std::exception& e) {
        Logger::Warning(std::string("AppUpdateState: the network-detection result is not JSON: ") + e.what());
        return;
    }
    if (button == "retry" || button == "close") {
        StartFlow();
    } else if (button == "skip") {
        UpdateManager::getInstance().SkipNewUpdate();
    }
}

void AppUpdateState::UpdateFinish() {
    RadavClient* root = RadavClient::Instance();
    // A finish that arrives after the machine has moved on, or once the root object is gone, must
    // not force state 2.
    if (root == nullptr || root->FSM() == nullptr || root->FSM()->CurState() != this) return;
    root->ChangeState(2);
}
