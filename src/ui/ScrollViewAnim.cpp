// The staggered entrance of a list's items.

#include <algorithm>

#include <nlohmann/json.hpp>

#include "ui/SmallViews.h"
#include "uikit/Controls.h"
#include "uikit/Layout.h"
#include "uikit/Widgets.h"

// ---- ScrollViewAnimController ----

ScrollViewAnimController::ScrollViewAnimController(const ScrollViewAnimController& other)
    : engine::GameBehaviour(other),
      animGap(other.animGap),
      animDuration(other.animDuration),
      groupSize(other.groupSize),
      isTweenPos(other.isTweenPos),
      isTweenAlpha(other.isTweenAlpha) {}

void ScrollViewAnimController::Deserialize(const nlohmann::json& fields, engine::TemplateContext& context) {
    context.Read(fields, "animGap", animGap);
    context.Read(fields, "animDuration", animDuration);
    context.Read(fields, "groupSize", groupSize);
    context.Read(fields, "isTweenPos", isTweenPos);
    context.Read(fields, "isTweenAlpha", isTweenAlpha);
}

void ScrollViewAnimController::Awake() {
    // A grid takes precedence over a table. Smooth repositioning has to be off because Play takes
    // an item's localPosition as its resting place, which would be wrong while the grid was still
    // gliding the item there.
    if (auto grid = gameObject()->GetComponent<uikit::UIGrid>()) {
        grid->animateSmoothly = false;
        mWidgetContainer = grid.get();
    } else if (auto table = gameObject()->GetComponent<uikit::UITable>()) {
        mWidgetContainer = table.get();
    }
}

void ScrollViewAnimController::Update() { Step(); }

void ScrollViewAnimController::Step() {
    // PlayItemAnim sets mStart, so this branch is reached one frame later and ends the per-frame
    // work until Reset enables the controller again.
    if (mStart) {
        set_enabled(false);
        return;
    }
    engine::GameBehaviour* container = mWidgetContainer.get();
    const bool laidOut = container != nullptr && !container->enabled();
    // Position tweens need a finished layout, so they wait for a container that has disabled
    // itself. Alpha alone may start earlier. With isTweenPos set and no container, both halves are
    // false and the entrance does not start.
    const bool allowed = ((container == nullptr || container->enabled()) && !isTweenPos) || laidOut;
    if (allowed) PlayItemAnim();
}

void ScrollViewAnimController::PlayItemAnim() {
    int n = 0;
    // The local vector shares ownership of the children, so the loop does not depend on the
    // object's own list while components are being added.
    const std::vector<std::shared_ptr<engine::GameObject>> children = gameObject()->children();
    for (const auto& child : children) {
        if (!child->activeSelf() || child->IsDestroyed()) continue;
        auto anim = child->GetComponent<ScrollViewItemAnim>();
        if (!anim) anim = child->AddComponent<ScrollViewItemAnim>();
        anim->SetAnimData(animDuration, isTweenPos, isTweenAlpha);
        // The raw pointer and the weak reference are stored under the same id and must be written
        // together, since Reset checks the weak one before it touches the raw one.
        mItemAnimMap[child->GetInstanceID()] = anim.get();
        refs_[child->GetInstanceID()] = anim->weak_from_this();
        if (!anim->IsVisible()) continue;
        if (!anim->lastVisible) {
            // With animGap 0.05 and groupSize 2, items 0 and 1 start at 0 s, items 2 and 3 at 0.05
            // s and item 4 at 0.1 s. The test also keeps a group size of 0 out of the division.
            const float delay = groupSize > 0 ? animGap * static_cast<float>(n / groupSize) : 0.0f;
            anim->Play(delay);
            ++n;
        }
        anim->lastVisible = true;
        // Set only once a visible item was found; a pass that finds none leaves it false, and Step
        // tries again on the next frame.
        mStart = true;
    }
}

void ScrollViewAnimController::Reset() {
    // Running tweens are brought to their end before Step replays the items. An item caught
    // halfway through its slide would otherwise have that point read as its resting place.
    for (const auto& [id, anim] : mItemAnimMap) {
        auto alive = refs_[id].lock();
        if (!alive || alive->IsDestroyed()) continue;
        anim->Reset();
    }
    mItemAnimMap.clear();
    refs_.clear();
    mStart = false;
    set_enabled(true);
    // mStart must already be false here, or Step would disable the controller again instead of
    // playing.
    Step();
}

// ---- ScrollViewItemAnim ----

void ScrollViewItemAnim::Awake() {
    engine::GameObject* go = gameObject();
    for (const auto& w : go->GetComponentsInChildren<uikit::UIWidget>(true)) mWidgets.emplace_back(w.get());
    auto own = go->GetComponent<uikit::UIWidget>();
    if (!own) {
        own = go->AddComponent<uikit::UIWidget>();
        own->set_width(2);
        own->set_height(2);
        // The list was gathered before this widget existed, so it is appended by hand.
        mWidgets.emplace_back(own.get());
        // The parent's widgets are worked out again with the new rectangle among them.
        if (engine::GameObject* parent = go->parent()) {
            if (auto pw = parent->GetComponent<uikit::UIWidget>()) pw->Invalidate(true);
        }
    }
    mRect = own.get();
}

void ScrollViewItemAnim::SetAnimData(float duration, bool isTweenPos, bool isTweenAlpha) {
    mAnimDuration = duration;
    mIsTweenPos = isTweenPos;
    mIsTweenAlpha = isTweenAlpha;
}

bool ScrollViewItemAnim::IsVisible() {
    if (mWidgets.empty()) return true;
    if (mIsWidgetInvalidate) {
        if (uikit::UIWidget* r = mRect.get()) r->Invalidate(true);
    }
    for (const auto& w : mWidgets) {
        if (uikit::UIWidget* widget = w.get(); widget != nullptr && widget->isVisible()) return true;
    }
    return false;
}

void ScrollViewItemAnim::Play(float delay) {
    engine::GameObject* go = gameObject();
    if (mIsTweenAlpha) {
        auto t = uikit::UITweener::GetOrAdd<uikit::TweenAlpha>(*go);
        // The start value is applied at once, so the item is already almost transparent while its
        // delay runs.
        t->set_value(0.01f);
        t->delay = delay;
        uikit::TweenAlpha::Begin(*go, mAnimDuration, 1.0f);
        Keep(t.get());
    }
    if (mIsTweenPos) {
        auto t = uikit::UITweener::GetOrAdd<uikit::TweenPosition>(*go);
        t->worldSpace = false;
        // Read before set_value shifts the item, because it is where the slide ends. An item at x
        // = -120 jumps to 380 and slides back to -120.
        const engine::Vector3 place = go->localPosition;
        t->set_value(place + START_POS_VAL);
        t->delay = delay;
        uikit::TweenPosition::Begin(*go, mAnimDuration, place);
        Keep(t.get());
    }
}

void ScrollViewItemAnim::Keep(uikit::UITweener* tween) {
    // A replay can get the same tween back from GetOrAdd. Skipping it keeps the list free of
    // duplicates, and pushing to both vectors together keeps index i matching in Finish.
    if (std::find(mTweenerList.begin(), mTweenerList.end(), tween) != mTweenerList.end()) return;
    mTweenerList.push_back(tween);
    tweenRefs_.push_back(tween->weak_from_this());
}

void ScrollViewItemAnim::Finish() {
    for (std::size_t i = 0; i < mTweenerList.size(); ++i) {
        auto alive = tweenRefs_[i].lock();
        if (alive && !alive->IsDestroyed()) mTweenerList[i]->Finish();
    }
}

void ScrollViewItemAnim::Reset() {
    Finish();
    // Clearing this is what lets PlayItemAnim play the item again.
    lastVisible = false;
    mIsWidgetInvalidate = true;
}
