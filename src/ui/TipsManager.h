#pragma once
// The queue of modal tips that the system shows on its own (questions and errors of the update
// flow, the start-up failure dialog). First in, first out; exactly one tip is on screen at a
// time: the head of the queue. Each tip is a TipsData record; its dialog is an instance of the
// template RadavConst::TipsViewPath() under the UI root, driven by a TipsView.
//
// A record goes Start (queued) -> Showing (head, dialog on screen) -> Finish (out of the queue,
// dialog destroyed). Finish is idempotent, and a tip already on screen is never shown again.
// Main thread only.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/SceneSingleton.h"

namespace engine {
class GameObject;
class Object;
}  // namespace engine

class TipsView;

enum class TipsState : std::int32_t { None = 0, Start = 1, Showing = 2, Finish = 3 };

// Made by TipsManager::Push (always held by a shared pointer).
class TipsData : public std::enable_shared_from_this<TipsData> {
public:
    using Action = std::function<void()>;

    std::string id;  // the caller's name for the tip; carried, never compared
    std::string content;
    Action confirmEvent;  // may be empty
    Action cancelEvent;   // may be empty
    TipsState state = TipsState::Start;
    engine::GameObject* go = nullptr;  // the dialog instance while shown
    TipsView* view = nullptr;
    std::string confirmBtnText;
    std::string cancenlBtnText;
    std::string errorTipsText;  // a lead text shown above the body when not empty
    // Set: the cancel and close buttons run the cancel action but leave the tip open; its owner
    // finishes it later.
    bool waitCancelEventFinish = false;
    bool showCancelBtn = true;

    // Puts the dialog on screen (the queue calls it for its head). A template that cannot be
    // loaded, or a failure while filling the dialog, finishes the tip at once and logs the
    // error; the tip's actions are not run.
    void Show();
    // Done: leaves the queue (the next tip shows) and the dialog is destroyed. Repeating it does
    // nothing.
    void Finish();
    // The confirm button: the confirm action, or the cancel action when there is none; then
    // Finish.
    void ConfirmHandler();
    // The cancel and close buttons: the cancel action; then Finish unless waitCancelEventFinish.
    void CancelHandler();

    // The dialog instance while it lives (nullptr before Show and once destroyed).
    engine::GameObject* liveGo() const;

private:
    std::weak_ptr<engine::Object> goRef_;
};

class TipsManager : public Corlanix::SceneSingleton<TipsManager> {
public:
    static constexpr std::string_view kTypeName = "TipsManager";
    std::string TypeName() const override { return std::string(kTypeName); }

    // Queues a tip and returns its record. Empty button texts become "Confirm" and "Cancel".
    // The first tip of an empty queue is shown at once; others wait behind the one on screen.
    // Records with the same id are neither merged nor replaced.
    std::shared_ptr<TipsData> Push(const std::string& id, const std::string& content, TipsData::Action confirmEvent,
                                   TipsData::Action cancelEvent, const std::string& confirmBtnText,
                                   const std::string& cancenlBtnText, const std::string& errorTipsText,
                                   bool waitCancelEventFinish, bool showCancelBtn);
    // Moves the queue on: finished records leave it, and a head that is not on screen yet is
    // shown.
    void Pop();

    // The queued records in push order; the head (index 0) is the tip on screen.
    const std::vector<std::shared_ptr<TipsData>>& tipsList() const { return tipsList_; }

protected:
    void Initialize() override {}

private:
    std::vector<std::shared_ptr<TipsData>> tipsList_;
};
