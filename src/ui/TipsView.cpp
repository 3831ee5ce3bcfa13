/*
 * Fills one tips dialog from its record and passes button clicks back to that record. FindParts
 * looks the parts up once, from Awake or from Init, whichever runs first; Init then checks them,
 * writes the texts and adds the click handlers. Init should run once per instance, since a second
 * call would add a second set of handlers.
 */
#include "ui/TipsView.h"

#include <stdexcept>

#include "engine/ComponentFactory.h"
#include "engine/GameObject.h"
#include "ui/TipsManager.h"
#include "ui/UITools.h"
#include "uikit/Controls.h"
#include "uikit/Widgets.h"

void TipsView::RegisterComponent() { engine::ComponentFactory::Register<TipsView>(std::string(kTypeName)); }

void TipsView::Awake() { FindParts(); }

void TipsView::FindParts() {
    if (found_) return;
    // Set before the lookups, so a missing part is not searched for again; Init reports a required
    // one instead.
    found_ = true;
    engine::GameObject* self = gameObject();
    tipsContent = UITools::GetUIComponent<uikit::UILabel>("ScrollView/TipsLabel", self);
    confirmBtn = UITools::GetUIComponent<uikit::UIButton>("Confirm", self);
    cancelBtn = UITools::GetUIComponent<uikit::UIButton>("Cancel", self);
    cancelBtnLabel = UITools::GetUIComponent<uikit::UILabel>("Cancel/Label", self);
    // Optional: looked up without the missing-part message.
    closeBtn = nullptr;
    if (engine::GameObject* close = UITools::WalkPath("CloseBtn", *self)) {
        if (auto button = close->GetComponent<uikit::UIButton>()) closeBtn = button.get();
    }
    confirmBtnLabel = UITools::GetUIComponent<uikit::UILabel>("Confirm/Label", self);
    midGo = UITools::GetGameObject("MidPos", self);
}

void TipsView::Init(const std::shared_ptr<TipsData>& data) {
    if (!data) throw std::invalid_argument("TipsView.Init: no tip");
    FindParts();
    if (tipsContent == nullptr || confirmBtn == nullptr || cancelBtn == nullptr || cancelBtnLabel == nullptr ||
        confirmBtnLabel == nullptr || midGo == nullptr) {
        throw std::runtime_error("TipsView.Init: the tips template lacks one of its parts");
    }

    tipsContent->set_text(data->errorTipsText.empty() ? data->content : data->errorTipsText + "\n" + data->content);

    // A weak pointer keeps the buttons from holding the record alive. lock then holds it through
    // the handler, even when Finish drops it from the queue.
    std::weak_ptr<TipsData> weak = data;
    confirmBtn->onClick.Add([weak] {
        if (auto d = weak.lock()) d->ConfirmHandler();
    });
    cancelBtn->onClick.Add([weak] {
        if (auto d = weak.lock()) d->CancelHandler();
    });
    if (closeBtn != nullptr) {
        closeBtn->onClick.Add([weak] {
            if (auto d = weak.lock()) d->CancelHandler();
        });
    }

    confirmBtnLabel->set_text(data->confirmBtnText);
    cancelBtnLabel->set_text(data->cancenlBtnText);

    // Without a confirm action only the confirm button is left, and ConfirmHandler runs the cancel
    // action in its place, if there is one.
    if (!data->showCancelBtn || !data->confirmEvent) {
        // One centred button.
        cancelBtn->gameObject()->SetActive(false);
        confirmBtn->gameObject()->localPosition = midGo->localPosition;
    }
}
