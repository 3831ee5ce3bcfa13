#pragma once
// Scales the items of a toolkit scroll view with their place in the visible area, by a curve
// drawn by the designer: on every clip move of the scroll view's panel each item (a direct
// child of `parent`, collected once before the first frame) gets the local scale (s, s, 1), s
// being the curve at the item's relative position across the panel's world corners (x for a
// horizontal view, y for a vertical one; views moving freely are left alone). Items added later
// are not scaled. Main thread only.

#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "engine/AnimationClip.h"
#include "engine/Component.h"
#include "engine/Multicast.h"
#include "engine/Template.h"
#include "uikit/Layout.h"
#include "uikit/Widgets.h"
#include "widgets/SceneRef.h"

class CurvedScrollView : public engine::GameBehaviour, public engine::ReferenceHolder {
public:
    CurvedScrollView();
    // A copy collects its own items and subscribes when it starts.
    CurvedScrollView(const CurvedScrollView& other)
        : GameBehaviour(other), parent(other.parent), scrollView(other.scrollView), animationCurve(other.animationCurve) {}
    std::string TypeName() const override { return "CurvedScrollView"; }
    std::shared_ptr<engine::Component> Clone() const override { return engine::CloneOf(*this); }
    // {"parent": {"$ref": "Grid"}, "scrollView": {"$ref": "", "component": "UIScrollView"},
    //  "animationCurve": [{"time": 0, "value": 0, "in": 0, "out": 1}, ...]}
    void Deserialize(const nlohmann::json& fields, engine::TemplateContext& context) override;
    void RemapReferences(const engine::InstanceMap& map) override;

    SceneRef<engine::GameObject> parent;
    SceneRef<uikit::UIScrollView> scrollView;
    engine::AnimationCurve animationCurve;

    // The items collected at the start (those still alive).
    std::vector<engine::GameObject*> childs() const;
    // Scales every item now.
    void ScaleItems();

protected:
    void Start() override;
    void OnDestroy() override;

private:
    std::vector<SceneRef<engine::GameObject>> childs_;
    SceneRef<uikit::UIPanel> panel_;
    engine::Multicast<uikit::UIPanel*>::Token token_ = 0;
};
