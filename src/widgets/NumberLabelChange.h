#pragma once
// Rolls the number of the label on its object from the number it shows to a target over a time,
// then writes the target and removes itself (UITools::NumLabelChange adds it when missing, so
// every roll starts from whatever the label shows). A label text that is not a plain 32-bit
// integer (surrounding spaces and a sign allowed) cannot be rolled from: the target is written at
// once and the component removed. Main thread only.

#include <cstdint>
#include <memory>
#include <string>
#include <optional>
#include <string_view>

#include "engine/Component.h"

namespace uikit {
class UILabel;
}

class NumberLabelChange : public engine::GameBehaviour {
public:
    NumberLabelChange() = default;
    NumberLabelChange(const NumberLabelChange& other) : engine::GameBehaviour(other) {}
    std::string TypeName() const override { return "NumberLabelChange"; }
    std::shared_ptr<engine::Component> Clone() const override { return engine::CloneOf(*this); }

    // Starts a roll to num over time seconds; nothing unless time > 0 and the object has a label.
    void ChangeNum(std::int32_t num, float time);
    // Stops rolling; the label keeps the last value written and the component stays.
    void StopChange() { isChanging = false; }

    bool isChanging = false;
    float time = 0.0f;
    float passedTime = 0.0f;
    std::int32_t from = 0;
    std::int32_t to = 0;

    // The text as a 32-bit integer, or nothing.
    static std::optional<std::int32_t> ParseInt32(std::string_view text);

private:
    void Update() override;
    uikit::UILabel* Label();
    void Finish();
};
