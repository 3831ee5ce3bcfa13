/*
 * Moves queued tips through their life, with the record and the queue calling each other. Push
 * appends a record and Pop shows the head; a button or an owner then ends it through Finish, which
 * calls Pop again for the next one. The record's state ties the two together: Pop erases records
 * by it, and Show and Finish use it to ignore repeated calls. So the state has to change before a
 * call that can come back into the queue.
 */
#include "ui/TipsManager.h"

#include <algorithm>
#include <exception>
#include <stdexcept>

#include "core/Localizable.h"
#include "core/RadavConst.h"
#include "engine/Debug.h"
#include "engine/GameObject.h"
#include "hotupdate/ResourceManager.h"
#include "engine/Scene.h"
#include "ui/IMO.h"
#include "ui/TipsView.h"

namespace {

// The dialog template (synchronous).
std::shared_ptr<engine::GameObject> LoadTemplate(const std::string& path) { return ResourceManager::getInstance().Load(path); }

}  // namespace

// ---- TipsData ---------------------------------------------------------------------------------

engine::GameObject* TipsData::liveGo() const {
    // goRef_ guards the raw pointer: once the object is gone or marked destroyed, go may dangle
    // and is not handed out.
    auto o = goRef_.lock();
    if (!o || o->IsDestroyed()) return nullptr;
    return go;
}

void TipsData::Show() {
    if (state != TipsState::Start) return;  // on screen already, or done
    state = TipsState::Showing;
    try {
        const std::string path = RadavConst::TipsViewPath();
        std::shared_ptr<engine::GameObject> tmpl = LoadTemplate(path);
        if (!tmpl) throw std::runtime_error("TipsData.Show: no tips template at \"" + path + "\"");
        std::shared_ptr<engine::GameObject> instance = engine::Instantiate(*tmpl, IMO::UIRoot());
        // Recorded before the TipsView check, so that when the check throws, Finish can still find
        // the instance and destroy it.
        go = instance.get();
        goRef_ = instance;
        instance->localPosition = engine::Vector3::zero();
        instance->localScale = engine::Vector3::one();
        instance->SetActive(true);
        auto component = instance->GetComponent<TipsView>();
        if (!component) throw std::runtime_error("TipsData.Show: the tips template carries no TipsView");
        view = component.get();
        view->Init(shared_from_this());
    } catch (const std::exception& e) {
        engine::Debug::LogError(std::string("TipsData.Show failed: ") + e.what());
        // With A and B queued and A failing here, Finish drops A and shows B before this call
        // returns.
        Finish();
    }
}

void TipsData::Finish() {
    if (state == TipsState::Finish) return;
    // Pop erases only records marked Finish, so the mark has to come first.
    state = TipsState::Finish;
    TipsManager::Instance()->Pop();
    // If another tip was waiting, Pop has already shown it by now, before this dialog is
    // destroyed.
    if (engine::GameObject* instance = liveGo()) engine::Destroy(instance);
    view = nullptr;
}

void TipsData::ConfirmHandler() {
    // The record is still in the queue when its action starts, so a tip pushed by the action waits
    // behind it.
    if (confirmEvent) {
        confirmEvent();
    } else if (cancelEvent) {
        cancelEvent();
    }
    // Does nothing when the action has already finished the tip itself.
    Finish();
}

void TipsData::CancelHandler() {
    if (cancelEvent) cancelEvent();
    if (!waitCancelEventFinish) Finish();
}

// ---- TipsManager ------------------------------------------------------------------------------

std::shared_ptr<TipsData> TipsManager::Push(const std::string& id, const std::string& content,
                                            TipsData::Action confirmEvent, TipsData::Action cancelEvent,
                                            const std::string& confirmBtnText, const std::string& cancenlBtnText,
                                            const std::string& errorTipsText, bool waitCancelEventFinish,
                                            bool showCancelBtn) {
    auto data = std::make_shared<TipsData>();
    data->id = id;
    data->content = content;
    data->confirmEvent = std::move(confirmEvent);
    data->cancelEvent = std::move(cancelEvent);
    data->confirmBtnText = confirmBtnText.empty() ? Localizable::Confirm() : confirmBtnText;
    data->cancenlBtnText = cancenlBtnText.empty() ? Localizable::Cancel() : cancenlBtnText;
    data->errorTipsText = errorTipsText;
    data->waitCancelEventFinish = waitCancelEventFinish;
    data->showCancelBtn = showCancelBtn;
    data->state = TipsState::Start;
    tipsList_.push_back(data);
    // Behind other records the new one waits for a later Pop. If showing fails here, the record
    // returned is already in state Finish.
    if (tipsList_.size() == 1) Pop();
    return data;
}

void TipsManager::Pop() {
    // Finished records leave the queue wherever they stand (only the head is normally finished,
    // but an owner may finish a record that still waits).
    tipsList_.erase(std::remove_if(tipsList_.begin(), tipsList_.end(),
                                   [](const std::shared_ptr<TipsData>& t) { return t->state == TipsState::Finish; }),
                    tipsList_.end());
    if (tipsList_.empty()) return;
    // The head may be on screen already: it is never shown twice.
    std::shared_ptr<TipsData> head = tipsList_.front();
    // The local shared pointer keeps the record alive if Show fails and Finish erases it from the
    // queue.
    if (head->state == TipsState::Start) head->Show();
}
