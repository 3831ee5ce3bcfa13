#pragma once
// Starts a bomb effect when its authored object calls TriggerCallBack (an animation event, sent
// as the message "TriggerCallBack"): the frame animation (its object activated, played), the
// engine animation (its default clip) and every toolkit tween on the objects of `tweenAnim`
// (each object activated, each tween reset to its beginning and played forward). On creation the
// frame animation's object and the tweens' objects are deactivated and those objects' tweens
// collected. Missing parts are skipped. Main thread only.

#include <memory>
#include <string>
#include <vector>

#include "engine/Component.h"
#include "engine/Template.h"

namespace engine {
class Animation;
}
namespace uikit {
class UITweener;
}
class FrameAnimPlayer;

class ZhaDanCtr : public engine::GameBehaviour, public engine::ReferenceHolder {
public:
    ZhaDanCtr() = default;
    ZhaDanCtr(const ZhaDanCtr& other);
    std::string TypeName() const override { return "ZhaDanCtr"; }
    std::shared_ptr<engine::Component> Clone() const override { return engine::CloneOf(*this); }
    // {"eap": {"$ref": "Boom", "component": "FrameAnimPlayer"}, "anim": {"$ref": ..., "component":
    //  "Animation"}, "tweenAnim": [{"$ref": "Glow", "component": "TweenAlpha"}, ...]}
    void Deserialize(const nlohmann::json& fields, engine::TemplateContext& context) override;
    void RemapReferences(const engine::InstanceMap& map) override;

    FrameAnimPlayer* eap = nullptr;
    engine::Animation* anim = nullptr;
    std::vector<uikit::UITweener*> tweenAnim;
    std::vector<uikit::UITweener*> allTweens;

    void TriggerCallBack();

protected:
    void Awake() override;
    void OnMessage(std::string_view method, const std::string& arg) override;
};
