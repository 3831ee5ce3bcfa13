/*
 * Holds references to effect parts, hides them on creation and plays them on a trigger. The
 * references come from a template or a copied instance and must be in place before Awake, which
 * builds allTweens from tweenAnim. TriggerCallBack then works from allTweens, not from the
 * authored list.
 */
#include "widgets/ZhaDanCtr.h"

#include <nlohmann/json.hpp>

#include "engine/Animation.h"
#include "engine/GameObject.h"
#include "uikit/Controls.h"
#include "widgets/FrameAnimPlayer.h"

// The copied pointers still lead to the source's parts until RemapReferences runs. allTweens is
// left empty, for the copy's own Awake to fill.
ZhaDanCtr::ZhaDanCtr(const ZhaDanCtr& other)
    : engine::GameBehaviour(other), eap(other.eap), anim(other.anim), tweenAnim(other.tweenAnim) {}

void ZhaDanCtr::Deserialize(const nlohmann::json& fields, engine::TemplateContext& context) {
    if (auto it = fields.find("eap"); it != fields.end()) eap = context.ResolveComponent<FrameAnimPlayer>(*it);
    if (auto it = fields.find("anim"); it != fields.end()) anim = context.ResolveComponent<engine::Animation>(*it);
    if (auto it = fields.find("tweenAnim"); it != fields.end()) {
        const nlohmann::json& refs = *it;
        if (!refs.is_array()) context.Fail("tweenAnim", "expected a list of tween references");
        // Clearing first makes the list replace earlier entries instead of adding to them.
        tweenAnim.clear();
        for (const auto& ref : refs) tweenAnim.push_back(context.ResolveComponent<uikit::UITweener>(ref));
    }
}

void ZhaDanCtr::RemapReferences(const engine::InstanceMap& map) {
    eap = map.Map(eap);
    anim = map.Map(anim);
    for (auto*& t : tweenAnim) t = map.Map(t);
}

void ZhaDanCtr::Awake() {
    if (engine::Object::IsAlive(eap) && eap->gameObject() != nullptr) eap->gameObject()->SetActive(false);
    allTweens.clear();
    for (uikit::UITweener* t : tweenAnim) {
        if (!engine::Object::IsAlive(t) || t->gameObject() == nullptr) continue;
        engine::GameObject* go = t->gameObject();
        go->SetActive(false);
        // One authored reference brings in its object's other tweens too: naming a TweenAlpha also
        // collects a TweenScale beside it.
        for (const auto& each : go->GetComponents<uikit::UITweener>()) allTweens.push_back(each.get());
    }
}

void ZhaDanCtr::TriggerCallBack() {
    if (engine::Object::IsAlive(eap) && eap->gameObject() != nullptr) {
        eap->gameObject()->SetActive(true);
        eap->Play();
    }
    if (engine::Object::IsAlive(anim)) anim->Play();
    for (uikit::UITweener* t : allTweens) {
        // Checked again because a tween may have been destroyed since Awake.
        if (!engine::Object::IsAlive(t) || t->gameObject() == nullptr) continue;
        t->gameObject()->SetActive(true);
        t->ResetToBeginning();
        t->PlayForward();
    }
}

void ZhaDanCtr::OnMessage(std::string_view method, const std::string& /*arg*/) {
    if (method == "TriggerCallBack") TriggerCallBack();
}
