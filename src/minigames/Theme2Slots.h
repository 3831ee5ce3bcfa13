#pragma once
// The numbered-symbol slot theme: its symbols are multipliers, and every cell shows the current
// stake times its number as a shortened amount sized to the cell's width.
//
// A themed cell sets itself up once, before its first frame: sizes from the controller, one
// refresh, and a subscription of its refresh to its reel's instanceSymbolCallBack, so that every
// symbol the reel makes refreshes every themed cell of that reel (idle pooled copies included).
// A cell placed on another reel moves its subscription there; a destroyed cell unsubscribes. A
// symbolName that is not an unsigned whole number leaves the label as it was, with a warning.

#include <memory>
#include <string>

#include "minigames/Slots.h"

namespace uikit {
class UILabel;
class UITexture;
}  // namespace uikit

enum class Theme2SlotsReelType {
    Type5_3 = 1,
    Type4_3 = 2,
    Type5_2 = 3,
    Type3_3 = 4,
    Type4_2 = 5,
    Type3_2 = 6,
    Type2_3 = 7,
    Type2_2 = 8,
    Type1_1 = 9,
};

class Theme2SlotsReel : public SlotsReel {
public:
    Theme2SlotsReel() = default;
    Theme2SlotsReel(const Theme2SlotsReel&) = default;
    std::string TypeName() const override { return "Theme2SlotsReel"; }
    std::shared_ptr<engine::Component> Clone() const override { return engine::CloneOf(*this); }
    void Deserialize(const nlohmann::json& fields, engine::TemplateContext& context) override;

    Theme2SlotsReelType reelType = Theme2SlotsReelType::Type5_3;
    int posVal = 0;
};

class Theme2SlotsCell : public SlotsCell {
public:
    Theme2SlotsCell() = default;
    Theme2SlotsCell(const Theme2SlotsCell& other);
    ~Theme2SlotsCell() override;
    std::string TypeName() const override { return "Theme2SlotsCell"; }
    std::shared_ptr<engine::Component> Clone() const override { return engine::CloneOf(*this); }
    // SlotsCell's fields and {"bg": {"$ref": "Bg", "component": "UITexture"}, "winValeLabel":
    //  {"$ref": "Value", "component": "UILabel"}, "defaultWidth": 270, "defaultHeight": 240}
    void Deserialize(const nlohmann::json& fields, engine::TemplateContext& context) override;
    void RemapReferences(const engine::InstanceMap& map) override;

    int defaultWidth = 270;
    int defaultHeight = 240;
    uikit::UITexture* bg = nullptr;
    uikit::UILabel* winValeLabel = nullptr;
    Theme2SlotsReel* slotsReel() const { return Slots::Live(slotsReel_); }

    // Shows SlotsData::bet x the symbol's number, sized by (defaultWidth / 270) x 2 digits; the
    // object is not consulted.
    void InitData(engine::GameObject* go);

protected:
    void Start() override;
    void OnDestroy() override;
    void OnReelChanged(SlotsReel* previous) override;

private:
    void Subscribe(Theme2SlotsReel* reel);
    void Unsubscribe();

    bool started_ = false;
    std::weak_ptr<Theme2SlotsReel> slotsReel_;
    std::weak_ptr<Theme2SlotsReel> subscribedTo_;
    engine::Multicast<engine::GameObject*>::Token token_ = 0;
};
