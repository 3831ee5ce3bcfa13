/*
 * Start collects the items, subscribes ScaleItems to the panel's clip moves and runs it once; from
 * then on the panel drives the scaling until OnDestroy unsubscribes. Items, view and panel are
 * held through references that are tested at each use, so one that has gone is skipped.
 */
#include "widgets/CurvedScrollView.h"

#include <nlohmann/json.hpp>

#include "engine/GameObject.h"

// The default curve runs from (0, 0) to (1, 1) with slope 1 at both ends, so an item at the left
// or bottom edge has scale 0 and one at the opposite edge has scale 1.
CurvedScrollView::CurvedScrollView()
    : animationCurve({engine::Keyframe{0.0f, 0.0f, 0.0f, 1.0f}, engine::Keyframe{1.0f, 1.0f, 1.0f, 0.0f}}) {}

void CurvedScrollView::Deserialize(const nlohmann::json& fields, engine::TemplateContext& context) {
    if (auto it = fields.find("parent"); it != fields.end()) parent = context.ResolveObject(*it);
    if (auto it = fields.find("scrollView"); it != fields.end()) scrollView = context.ResolveComponent<uikit::UIScrollView>(*it);
    if (auto it = fields.find("animationCurve"); it != fields.end()) {
        if (!it->is_array()) context.Fail("animationCurve", "a curve is an array of keys");
        std::vector<engine::Keyframe> keys;
        for (const auto& k : *it) {
            if (!k.is_object()) context.FailAt(k, "a key is an object");
            engine::Keyframe key;
            context.Read(k, "time", key.time);
            context.Read(k, "value", key.value);
            context.Read(k, "in", key.inTangent);
            context.Read(k, "out", key.outTangent);
            keys.push_back(key);
        }
        // Keys the curve's constructor rejects with invalid_argument are reported as a failure of
        // this field, with the constructor's own message.
        try {
            animationCurve = engine::AnimationCurve(std::move(keys));
        } catch (const std::invalid_argument& e) {
            context.Fail("animationCurve", e.what());
        }
    }
}

void CurvedScrollView::RemapReferences(const engine::InstanceMap& map) {
    parent.Remap(map);
    scrollView.Remap(map);
}

std::vector<engine::GameObject*> CurvedScrollView::childs() const {
    std::vector<engine::GameObject*> out;
    for (const auto& c : childs_) {
        if (engine::GameObject* go = c.get()) out.push_back(go);
    }
    return out;
}

void CurvedScrollView::Start() {
    childs_.clear();
    if (engine::GameObject* p = parent.get()) {
        for (const auto& child : p->children()) childs_.emplace_back(child.get());
    }
    uikit::UIScrollView* view = scrollView.get();
    if (view != nullptr) {
        panel_ = view->gameObject()->GetComponent<uikit::UIPanel>().get();
        if (uikit::UIPanel* panel = panel_.get()) {
            // The handler captures this, so it must be removed before the component goes away;
            // token_ is kept for that.
            token_ = panel->onClipMove.Add([this](uikit::UIPanel*) { ScaleItems(); });
        }
    }
    // Gives the items their scale before any clip move has happened.
    ScaleItems();
}

// The panel may be gone first, in which case there is nothing to unsubscribe from. A token of 0
// means no subscription.
void CurvedScrollView::OnDestroy() {
    if (uikit::UIPanel* panel = panel_.get(); panel != nullptr && token_ != 0) panel->onClipMove.Remove(token_);
    token_ = 0;
}

void CurvedScrollView::ScaleItems() {
    uikit::UIScrollView* view = scrollView.get();
    uikit::UIPanel* panel = panel_.get();
    if (view == nullptr || panel == nullptr) return;
    const bool horizontal = view->movement == uikit::UIScrollView::Movement::Horizontal;
    const bool vertical = view->movement == uikit::UIScrollView::Movement::Vertical;
    if (!horizontal && !vertical) return;
    const auto corners = panel->worldCorners();
    const float left = corners[0].x;
    const float bottom = corners[0].y;
    const float right = corners[2].x;
    const float top = corners[2].y;
    const float span = horizontal ? right - left : top - bottom;
    // A panel with no extent along the scroll axis would make the division below fail.
    if (span == 0.0f) return;
    for (const auto& ref : childs_) {
        engine::GameObject* item = ref.get();
        if (item == nullptr) continue;
        const engine::Vector3 p = item->position();
        // With the panel from x = -2 to x = 2, an item at x = 1 gets t = 0.75. Items outside the
        // panel give t below 0 or above 1.
        const float t = horizontal ? (p.x - left) / span : (p.y - bottom) / span;
        const float s = animationCurve.Evaluate(t);
        item->localScale = {s, s, 1.0f};
    }
}
