// Scroll views: drags, momentum and the glide, restriction within the panel, pull-to-refresh
// and the end notification; the drag forwarder.

#include <algorithm>
#include <cmath>
#include <limits>

#include <nlohmann/json.hpp>

#include "engine/GameObject.h"
#include "engine/Input.h"
#include "engine/Time.h"
#include "uikit/Layout.h"
#include "uikit/Slider.h"
#include "uikit/Widgets.h"

namespace uikit {

namespace {
constexpr float kPi = 3.14159265358979f;
float Degrees(float radians) { return radians * 180.0f / kPi; }
}  // namespace

void UIScrollView::Deserialize(const nlohmann::json& fields, engine::TemplateContext& context) {
    // Both enumerations are read as ints and checked before the cast, since the switches below
    // handle only the named values.
    int m = static_cast<int>(movement);
    context.Read(fields, "movement", m);
    if (m < 0 || m > 3) context.Fail("movement", "the movement is 0 to 3");
    movement = static_cast<Movement>(m);
    int e = static_cast<int>(dragEffect);
    context.Read(fields, "dragEffect", e);
    if (e < 0 || e > 2) context.Fail("dragEffect", "the drag effect is 0 to 2");
    dragEffect = static_cast<DragEffect>(e);
    std::vector<float> custom;
    context.Read(fields, "customMovement", custom);
    // An empty list leaves customMovement as it was; otherwise it must hold exactly the x and y
    // factors.
    if (!custom.empty()) {
        if (custom.size() != 2) context.Fail("customMovement", "expected two numbers");
        customMovement = {custom[0], custom[1]};
    }
    context.Read(fields, "restrictWithinPanel", restrictWithinPanel);
    context.Read(fields, "disableDragIfFits", disableDragIfFits);
    context.Read(fields, "momentumAmount", momentumAmount);
    context.Read(fields, "slowActionStrength", slowActionStrength);
    context.Read(fields, "momentumStartVal", momentumStartVal);
}

UIPanel* UIScrollView::panel() const {
    return gameObject() ? gameObject()->GetComponent<UIPanel>().get() : nullptr;
}

// Moves the content and shifts the clip offset by the opposite amount, so the window stays still
// on screen: a move of (0, 30) lowers the clip offset's y by 30. Code that sets localPosition
// directly would carry the window along with the content.
void UIScrollView::MoveRelative(engine::Vector3 delta) {
    if (gameObject() == nullptr) return;
    delta.z = 0.0f;
    gameObject()->localPosition = gameObject()->localPosition + delta;
    if (UIPanel* p = panel()) p->set_clipOffset(p->clipOffset() - engine::Vector2{delta.x, delta.y});
    // Moving does not change the content's size or its place relative to this object, so the
    // cached bounds are kept.
    UpdateScrollbars(false);
}

// Passing true is what makes bounds() measure again. Call it so after adding, removing or resizing
// content, or the limits will be those of the old content.
void UIScrollView::UpdateScrollbars(bool recalculateBounds) {
    ++scrollbarUpdates_;
    if (recalculateBounds) calculatedBounds_ = false;
}

// Measured afresh on each call, unlike bounds(). Widgets on the scroll view's own object are
// skipped because they are not scrolled content. The limits start inverted so that the first
// rectangle replaces them, and with no widget at all the result is an empty rectangle.
engine::Rect UIScrollView::contentBounds() const {
    if (gameObject() == nullptr) return {};
    float minX = std::numeric_limits<float>::max();
    float minY = minX;
    float maxX = std::numeric_limits<float>::lowest();
    float maxY = maxX;
    bool any = false;
    for (const auto& w : gameObject()->GetComponentsInChildren<UIWidget>(false)) {
        if (w->gameObject() == gameObject()) continue;
        const engine::Rect r = w->localRect();
        minX = std::min(minX, r.x);
        minY = std::min(minY, r.y);
        maxX = std::max(maxX, r.xMax());
        maxY = std::max(maxY, r.yMax());
        any = true;
    }
    if (!any) return {};
    return {minX, minY, maxX - minX, maxY - minY};
}

// Measured once and then served from the cache until UpdateScrollbars(true) clears the flag.
Bounds UIScrollView::bounds() {
    if (calculatedBounds_ || gameObject() == nullptr) return bounds_;
    calculatedBounds_ = true;
    Bounds b;
    bool any = false;
    for (const auto& child : gameObject()->children()) {
        if (!child->activeInHierarchy()) continue;
        bool found = false;
        const Bounds cb = UIMath::CalculateRelativeWidgetBounds(*gameObject(), *child, false, &found);
        // A child without widgets has no box of its own and must not stretch the total.
        if (!found) continue;
        // The first box is assigned, not merged, so that the default-constructed one does not
        // count as content.
        if (!any) {
            b = cb;
            any = true;
        } else {
            b.Encapsulate(cb.min);
            b.Encapsulate(cb.max);
        }
    }
    bounds_ = b;
    return bounds_;
}

bool UIScrollView::canMoveHorizontally() const {
    return movement == Movement::Horizontal || movement == Movement::Unrestricted ||
           (movement == Movement::Custom && customMovement.x != 0.0f);
}

bool UIScrollView::canMoveVertically() const {
    return movement == Movement::Vertical || movement == Movement::Unrestricted ||
           (movement == Movement::Custom && customMovement.y != 0.0f);
}

bool UIScrollView::shouldMoveHorizontally() {
    UIPanel* p = panel();
    if (p == nullptr) return false;
    // The small margin absorbs rounding, so content exactly as wide as the view does not count as
    // overflowing.
    return bounds().size().x > p->finalClipRect().width + 0.001f;
}

bool UIScrollView::shouldMoveVertically() {
    UIPanel* p = panel();
    if (p == nullptr) return false;
    return bounds().size().y > p->finalClipRect().height + 0.001f;
}

// With disableDragIfFits set, content must overflow on an axis along which it is also allowed to
// move.
bool UIScrollView::shouldMove() {
    if (!disableDragIfFits) return true;
    return (canMoveHorizontally() && shouldMoveHorizontally()) || (canMoveVertically() && shouldMoveVertically());
}

// The correction that, added to the content's position, brings it back within the panel; zero when
// nothing needs correcting.
engine::Vector3 UIScrollView::ConstrainOffset() {
    UIPanel* p = panel();
    if (p == nullptr) return {};
    const Bounds b = bounds();
    return p->CalculateConstrainOffset({b.min.x, b.min.y}, {b.max.x, b.max.y});
}

// Pulls overdragged content back, with a spring or at once, and tells whether it had to. Either
// way the momentum is cleared, so the glide does not fight the correction.
bool UIScrollView::RestrictWithinBounds(bool instant, bool horizontal, bool vertical) {
    if (panel() == nullptr || gameObject() == nullptr) return false;
    engine::Vector3 c = ConstrainOffset();
    if (!horizontal) c.x = 0.0f;
    if (!vertical) c.y = 0.0f;
    // This compares a squared length: 0.1 is a distance of about 0.32, so an offset of 0.3 on one
    // axis (0.09) is left alone.
    if (c.x * c.x + c.y * c.y <= 0.1f) return false;
    if (!instant && dragEffect == DragEffect::MomentumAndSpring) {
        SpringPanel::Begin(*gameObject(), gameObject()->localPosition + c, 13.0f);
        // Marks the spring as one started by the restriction; LateUpdate asks for this before it
        // holds back the end notification.
        springStarted_ = true;
    } else {
        MoveRelative(c);
    }
    momentum_ = {};
    return true;
}

SpringPanel* UIScrollView::springPanel() const {
    return gameObject() ? gameObject()->GetComponent<SpringPanel>().get() : nullptr;
}

void UIScrollView::DisableSpring() {
    if (SpringPanel* sp = springPanel()) sp->set_enabled(false);
}

bool UIScrollView::CenterOnChildActive() const {
    if (gameObject() == nullptr) return false;
    auto c = gameObject()->GetComponentInChildren<UICenterOnChild>();
    return c && c->enabled();
}

// Turns the last drag delta into the target of the glide. It does nothing where a centre-on-child
// is active, since that one decides where the content stops.
void UIScrollView::DragFinished() {
    if (CenterOnChildActive() || gameObject() == nullptr) return;
    const auto glide = [&](float d) {
        // Deltas within momentumStartVal on either side are too slow to start a glide. Beyond it
        // both factors are cut to whole numbers: with momentumAmount 35, a delta of 9 gives 35 * 4
        // = 140.
        if (d >= -static_cast<float>(momentumStartVal) && d <= static_cast<float>(momentumStartVal)) return 0.0f;
        return std::trunc(momentumAmount) * std::trunc(d * 0.5f);
    };
    const float gx = canMoveHorizontally() ? glide(mMovePower.x) : 0.0f;
    const float gy = canMoveVertically() ? glide(mMovePower.y) : 0.0f;
    target = gameObject()->localPosition + engine::Vector3{gx, gy, 0.0f};
}

void UIScrollView::AdvanceTowardsPosition() {
    if (gameObject() == nullptr) return;
    const engine::Vector3 now = gameObject()->localPosition;
    engine::Vector3 next = UIMath::SpringLerp(now, target, slowActionStrength, engine::Time::unscaledDeltaTime());
    const engine::Vector3 d = next - target;
    // Less than 0.1 from the target counts as arrived. Clearing the momentum here is what ends the
    // glide in LateUpdate.
    if (d.x * d.x + d.y * d.y + d.z * d.z < 0.01f) {
        momentum_ = {};
        next = target;
    }
    MoveRelative(next - now);
}

void UIScrollView::ContentGoToEnd(SpringDirection direction) { onContentGoToEnd(direction); }

// ---- pull-to-refresh ----

void UIScrollView::SetDragShowData(UILabel* text, engine::GameObject* sprObj, const std::string& normalStr,
                                   const std::string& readyStr, const std::string& refreshStr) {
    // The label and arrow belong to the caller. Weak references stand beside them so that either
    // may be destroyed while the scroll view lives on.
    label_ = text;
    labelRef_ = text ? text->weak_from_this() : std::weak_ptr<engine::Object>();
    arrowRef_ = sprObj ? sprObj->weak_from_this() : std::weak_ptr<engine::Object>();
    // ShowState indexes these texts by the state's value, so their order must match
    // SpringReturnState.
    stateStr = {normalStr, readyStr, refreshStr};
}

UILabel* UIScrollView::SpringSetLabel() const {
    auto alive = labelRef_.lock();
    return alive && !alive->IsDestroyed() ? label_ : nullptr;
}

engine::GameObject* UIScrollView::SpringRotateObj() const {
    auto alive = arrowRef_.lock();
    // The cast holds because SetDragShowData stores only game objects in this reference.
    return alive && !alive->IsDestroyed() ? static_cast<engine::GameObject*>(alive.get()) : nullptr;
}

void UIScrollView::ShowState(SpringReturnState state, float arrowAngle) {
    sprState = state;
    if (UILabel* l = SpringSetLabel()) l->set_text(stateStr[static_cast<size_t>(state)]);
    // NaN is not equal to itself, so passing NaN changes the state and text but leaves the arrow's
    // angle alone.
    if (engine::GameObject* arrow = SpringRotateObj(); arrow != nullptr && arrowAngle == arrowAngle) {
        arrow->localEulerAngles = {0.0f, 0.0f, arrowAngle};
    }
}

// Ends a refresh: LateUpdate pauses the spring while refreshing, and enabling it again lets it
// carry on to the target it still holds.
void UIScrollView::EnabelSpring() {
    ShowState(SpringReturnState::Normal, 0.0f);
    if (SpringPanel* sp = springPanel()) sp->set_enabled(true);
}

bool UIScrollView::HaveHide() {
    switch (movement) {
        case Movement::Horizontal:
        case Movement::Unrestricted: return shouldMoveHorizontally();
        case Movement::Vertical: return shouldMoveVertically();
        case Movement::Custom:
            if (customMovement.x != 0.0f) return shouldMoveHorizontally();
            if (customMovement.y != 0.0f) return shouldMoveVertically();
            return false;
    }
    return false;
}

// Records which end of the content is in view. Head and tail are the lengths hidden beyond each
// edge: with a view 400 high and content reaching 20 below it, tail / extent is 0.05. Overdragged
// content gives a negative share, which also counts as being at the end.
void UIScrollView::EndCheck() {
    UIPanel* p = panel();
    if (p == nullptr) return;
    const Bounds b = bounds();
    const engine::Rect view = p->finalClipRect();
    const bool horizontal = movement == Movement::Horizontal || (movement == Movement::Custom && customMovement.x != 0.0f);
    float head = 0.0f;
    float tail = 0.0f;
    float extent = 0.0f;
    if (horizontal) {
        head = view.x - b.min.x;
        tail = b.max.x - view.xMax();
        extent = view.width;
    } else {
        // With y growing upwards, the head of a vertical list is its top edge.
        head = b.max.y - view.yMax();
        tail = view.y - b.min.y;
        extent = view.height;
    }
    // Guards the divisions below against a view without size.
    if (extent <= 0.0f) return;
    // The tail is tested first, so content near both ends reports the tail. Near neither, the
    // direction keeps the Non set by Press.
    if (tail / extent < DRAG_PAGING_THRESHOLD_VAL) {
        storedDirection_ = SpringDirection::Tail;
    } else if (head / extent < DRAG_PAGING_THRESHOLD_VAL) {
        storedDirection_ = SpringDirection::Head;
    }
}

// ---- input ----

void UIScrollView::Press(bool pressed) {
    // Touching the view stops both the glide and the spring, so the content rests under the
    // finger.
    if (pressed) {
        pressed_ = true;
        momentum_ = {};
        DisableSpring();
        springStarted_ = false;
        storedDirection_ = SpringDirection::Non;
        // Decided once per press; Drag and LateUpdate rely on this flag until the next press.
        shouldMoveFlag_ = shouldMove();
        return;
    }
    if (!pressed_) return;
    pressed_ = false;
    // A press without a drag ends here, without a restriction or onDragFinished.
    if (!dragging_) return;
    dragging_ = false;
    // Taken before the restriction, which may move the content at once and so wipe out the
    // overdrag that the direction is judged by.
    const engine::Vector3 c = ConstrainOffset();
    const bool moved = restrictWithinPanel &&
                       RestrictWithinBounds(dragEffect == DragEffect::None, canMoveHorizontally(), canMoveVertically());
    if (moved && onSpringDirection.Count() > 0) {
        const float h = static_cast<float>(engine::Screen::height());
        const float w = static_cast<float>(engine::Screen::width());
        SpringDirection direction = SpringDirection::Non;
        if (movement == Movement::Horizontal) {
            // A positive correction moves the content right, so it had been dragged left past its
            // tail. On the vertical axis a positive one moves it up, so it had been pulled down
            // past its head.
            if (c.x > ThresholdVal * w) direction = SpringDirection::Tail;
            if (c.x < -ThresholdVal * w) direction = SpringDirection::Head;
        } else if (canMoveVertically()) {
            if (c.y > ThresholdVal * h) {
                direction = SpringDirection::Head;
                if (engine::GameObject* arrow = SpringRotateObj()) {
                    auto spin = arrow->GetComponent<TweenRotation>();
                    // The tween is added once and reused on later refreshes; resetting it makes a
                    // reused one start from its first angle.
                    if (!spin) spin = arrow->AddComponent<TweenRotation>();
                    spin->from = {0.0f, 0.0f, 0.0f};
                    // A full turn ends in the pose it began with, so the loop shows no jump.
                    spin->to = {0.0f, 0.0f, -360.0f};
                    spin->style = UITweener::Style::Loop;
                    spin->ResetToBeginning();
                    spin->PlayForward();
                }
            }
            if (c.y < -ThresholdVal * h) direction = SpringDirection::Tail;
        }
        if (direction != SpringDirection::Non) onSpringDirection(direction);
    }
    onDragFinished();
}

void UIScrollView::Drag(engine::Vector2 delta) {
    if (!pressed_ || !shouldMoveFlag_ || gameObject() == nullptr) return;
    // The start is announced with the first movement, not with the press, so a plain tap raises no
    // drag events.
    if (!dragging_) {
        dragging_ = true;
        onDragStarted();
    }
    engine::Vector3 offset{delta.x, delta.y, 0.0f};
    switch (movement) {
        case Movement::Horizontal: offset.y = 0.0f; break;
        case Movement::Vertical: offset.x = 0.0f; break;
        case Movement::Unrestricted: break;
        case Movement::Custom: offset = {offset.x * customMovement.x, offset.y * customMovement.y, 0.0f}; break;
    }
    // Adds 0.67 of the scaled offset to the momentum: with momentumAmount 35, an offset of 10 adds
    // 10 * 0.35 * 0.67, about 2.35. LateUpdate only tests whether the momentum is zero; the
    // distance of the glide comes from DragFinished.
    momentum_ = engine::Vector3::Lerp(momentum_, momentum_ + offset * (0.01f * momentumAmount), 0.67f);
    MoveRelative(offset);
    // With the spring effect the content may be dragged past its edge and returns on release; the
    // other effects hold it at the edge during the drag.
    if (restrictWithinPanel && dragEffect != DragEffect::MomentumAndSpring) {
        RestrictWithinBounds(true, canMoveHorizontally(), canMoveVertically());
    }
    if (SpringSetLabel() != nullptr) {
        const float h = static_cast<float>(engine::Screen::height());
        const float cy = ConstrainOffset().y;
        if (cy > ThresholdVal * h) {
            ShowState(SpringReturnState::ReadyRefresh, 0.0f);
        } else if (cy > -ThresholdVal * h && cy < ThresholdVal * h && h > 0.0f) {
            // The arrow turns with the pull, so half the threshold gives 180 degrees. Once past
            // the threshold the state is ReadyRefresh and the arrow goes back to 0.
            ShowState(SpringReturnState::Normal, 360.0f * cy / (ThresholdVal * h));
        }
    }
}

void UIScrollView::LateUpdate() {
    // After release the spring draws the content back. As soon as the overdrag is within the
    // threshold the spring is paused, which holds the content there during the refresh until
    // EnabelSpring is called. Press turns the spring off, so an enabled one normally means that
    // the finger is up.
    if (SpringSetLabel() != nullptr && sprState == SpringReturnState::ReadyRefresh) {
        SpringPanel* sp = springPanel();
        if (sp != nullptr && sp->enabled()) {
            const float h = static_cast<float>(engine::Screen::height());
            const float cy = ConstrainOffset().y;
            if (cy >= -ThresholdVal * h && cy <= ThresholdVal * h) {
                ShowState(SpringReturnState::Refreshing, std::numeric_limits<float>::quiet_NaN());
                sp->set_enabled(false);
            }
        }
    }
    if (pressed_ || !shouldMoveFlag_) return;
    const float m = momentum_.x * momentum_.x + momentum_.y * momentum_.y;
    // No momentum means that the view is at rest, so the events below come once as a glide ends
    // and not in each idle frame.
    if (m <= 0.0f) return;
    if (dragEffect == DragEffect::None || CenterOnChildActive()) {
        // No glide: without a drag effect, or where a centre-on-child places the content.
        momentum_ = {};
    } else {
        AdvanceTowardsPosition();
        onMomentumMove();
        if (restrictWithinPanel && dragEffect == DragEffect::MomentumAndSpring) {
            // May clear the momentum as well, so running over an edge ends the glide just as
            // reaching the target does.
            RestrictWithinBounds(false, canMoveHorizontally(), canMoveVertically());
        }
    }
    const float after = momentum_.x * momentum_.x + momentum_.y * momentum_.y;
    if (after > 0.0f) return;
    onStoppedMoving();
    SpringPanel* sp = springPanel();
    // While the restriction's spring is still pulling the content back, the end is not reported.
    const bool springing = springStarted_ && sp != nullptr && sp->enabled();
    if (!springing && HaveHide()) {
        EndCheck();
        if (storedDirection_ != SpringDirection::Non) onContentGoToEnd(storedDirection_);
    }
}

// ---- UIDragScrollView ----

UIScrollView* UIDragScrollView::ScrollView() const {
    if (gameObject() == nullptr) return nullptr;
    return gameObject()->GetComponentInParent<UIScrollView>().get();
}

bool UIDragScrollView::DragVaild(engine::Vector2 delta, UIScrollView* targetSV) const {
    if (targetSV == nullptr || (delta.x == 0.0f && delta.y == 0.0f)) return false;
    // The arctangent of the ratio folds opposite directions together: (-10, 5) gives about -27
    // degrees and counts as horizontal. A zero x gives an infinite ratio and 90 degrees either
    // way, so vertical; (0, 0) would give NaN and is turned away above. Exactly 45 degrees is
    // horizontal.
    const float a = Degrees(std::atan(delta.y / delta.x));
    if (a >= -45.0f && a <= 45.0f) return targetSV->canMoveHorizontally();
    return targetSV->canMoveVertically();
}

void UIDragScrollView::OnUIPress(bool isPressed) {
    if (UIScrollView* sv = ScrollView()) sv->Press(isPressed);
}

void UIDragScrollView::OnUIDrag(engine::Vector2 delta) {
    // A living slider that accepts the direction takes the drag, and the scroll view hears nothing
    // of it.
    if (slider != nullptr && engine::Object::IsAlive(slider) && slider->DragVaild(delta)) return;
    UIScrollView* sv = ScrollView();
    if (sv == nullptr) return;
    // Kept here too, because OnUIDragEnd brings no delta and must hand over the last one.
    mMovePower = delta;
    sv->mMovePower = delta;
    sv->Drag(delta);
}

void UIDragScrollView::OnUIDragEnd() {
    UIScrollView* sv = ScrollView();
    if (sv == nullptr) return;
    sv->mMovePower = mMovePower;
    sv->DragFinished();
    // Cleared so that a later drag end without a delta of its own asks for no glide.
    mMovePower = {};
}

}  // namespace uikit
