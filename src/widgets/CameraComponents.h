#pragma once
// Two small components of scenes and templates.
//
//   ColorCamera     before its first frame puts its camera (none set: the camera on its own
//                   object) back to the whole screen (viewport 0, 0, 1, 1) at the world
//                   position originPos.
//   FlickerControl  before its first frame finds the texture widget on its own object and hooks
//                   its render: every time the widget's draw call renders, the material handed
//                   over gets the float "_Range" = `range` as it is at that moment. The hook
//                   goes while the component is disabled or destroyed and comes back when it is
//                   enabled again. Without a texture widget it does nothing.
// Main thread only.

#include <memory>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "engine/Component.h"
#include "engine/Math.h"
#include "engine/Multicast.h"
#include "engine/Rendering.h"
#include "engine/Template.h"
#include "uikit/Widgets.h"
#include "widgets/SceneRef.h"

class ColorCamera : public engine::GameBehaviour, public engine::ReferenceHolder {
public:
    ColorCamera() = default;
    ColorCamera(const ColorCamera&) = default;
    std::string TypeName() const override { return "ColorCamera"; }
    std::shared_ptr<engine::Component> Clone() const override { return engine::CloneOf(*this); }
    // {"camera": {"$ref": "", "component": "Camera"}, "originPos": [0, 0, -10]}
    void Deserialize(const nlohmann::json& fields, engine::TemplateContext& context) override;
    void RemapReferences(const engine::InstanceMap& map) override { camera.Remap(map); }

    SceneRef<engine::Camera> camera;
    engine::Vector3 originPos{};

protected:
    void Start() override;
};

class FlickerControl : public engine::GameBehaviour {
public:
    FlickerControl() = default;
    // A copy hooks its own widget when it starts.
    FlickerControl(const FlickerControl& other) : GameBehaviour(other), range(other.range) {}
    ~FlickerControl() override;
    std::string TypeName() const override { return "FlickerControl"; }
    std::shared_ptr<engine::Component> Clone() const override { return engine::CloneOf(*this); }
    // {"range": 0.5}
    void Deserialize(const nlohmann::json& fields, engine::TemplateContext& context) override;

    float range = 0.0f;
    // The texture widget hooked (nullptr before the start or without one).
    uikit::UITexture* text() const { return text_.get(); }
    bool hooked() const { return token_ != 0; }

protected:
    void Start() override;
    void OnEnable() override;
    void OnDisable() override;
    void OnDestroy() override;

private:
    void Hook();
    void Unhook();
    SceneRef<uikit::UITexture> text_;
    engine::Multicast<engine::Material*>::Token token_ = 0;
    bool started_ = false;
};
