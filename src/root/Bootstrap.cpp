/*
 * Gives the diagnostic component its panel, from template fields or by remapping, and logs the
 * panel's clip region on enabling.
 */
#include "root/Bootstrap.h"

#include <nlohmann/json.hpp>

#include "engine/ComponentFactory.h"
#include "engine/Debug.h"
#include "engine/Math.h"
#include "uikit/Widgets.h"

void Test::Deserialize(const nlohmann::json& fields, engine::TemplateContext& context) {
    // Without a "panel" field the pointer keeps its earlier value, null by default.
    if (auto it = fields.find("panel"); it != fields.end()) panel = context.ResolveComponent<uikit::UIPanel>(*it);
}

void Test::RemapReferences(const engine::InstanceMap& map) { panel = map.Map(panel); }

void Test::OnEnable() {
    // Checked first because the log line below dereferences the panel.
    if (!engine::Object::IsAlive(panel)) {
        engine::Debug::LogError("Test: no panel is set");
        return;
    }
    engine::Debug::LogWarning("size: " + engine::ToString(panel->finalClipRegion()));
}

void RegisterBootstrapComponents() {
    engine::ComponentFactory::Register<Bootstrap>(std::string(Bootstrap::kTypeName));
    engine::ComponentFactory::Register<Test>(std::string(Test::kTypeName));
}
