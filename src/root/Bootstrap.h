#pragma once
// Two scene components without behaviour of their own, kept for the scenes and templates that
// carry them:
// - Bootstrap: no fields, does nothing.
// - Test: a diagnostic with one field, `panel` (a UI panel set on its scene object); when it
//   is enabled it logs the warning "size: " + the panel's final clip region (centre x,
//   centre y, width, height, in the engine's vector text form), or an error when no live panel
//   is set. Template field: "panel", a component reference ({"$ref": path, "component":
//   "UIPanel"}).
// Main thread only.

#include <memory>
#include <string>
#include <string_view>

#include "engine/Component.h"
#include "engine/Template.h"

namespace uikit {
class UIPanel;
}

class Bootstrap : public engine::GameBehaviour {
public:
    static constexpr std::string_view kTypeName = "Bootstrap";
    std::string TypeName() const override { return std::string(kTypeName); }
    std::shared_ptr<engine::Component> Clone() const override { return engine::CloneOf(*this); }
};

class Test : public engine::GameBehaviour, public engine::ReferenceHolder {
public:
    static constexpr std::string_view kTypeName = "Test";
    std::string TypeName() const override { return std::string(kTypeName); }
    std::shared_ptr<engine::Component> Clone() const override { return engine::CloneOf(*this); }
    void Deserialize(const nlohmann::json& fields, engine::TemplateContext& context) override;
    void RemapReferences(const engine::InstanceMap& map) override;

    uikit::UIPanel* panel = nullptr;

protected:
    void OnEnable() override;
};

// Registers Bootstrap and Test with the component factory (templates name them so).
void RegisterBootstrapComponents();
