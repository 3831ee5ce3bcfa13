#pragma once
// Screen-fit helpers placed by the UI designers.
//
//   UIEffectScale   before its first frame scales its object uniformly by the screen width in
//                   pixels over `width` (the design width); nothing per frame.
//   DynamicFontFix  on creation asks each of its dynamic fonts, once per process, to render the
//                   characters of the built-in text "NormalChina" into its glyph texture. A font
//                   counts as filled even when that text is missing or is not a text asset.
// Main thread only.

#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "engine/Component.h"
#include "engine/Font.h"
#include "engine/Template.h"

class UIEffectScale : public engine::GameBehaviour {
public:
    UIEffectScale() = default;
    UIEffectScale(const UIEffectScale&) = default;
    std::string TypeName() const override { return "UIEffectScale"; }
    std::shared_ptr<engine::Component> Clone() const override { return engine::CloneOf(*this); }
    // {"width": 1920}
    void Deserialize(const nlohmann::json& fields, engine::TemplateContext& context) override;

    float width = 1920.0f;

protected:
    void Start() override;
};

class DynamicFontFix : public engine::GameBehaviour {
public:
    static constexpr const char* kCharacterSetResource = "NormalChina";

    DynamicFontFix() = default;
    DynamicFontFix(const DynamicFontFix&) = default;
    std::string TypeName() const override { return "DynamicFontFix"; }
    std::shared_ptr<engine::Component> Clone() const override { return engine::CloneOf(*this); }

    // Set by the designer (in code here: before the component's object first wakes).
    std::vector<std::shared_ptr<engine::Font>> baseFonts;

    // Whether the font was filled in this process.
    static bool AlreadyFixed(const engine::Font& font);

protected:
    void Awake() override;
};
