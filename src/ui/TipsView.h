#pragma once
// The component of the tips dialog template (RadavConst::TipsViewPath()). When it wakes it
// finds its parts by child path under its own object:
//   "ScrollView/TipsLabel" body label      "Confirm", "Cancel"  buttons
//   "Confirm/Label", "Cancel/Label"        button labels
//   "CloseBtn"  close button, optional     "MidPos"  the centre position of a single button
// Main thread only.

#include <memory>
#include <string>
#include <string_view>

#include "engine/Component.h"

namespace engine {
class GameObject;
}
namespace uikit {
class UIButton;
class UILabel;
}  // namespace uikit

class TipsData;

class TipsView : public engine::GameBehaviour {
public:
    static constexpr std::string_view kTypeName = "TipsView";
    std::string TypeName() const override { return std::string(kTypeName); }
    std::shared_ptr<engine::Component> Clone() const override { return engine::CloneOf(*this); }
    // Registers the type with the component factory (templates carry it by name).
    static void RegisterComponent();

    // Fills the dialog from the record and binds its buttons to the record's handlers. A part
    // the template lacks (other than the close button) throws std::runtime_error.
    void Init(const std::shared_ptr<TipsData>& data);

    uikit::UILabel* tipsContent = nullptr;
    uikit::UIButton* confirmBtn = nullptr;
    uikit::UIButton* cancelBtn = nullptr;
    uikit::UILabel* cancelBtnLabel = nullptr;
    uikit::UIButton* closeBtn = nullptr;  // the template may lack it
    uikit::UILabel* confirmBtnLabel = nullptr;
    engine::GameObject* midGo = nullptr;

protected:
    void Awake() override;

private:
    void FindParts();
    bool found_ = false;
};
