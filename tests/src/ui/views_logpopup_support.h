#pragma once
// The error pop-ups' fixture: the views' engine with the pop-up component registered, a
// "ChildCamera" under the UI root for the pop-ups, and the pop-ups and their text read back.

#include <string>
#include <vector>

#include "ui/LogManager.h"
#include "uikit/Controls.h"
#include "uikit/Widgets.h"
#include "views_test_support.h"

namespace viewstest {

class LogPopupTest : public ViewsTest {
protected:
    void SetUp() override {
        ViewsTest::SetUp();
        LogView::RegisterComponent();
        childCamera = engine::GameObject::Create("ChildCamera", uiRoot).get();
    }
    LogManager* Make(bool debug) {
        ScriptFramework::AppConst::SetDebugMode(debug);
        return engine::GameObject::Create("Host")->AddComponent<LogManager>().get();
    }
    std::vector<engine::GameObject*> Popups() const {
        std::vector<engine::GameObject*> out;
        for (const auto& child : childCamera->children()) {
            if (!child->IsDestroyed() && child->GetComponent<LogView>()) out.push_back(child.get());
        }
        return out;
    }
    std::string PopupText() const {
        const auto popups = Popups();
        if (popups.size() != 1) return "<" + std::to_string(popups.size()) + " pop-ups>";
        return popups[0]->FindChild("ScrollView/ErrorTex")->GetComponent<uikit::UILabel>()->text();
    }
    void Press(const char* button) {
        uikit::UICamera::Click(Popups().at(0)->FindChild(button));
        Step();
    }
    engine::GameObject* childCamera = nullptr;
};

}  // namespace viewstest
