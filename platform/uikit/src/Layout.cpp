/*
 * Arranges the children of UI containers and eases panels towards a target position. The grid
 * turns a child's index into a cell, lays out once and then disables itself, so a later change
 * needs a call to Reposition or the component enabled again. The wrapping list treats its children
 * as a ring: when the panel's clip region moves, a child that has run off one side jumps to the
 * other and is reported with its new item index. Centring works out where the panel must go, hands
 * that to the spring, and passes on the spring's finish to its own listeners.
 */
#include "uikit/Layout.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/GameObject.h"
#include "engine/Time.h"
#include "uikit/Widgets.h"

namespace uikit {

namespace {

// Inactive children are left out before any index is given, so in a grid they leave no empty cell.
// The pointers are borrowed: the parent's child list owns the objects, and the result is for
// immediate use.
std::vector<engine::GameObject*> LayoutChildren(const engine::GameObject& go, bool hideInactive) {
    std::vector<engine::GameObject*> out;
    for (const auto& c : go.children()) {
        if (hideInactive && !c->activeSelf()) continue;
        out.push_back(c.get());
    }
    return out;
}

}  // namespace

// ---- UIGrid ----

void UIGrid::Deserialize(const nlohmann::json& fields, engine::TemplateContext& context) {
    // The enumeration goes through a plain int so that the number can be range-checked before it
    // is cast back.
    int a = static_cast<int>(arrangement);
    context.Read(fields, "arrangement", a);
    if (a < 0 || a > 1) context.Fail("arrangement", "the arrangement is 0 (horizontal) or 1 (vertical)");
    arrangement = static_cast<Arrangement>(a);
    context.Read(fields, "maxPerLine", maxPerLine);
    context.Read(fields, "cellWidth", cellWidth);
    context.Read(fields, "cellHeight", cellHeight);
    context.Read(fields, "hideInactive", hideInactive);
    context.Read(fields, "animateSmoothly", animateSmoothly);
}

void UIGrid::Reposition() {
    if (gameObject() == nullptr) return;
    int i = 0;
    for (engine::GameObject* child : LayoutChildren(*gameObject(), hideInactive)) {
        // The index splits into a place along the line and a line number. With maxPerLine 3, child
        // 5 has along 2 and across 1: horizontally that is column 2, row 1, vertically column 1,
        // row 2. A maxPerLine of 0 or less puts all children on one line.
        const int along = maxPerLine > 0 ? i % maxPerLine : i;
        const int across = maxPerLine > 0 ? i / maxPerLine : 0;
        const int col = arrangement == Arrangement::Horizontal ? along : across;
        const int row = arrangement == Arrangement::Horizontal ? across : along;
        // Rows go down while y grows upwards, hence the minus: column 2, row 1 with cells of 100
        // by 50 lands at (200, -50). The child keeps its own z, so its depth survives a new
        // layout.
        const engine::Vector3 cell{static_cast<float>(col) * cellWidth, -static_cast<float>(row) * cellHeight,
                                   child->localPosition.z};
        if (animateSmoothly) {
            SpringPosition::Begin(*child, cell, 15.0f);
        } else {
            child->localPosition = cell;
        }
        ++i;
    }
    onReposition();
}

// Disabling after the first layout keeps LateUpdate from repeating the work each frame.
void UIGrid::Start() {
    Reposition();
    set_enabled(false);
}

// Enabling the component is itself the request for one more pass: repositionNow is cleared here
// but not tested.
void UIGrid::LateUpdate() {
    repositionNow = false;
    Reposition();
    set_enabled(false);
}

// ---- UIWrapContent ----

void UIWrapContent::Deserialize(const nlohmann::json& fields, engine::TemplateContext& context) {
    context.Read(fields, "itemSize", itemSize);
    context.Read(fields, "vertical", vertical);
    context.Read(fields, "minIndex", minIndex);
    context.Read(fields, "maxIndex", maxIndex);
    // The wrapping code divides by the item size, so zero has no meaning here.
    if (itemSize <= 0) context.Fail("itemSize", "the item size must be above 0");
}

// The children are placed and reported before the panel is looked up, so the first reports come
// even without a panel. Without one there is no subscription and the items do not wrap.
void UIWrapContent::Start() {
    SortBasedOnScrollMovement();
    auto p = gameObject() ? gameObject()->GetComponentInParent<UIPanel>() : nullptr;
    if (!p) return;
    panel_ = p.get();
    // The raw pointer is for use and the weak reference tells whether it may still be used; check
    // the second before touching the first.
    panelRef_ = p->weak_from_this();
    token_ = p->onClipMove.Add([this](UIPanel*) { WrapOnMove(); });
}

// The handler captures this, so it must leave the panel's event before this component goes. If the
// panel died first, or none was found in Start, the lock fails and nothing needs removing.
void UIWrapContent::OnDestroy() {
    if (auto alive = panelRef_.lock()) panel_->onClipMove.Remove(token_);
}

void UIWrapContent::WrapOnMove() {
    if (gameObject() == nullptr || itemSize <= 0 || panelRef_.expired()) return;
    // A copy of the list, because ReportItem calls listeners that may add or remove children
    // during the loop. It also keeps the items alive until the loop ends.
    const std::vector<std::shared_ptr<engine::GameObject>> items = gameObject()->children();
    // Half the length of the whole ring. Five items of 100 give 250, so a child at 260 from the
    // centre moves by -500 to -240, which is the free place at the other end.
    const float extent = static_cast<float>(itemSize) * static_cast<float>(items.size()) / 2.0f;
    const engine::Rect clip = panel_->finalClipRect();
    const float centre = vertical ? clip.y + clip.height / 2.0f : clip.x + clip.width / 2.0f;
    for (const auto& child : items) {
        const engine::Vector3 pos = UIToolkit::RelativePosition(*child, panel_->gameObject());
        const float along = (vertical ? pos.y : pos.x) - centre;
        float shift = 0.0f;
        if (along > extent) shift = -2.0f * extent;
        if (along < -extent) shift = 2.0f * extent;
        if (shift == 0.0f) continue;
        const float place = (vertical ? child->localPosition.y : child->localPosition.x) + shift;
        // Vertical lists run downwards, so the sign is turned: a place of -300 with items of 100
        // is index 3.
        const float index = std::nearbyint((vertical ? -place : place) / static_cast<float>(itemSize));
        // Equal limits mean an endless list. Otherwise a child whose new index falls outside the
        // limits stays where it is and is not reported, which ends the list there.
        if (minIndex != maxIndex && (index < static_cast<float>(minIndex) || index > static_cast<float>(maxIndex))) continue;
        if (vertical) {
            child->localPosition.y = place;
        } else {
            child->localPosition.x = place;
        }
        ReportItem(child.get(), static_cast<int>(index));
    }
}

// Puts the children back in a row from index 0, overwriting all three coordinates: child 2 of a
// vertical list with items of 100 goes to y -200. Any scrolled arrangement is lost.
void UIWrapContent::SortBasedOnScrollMovement() {
    if (gameObject() == nullptr) return;
    int i = 0;
    for (const auto& child : gameObject()->children()) {
        const float along = static_cast<float>(i * itemSize);
        child->localPosition = vertical ? engine::Vector3{0.0f, -along, 0.0f} : engine::Vector3{along, 0.0f, 0.0f};
        ++i;
    }
    WrapContent();
}

// Reports the children at their present places without moving them, so it can also refresh their
// contents.
void UIWrapContent::WrapContent() {
    if (gameObject() == nullptr || itemSize <= 0) return;
    const std::vector<std::shared_ptr<engine::GameObject>> items = gameObject()->children();
    for (const auto& child : items) {
        const float along = vertical ? -child->localPosition.y : child->localPosition.x;
        const float realIndex = std::nearbyint(along / static_cast<float>(itemSize));
        ReportItem(child.get(), static_cast<int>(realIndex));
    }
}

// The two events number items differently. The first gets the index the caller worked out,
// positive going down; the second divides the raw coordinate, so y -300 with items of 100 gives
// -3, and it takes its axis from the scroll view's movement, not from the vertical field.
void UIWrapContent::ReportItem(engine::GameObject* item, int realIndex) {
    onInitializeItem(item, realIndex);
    if (onInitializeItemGo.Count() == 0 || gameObject() == nullptr || itemSize <= 0) return;
    auto sv = gameObject()->GetComponentInParent<UIScrollView>();
    if (!sv) return;
    const bool verticalView = sv->movement == UIScrollView::Movement::Vertical;
    const float place = verticalView ? item->localPosition.y : item->localPosition.x;
    onInitializeItemGo(item, static_cast<float>(UIMath::RoundToInt(place / static_cast<float>(itemSize))));
}

// ---- SpringPanel ----

std::shared_ptr<SpringPanel> SpringPanel::Begin(engine::GameObject& go, engine::Vector3 pos, float strength) {
    // One spring per game object: a second call redirects the running spring instead of adding a
    // rival that would pull elsewhere.
    auto sp = go.GetComponent<SpringPanel>();
    if (!sp) sp = go.AddComponent<SpringPanel>();
    sp->target = pos;
    sp->strength = strength;
    sp->set_enabled(true);
    return sp;
}

void SpringPanel::Update() {
    engine::GameObject* go = gameObject();
    if (go == nullptr) return;
    // The share of the remaining distance covered this frame, capped so that a long frame cannot
    // overshoot: strength 10 and 0.02 s give 0.2. Unscaled time keeps the spring moving while game
    // time is paused.
    const float t = std::min(1.0f, strength * engine::Time::unscaledDeltaTime());
    const engine::Vector3 before = go->localPosition;
    engine::Vector3 next = engine::Vector3::Lerp(before, target, t);
    // Each step covers only a share of what is left, so the target is approached but hardly ever
    // met; within 0.01 it snaps.
    const bool arrived = engine::Vector3::Distance(next, target) < 0.01f;
    if (arrived) next = target;
    if (auto sv = go->GetComponent<UIScrollView>()) {
        // Through the scroll view, so that what follows its moves (scroll bars, recycled items)
        // follows the spring too.
        sv->MoveRelative(next - before);
    } else {
        go->localPosition = next;
        if (auto p = go->GetComponent<UIPanel>()) {
            const engine::Vector3 d = next - before;
            // The clip offset moves against the object, so the visible window stays put while the
            // content slides under it.
            p->set_clipOffset(p->clipOffset() - engine::Vector2{d.x, d.y});
        }
    }
    // Disabled before the listeners run, so that one of them can begin a new spring without having
    // it switched off afterwards.
    if (arrived) {
        set_enabled(false);
        onFinished();
    }
}

// ---- UICenterOnChild ----

void UICenterOnChild::Deserialize(const nlohmann::json& fields, engine::TemplateContext& context) {
    context.Read(fields, "springStrength", springStrength);
}

// Listeners of onCenter hear of the choice before anything moves. Without a scroll view or panel
// there is nothing to move, and onFinished comes at once so that those waiting for it are not left
// hanging.
void UICenterOnChild::CenterOn(engine::GameObject* child) {
    if (!engine::Object::IsAlive(child) || gameObject() == nullptr) return;
    centered_ = child;
    onCenter(child);
    auto sv = gameObject()->GetComponentInParent<UIScrollView>();
    UIPanel* p = sv ? sv->panel() : nullptr;
    if (p == nullptr) {
        onFinished();
        return;
    }
    engine::GameObject* panelGo = p->gameObject();
    const engine::Vector3 childPos = UIToolkit::RelativePosition(*child, panelGo);
    const engine::Rect clip = p->finalClipRect();
    // How far the child lies from the middle of the view. A child at y -300 with the middle at
    // -100 gives -200, and subtracting that moves the panel up by 200.
    engine::Vector3 offset{childPos.x - (clip.x + clip.width / 2.0f), childPos.y - (clip.y + clip.height / 2.0f), 0.0f};
    if (sv->movement == UIScrollView::Movement::Horizontal) offset.y = 0.0f;
    if (sv->movement == UIScrollView::Movement::Vertical) offset.x = 0.0f;
    auto spring = SpringPanel::Begin(*panelGo, panelGo->localPosition - offset, springStrength);
    // The listener must remove itself, but its token is known only once Add has returned; the
    // shared box lets it read the value later.
    auto token = std::make_shared<Multicast<>::Token>(0);
    std::weak_ptr<engine::Object> self = weak_from_this();
    std::weak_ptr<engine::Object> springRef = spring->weak_from_this();
    *token = spring->onFinished.Add([this, self, springRef, token] {
        // The spring component is reused, so a listener left behind would fire again for later
        // springs. The weak references keep the listener from prolonging the life of either
        // component.
        if (auto s = std::dynamic_pointer_cast<SpringPanel>(springRef.lock())) s->onFinished.Remove(*token);
        auto me = self.lock();
        if (me && !me->IsDestroyed()) onFinished();
    });
}

// Picks the active child nearest to the middle of the view. The comparison is strict, so the first
// child wins a tie; without a panel all distances are 0 and the first active child is taken.
void UICenterOnChild::Recenter() {
    if (gameObject() == nullptr) return;
    auto sv = gameObject()->GetComponentInParent<UIScrollView>();
    UIPanel* p = sv ? sv->panel() : nullptr;
    engine::GameObject* best = nullptr;
    float bestDistance = std::numeric_limits<float>::max();
    for (const auto& child : gameObject()->children()) {
        if (!child->activeSelf()) continue;
        float d = 0.0f;
        if (p != nullptr) {
            const engine::Vector3 pos = UIToolkit::RelativePosition(*child, p->gameObject());
            const engine::Rect clip = p->finalClipRect();
            d = engine::Vector3::Distance(pos, {clip.x + clip.width / 2.0f, clip.y + clip.height / 2.0f, 0.0f});
        }
        if (d < bestDistance) {
            bestDistance = d;
            best = child.get();
        }
    }
    if (best != nullptr) CenterOn(best);
}

}  // namespace uikit
