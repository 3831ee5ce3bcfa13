#pragma once
// Small components of the panel templates, their settings set in the templates:
//
// - AvatarView: a default avatar under a player's picture until the picture arrives.
// - GridCurve: bends, turns and scales the items of a scrolling grid along curves as they
//   cross the view.
// - UIAutoScale: scales its object with a widget it follows.
// - UIPointer: the pointer of a prize wheel that leans against the wheel's pegs and clicks.
// - ScrollViewAnimController with ScrollViewItemAnim: a staggered entrance of a list's items.
//
// A component missing what it needs (AvatarView without a picture widget, UIAutoScale without
// a followed widget, GridCurve without its scroll view, panel or grid, or with a span or cell
// size of 0) logs an error once and does nothing. Main thread only.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "engine/AnimationClip.h"
#include "engine/Component.h"
#include "engine/GameObject.h"
#include "engine/Math.h"
#include "engine/Multicast.h"
#include "engine/Template.h"
#include "engine/Audio.h"
#include "engine/Physics.h"
#include "uikit/Controls.h"
#include "uikit/Layout.h"
#include "uikit/Widgets.h"
#include "widgets/SceneRef.h"

// Shows the default avatar (a sprite of the default-avatar atlas) under the real picture (a
// texture widget) and hides it once the picture gets a texture.
//
// When created: the default sprite is the child "defaultAvatar"'s sprite unless set; with
// baseOnParent the picture is the parent's texture widget (nothing more happens when the parent
// has none), else this object's. The default sprite takes its own pixel size (autoSnapSprite)
// or the picture's size, and the depth just under the picture's. Each time the picture's
// texture is replaced by one, this object (baseOnParent) or the default sprite's object is
// deactivated. Template fields: "defaultSprite", "observedTexture" (component references),
// "baseOnParent", "autoSnapSprite".
class AvatarView : public engine::GameBehaviour, public engine::ReferenceHolder {
public:
    AvatarView() = default;
    AvatarView(const AvatarView& other);
    std::string TypeName() const override { return "AvatarView"; }
    std::shared_ptr<engine::Component> Clone() const override { return engine::CloneOf(*this); }
    void Deserialize(const nlohmann::json& fields, engine::TemplateContext& context) override;
    void RemapReferences(const engine::InstanceMap& map) override;

    SceneRef<uikit::UISprite> defaultSprite;
    bool baseOnParent = false;
    bool autoSnapSprite = false;
    SceneRef<uikit::UITexture> observedTexture;
    bool hasInited = false;

    // Shows the default picture the account picks (nothing for an empty account or an atlas
    // without pictures), sized as when created; with baseOnParent its depth goes just above the picture's.
    void InitDefaultSprite(const std::string& defaultSpriteAccount);
    // 0 for an empty text; else the decimal digits among the last three characters summed
    // (other characters count 0), then (sum mod 10) / 2: 0 to 4.
    static int GetIndexFromAccount(const std::string& account);

protected:
    void Awake() override;
    void OnDestroy() override;

private:
    void SizeDefaultSprite();
    void OnTextureChanged(uikit::UITexture* texture);
    engine::Multicast<uikit::UITexture*>::Token token_ = 0;
};

enum class GridCurveMovement { Horizontal = 0, Vertical = 1 };

// The curved list. Execute prepares the layout: collects the grid's active items in order along
// the scroll axis, works out the window (the cell size plus the panel's view size) and follows
// the list's moves (its panel's clip moves). On each move every item inside the window gets
// t = its place across the window (0 at the near edge, 1 at the far edge) and, with each curve
// switched on: the cross offset curve(t) x posValue + posOffset (local y for a horizontal list,
// local x for a vertical one), the local z angle curve(t) x angleValue, the local x and y
// scale curve(t) x scaleValue. Template fields: "scrollView", "panel", "uigrid" (component
// references), "gridOffset", "movement", "enablePosCurve", "posValue", "posCurve" (a curve:
// keys [time, value, inTangent, outTangent]), likewise angle and scale, "posOffset".
class GridCurve : public engine::GameBehaviour, public engine::ReferenceHolder {
public:
    GridCurve() = default;
    GridCurve(const GridCurve& other);
    std::string TypeName() const override { return "GridCurve"; }
    std::shared_ptr<engine::Component> Clone() const override { return engine::CloneOf(*this); }
    void Deserialize(const nlohmann::json& fields, engine::TemplateContext& context) override;
    void RemapReferences(const engine::InstanceMap& map) override;

    SceneRef<uikit::UIScrollView> scrollView;
    SceneRef<uikit::UIPanel> panel;
    SceneRef<uikit::UIGrid> uigrid;
    float gridOffset = 0.0f;
    GridCurveMovement movement = GridCurveMovement::Horizontal;
    bool enablePosCurve = false;
    float posValue = 0.0f;
    engine::AnimationCurve posCurve;
    bool enableAngleCurve = false;
    float angleValue = 0.0f;
    engine::AnimationCurve angleCurve;
    bool enableScaleCurve = false;
    float scaleValue = 1.0f;
    engine::AnimationCurve scaleCurve;
    float posOffset = 0.0f;

    // Worked values of the last Execute.
    engine::GameObject* panelTransform() const { return panelTransform_.get(); }
    float uigridPos = 0.0f;
    float uigridCell = 0.0f;
    float allScreen = 0.0f;
    float halfScreen = 0.0f;
    float startPos = 0.0f;
    const std::vector<engine::GameObject*>& childsList() const { return childsList_; }

    void Execute();
    // Lays the items in the window out along the curves (each move of the list does it).
    void OnScrollViewMoving();

protected:
    void OnDestroy() override;

private:
    void Unsubscribe();
    SceneRef<engine::GameObject> panelTransform_;
    std::vector<engine::GameObject*> childsList_;
    std::vector<std::weak_ptr<engine::Object>> childRefs_;
    SceneRef<uikit::UIPanel> subscribed_;
    engine::Multicast<uikit::UIPanel*>::Token token_ = 0;
    bool ready_ = false;
};

// Every frame: the object's scale as first seen, times the followed widget's width / 1280 on x
// (aspect 0 or 1) and its height / 720 on y (aspect 0 or 2); z and the other axis kept.
// Template fields: "aspect", "follow" (a widget reference), "tarWidth", "tarHeiht".
class UIAutoScale : public engine::GameBehaviour, public engine::ReferenceHolder {
public:
    std::string TypeName() const override { return "UIAutoScale"; }
    std::shared_ptr<engine::Component> Clone() const override { return engine::CloneOf(*this); }
    void Deserialize(const nlohmann::json& fields, engine::TemplateContext& context) override;
    void RemapReferences(const engine::InstanceMap& map) override { follow.Remap(map); }

    int aspect = 0;
    SceneRef<uikit::UIWidget> follow;
    float tarWidth = 1280.0f;
    float tarHeiht = 720.0f;
    engine::Vector3 defaultScale{1.0f, 1.0f, 1.0f};
    // Kept from the templates; not read.
    float ratio = 1.0f;
    bool isInit = false;

private:
    void Update() override;
    bool warned_ = false;
};

// The wheel's pointer. From its start it polls every 0.016 s of real time for colliders within
// ColliderRange / (local x scale / world x scale) of its position (engine::Physics::OverlapSphere).
// Touching a "Plug" (a peg) after touching nothing stops its toolkit tweens, clicks once (the
// click sound's clip played as a one-shot) and leans: while touching, when the peg lies to the
// right of the pointer's x + collisionOffsetX (to the left with revert) it turns towards the peg
// (the look rotation with upDirection, taken in world space, as up; only the z angle kept).
// Leaving the peg tweens it back towards no rotation over 0.1 s; once its z angle (0 to 360)
// is 100 or more it tweens back to its start rotation over 0.1 s. Template fields
// "ColliderRange", "wheelPointClickSound" (a reference to an AudioSource), "revert",
// "upDirection", "collisionOffsetX".
class UIPointer : public engine::GameBehaviour, public engine::ReferenceHolder {
public:
    std::string TypeName() const override { return "UIPointer"; }
    std::shared_ptr<engine::Component> Clone() const override { return engine::CloneOf(*this); }
    void Deserialize(const nlohmann::json& fields, engine::TemplateContext& context) override;
    void RemapReferences(const engine::InstanceMap& map) override;

    static constexpr float kPollSeconds = 0.016f;
    SceneRef<engine::GameObject> wheel;
    bool enterCollision = false;
    bool exitCollision = false;
    float ColliderRange = 0.05f;
    SceneRef<engine::AudioSource> wheelPointClickSound;
    bool revert = false;
    engine::Vector3 upDirection{1.0f, 0.0f, 0.0f};
    engine::Quaternion defaultRotation{};
    float collisionOffsetX = 0.0f;
    int lastColliderCount = 0;
    engine::Collider* lastHit() const;
    // Polls done so far.
    int pollCount() const { return polls_; }
    // One poll (the routine runs it every kPollSeconds).
    void Poll();

protected:
    void Start() override;
    void OnDestroy() override;

private:
    engine::Routine PollLoop();
    std::shared_ptr<engine::Coroutine> routine_;
    engine::Collider* lastHit_ = nullptr;
    std::weak_ptr<engine::Object> lastHitRef_;
    int polls_ = 0;
};

class ScrollViewItemAnim;

// The staggered entrance of a grid's (or table's) items. When created it takes the grid (or the
// table) on its object and switches the grid's smooth repositioning off. Every frame until it
// has started: with no container or an enabled one and position tweens off, or with a disabled
// container (it has laid out), it plays the items: each active child gets a ScrollViewItemAnim
// with the controller's duration and switches; a visible item that was not visible at the last
// pass plays after animGap x (n / groupSize) seconds (integer division, n counting the items
// played in this pass; group size 0: no delay). Once started, the next frame disables it.
// Template fields: "animGap", "animDuration", "groupSize", "isTweenPos", "isTweenAlpha".
class ScrollViewAnimController : public engine::GameBehaviour {
public:
    ScrollViewAnimController() = default;
    ScrollViewAnimController(const ScrollViewAnimController& other);
    std::string TypeName() const override { return "ScrollViewAnimController"; }
    std::shared_ptr<engine::Component> Clone() const override { return engine::CloneOf(*this); }
    void Deserialize(const nlohmann::json& fields, engine::TemplateContext& context) override;

    float animGap = 0.05f;
    float animDuration = 0.3f;
    int groupSize = 1;
    bool isTweenPos = true;
    bool isTweenAlpha = true;
    bool started() const { return mStart; }
    // The remembered items by instance id.
    const std::map<int, ScrollViewItemAnim*>& items() const { return mItemAnimMap; }

    // Finishes every remembered item's tweens (marking it not visible and due for
    // invalidation), forgets them, clears the started flag, enables the controller and runs one
    // frame step at once.
    void Reset();
    void PlayItemAnim();

protected:
    void Awake() override;

private:
    void Update() override;
    void Step();
    std::map<int, ScrollViewItemAnim*> mItemAnimMap;
    std::map<int, std::weak_ptr<engine::Object>> refs_;
    bool mStart = false;
    SceneRef<engine::GameBehaviour> mWidgetContainer;
};

// One item of the entrance: an alpha tween from 0.01 to 1 and a slide from its place +
// START_POS_VAL, over mAnimDuration after the delay Play is given.
class ScrollViewItemAnim : public engine::GameBehaviour {
public:
    ScrollViewItemAnim() = default;
    ScrollViewItemAnim(const ScrollViewItemAnim& other) : engine::GameBehaviour(other) {}
    std::string TypeName() const override { return "ScrollViewItemAnim"; }
    std::shared_ptr<engine::Component> Clone() const override { return engine::CloneOf(*this); }

    static constexpr engine::Vector3 START_POS_VAL{500.0f, 0.0f, 0.0f};
    bool lastVisible = false;
    float mAnimDuration = 0.1f;
    bool mIsTweenPos = false;
    bool mIsTweenAlpha = false;
    bool mIsWidgetInvalidate = false;

    void SetAnimData(float duration, bool isTweenPos, bool isTweenAlpha);
    void Play(float delay);
    // Brings every kept tween to its end.
    void Finish();
    // Finish, then not visible and due for invalidation.
    void Reset();
    // True without widgets; otherwise (after invalidating its rectangle while due) whether any
    // of its widgets is visible.
    bool IsVisible();
    const std::vector<uikit::UITweener*>& tweeners() const { return mTweenerList; }

protected:
    void Awake() override;
    void OnDisable() override { Finish(); }

private:
    void Keep(uikit::UITweener* tween);
    std::vector<SceneRef<uikit::UIWidget>> mWidgets;
    SceneRef<uikit::UIWidget> mRect;
    std::vector<uikit::UITweener*> mTweenerList;
    std::vector<std::weak_ptr<engine::Object>> tweenRefs_;
};

// Registers the components above with the template factory (the root object's boot calls it).
void RegisterSmallViews();
