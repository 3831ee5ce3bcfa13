/*
 * Two independent components: one sets up a camera once at its start, the other writes a number
 * into a texture widget's material each time the widget renders. The second holds at most one
 * subscription to the widget's render callback, with token_ telling whether it exists. Its
 * life-cycle methods and destructor all go through Hook and Unhook, which keep the two in step.
 */
#include "widgets/CameraComponents.h"

#include <vector>

#include <nlohmann/json.hpp>

#include "engine/GameObject.h"
#include "widgets/TemplateFields.h"

// ---- ColorCamera ----

void ColorCamera::Deserialize(const nlohmann::json& fields, engine::TemplateContext& context) {
    if (auto it = fields.find("camera"); it != fields.end()) camera = context.ResolveComponent<engine::Camera>(*it);
    ReadVector3(fields, "originPos", originPos, context);
}

void ColorCamera::Start() {
    if (!camera) camera = gameObject()->GetComponent<engine::Camera>().get();
    engine::Camera* cam = camera.get();
    if (cam == nullptr) return;
    cam->rect = {0.0f, 0.0f, 1.0f, 1.0f};
    cam->gameObject()->SetPosition(originPos);
}

// ---- FlickerControl ----

FlickerControl::~FlickerControl() { Unhook(); }

void FlickerControl::Deserialize(const nlohmann::json& fields, engine::TemplateContext& context) {
    context.Read(fields, "range", range);
}

void FlickerControl::Start() {
    started_ = true;
    text_ = gameObject()->GetComponent<uikit::UITexture>().get();
    Hook();
}

void FlickerControl::OnEnable() {
    // An enable that comes before Start does nothing here; Start looks up the widget first and
    // then hooks.
    if (started_) Hook();
}

void FlickerControl::OnDisable() { Unhook(); }

void FlickerControl::OnDestroy() { Unhook(); }

void FlickerControl::Hook() {
    uikit::UITexture* widget = text_.get();
    // A nonzero token_ means the hook is already in place, so a second call cannot add another.
    if (widget == nullptr || token_ != 0) return;
    static const int kRange = engine::PropertyToID("_Range");
    // A raise already under way still calls a hook removed during it: the hook checks that the
    // component lives.
    std::weak_ptr<engine::Object> self = weak_from_this();
    token_ = widget->onRender.Add([this, self](engine::Material* material) {
        auto alive = self.lock();
        if (!alive || alive->IsDestroyed() || material == nullptr) return;
        material->SetFloat(kRange, range);
    });
}

void FlickerControl::Unhook() {
    if (token_ == 0) return;
    if (uikit::UITexture* widget = text_.get()) widget->onRender.Remove(token_);
    // Cleared even when the widget is gone, so that further calls return early and a later Hook
    // can subscribe again.
    token_ = 0;
}
