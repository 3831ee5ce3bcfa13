// Tables (variable-size layout, pivots, deferred and hidden repositioning), spring-to-position
// and the panel's constraint of content within its clip region.

#include <algorithm>
#include <cmath>

#include <nlohmann/json.hpp>

#include "engine/Application.h"
#include "engine/GameObject.h"
#include "engine/Time.h"
#include "uikit/Layout.h"
#include "uikit/Widgets.h"

namespace uikit {

namespace {

Pivot ReadPivot(const nlohmann::json& fields, const char* field, engine::TemplateContext& context, Pivot fallback) {
    int p = static_cast<int>(fallback);
    context.Read(fields, field, p);
    if (p < 0 || p > 8) context.Fail(field, "a pivot is 0 (top left) to 8 (bottom right)");
    return static_cast<Pivot>(p);
}

// A child's box measured in its own space, its corners scaled by its local scale.
Bounds ChildBounds(const engine::GameObject& child, bool considerInactive) {
    // The child's position is left out of the box, which lets RepositionVariableSize work out a
    // new localPosition without regard to the old one.
    Bounds b = UIMath::CalculateRelativeWidgetBounds(child, child, considerInactive);
    b.min = engine::Vector3::Scale(b.min, child.localScale);
    b.max = engine::Vector3::Scale(b.max, child.localScale);
    return b;
}

}  // namespace

// ---- UITable ----

void UITable::Deserialize(const nlohmann::json& fields, engine::TemplateContext& context) {
    context.Read(fields, "columns", columns);
    std::vector<float> p;
    context.Read(fields, "padding", p);
    if (!p.empty()) {
        if (p.size() != 2) context.Fail("padding", "padding needs 2 numbers");
        padding = {p[0], p[1]};
    }
    context.Read(fields, "hideInactive", hideInactive);
    context.Read(fields, "keepWithinPanel", keepWithinPanel);
    int d = static_cast<int>(direction);
    context.Read(fields, "direction", d);
    if (d < 0 || d > 1) context.Fail("direction", "the direction is 0 (down) or 1 (up)");
    direction = static_cast<Direction>(d);
    int sort = static_cast<int>(sorting);
    context.Read(fields, "sorting", sort);
    if (sort < 0 || sort > 4) context.Fail("sorting", "the sorting is 0 to 4");
    sorting = static_cast<Sorting>(sort);
    pivot = ReadPivot(fields, "pivot", context, pivot);
    cellAlignment = ReadPivot(fields, "cellAlignment", context, cellAlignment);
    context.Read(fields, "ifAverageByArea", ifAverageByArea);
    std::vector<float> area;
    context.Read(fields, "averageArea", area);
    if (!area.empty()) {
        if (area.size() != 2) context.Fail("averageArea", "an area needs 2 numbers");
        averageArea = {area[0], area[1]};
    }
}

// The raw pointer is handed out only while the weak reference shows that the panel still exists.
UIPanel* UITable::panel() const { return panelRef_.expired() ? nullptr : panel_; }

void UITable::Init() {
    mInitDone = true;
    auto p = gameObject() ? gameObject()->GetComponentInParent<UIPanel>() : nullptr;
    panel_ = p.get();
    panelRef_ = p ? p->weak_from_this() : std::weak_ptr<engine::Object>();
}

std::vector<engine::GameObject*> UITable::GetChildList() const {
    std::vector<engine::GameObject*> out;
    if (gameObject() == nullptr) return out;
    for (const auto& c : gameObject()->children()) {
        if (hideInactive && !c->activeInHierarchy()) continue;
        out.push_back(c.get());
    }
    switch (sorting) {
        case Sorting::Alphabetic:
            // A stable sort keeps children with equal keys in hierarchy order, so repeated layouts
            // do not shuffle them.
            std::stable_sort(out.begin(), out.end(), [](auto* a, auto* b) { return a->name() < b->name(); });
            break;
        case Sorting::Horizontal:
            std::stable_sort(out.begin(), out.end(), [](auto* a, auto* b) { return a->localPosition.x < b->localPosition.x; });
            break;
        case Sorting::Vertical:
            // The larger y comes first, which lists the children from top to bottom.
            std::stable_sort(out.begin(), out.end(), [](auto* a, auto* b) { return a->localPosition.y > b->localPosition.y; });
            break;
        case Sorting::Custom:
            if (onCustomSort) std::stable_sort(out.begin(), out.end(), onCustomSort);
            break;
        case Sorting::None: break;
    }
    return out;
}

void UITable::Reposition() {
    if (gameObject() == nullptr) return;
    // Reposition may be called before Start, so the panel is looked up here if that has not
    // happened yet.
    if (engine::Application::isPlaying() && !mInitDone && gameObject()->activeInHierarchy()) Init();
    // Cleared before the layout so that a request raised inside onReposition is not wiped by this
    // call.
    repositionNow = false;
    const auto children = GetChildList();
    if (!children.empty()) RepositionVariableSize(children);
    // Runs for an empty table too; otherwise a table hidden for a deferred layout would stay
    // invisible and listeners would not be told.
    FinishReposition();
}

void UITable::FinishReposition() {
    if (keepWithinPanel) {
        if (UIPanel* p = panel()) {
            // Has to follow the layout, because the constraint measures the children where they
            // now stand. It then moves the table itself.
            p->ConstrainTargetToBounds(*gameObject(), true);
            if (auto sv = p->gameObject()->GetComponent<UIScrollView>()) sv->UpdateScrollbars(true);
        }
    }
    ShowAfterReposition();
    onReposition();
}

void UITable::RepositionVariableSize(const std::vector<engine::GameObject*>& children) {
    const size_t n = children.size();
    // Without a positive column count all children share one row. The list must not be empty,
    // since cols would then be 0 and the next line divides by it; Reposition checks this.
    const size_t cols = columns > 0 ? static_cast<size_t>(columns) : n;
    // Rounds up: 7 children in 3 columns need (7 + 2) / 3 = 3 rows.
    const size_t rows = (n + cols - 1) / cols;
    std::vector<Bounds> boxes(n);
    std::vector<float> widths(cols, 0.0f);
    std::vector<float> heights(rows, 0.0f);
    for (size_t i = 0; i < n; ++i) {
        boxes[i] = ChildBounds(*children[i], !hideInactive);
        // A column is as wide as its widest child and a row as tall as its tallest, so every box
        // has to be measured before any child is placed.
        widths[i % cols] = std::max(widths[i % cols], boxes[i].size().x);
        heights[i / cols] = std::max(heights[i / cols], boxes[i].size().y);
    }
    if (ifAverageByArea) {
        float sumW = 0.0f;
        float sumH = 0.0f;
        for (float w : widths) sumW += w;
        for (float h : heights) sumH += h;
        const float nx = static_cast<float>(columns > 0 ? static_cast<size_t>(columns) : n);
        const float my = columns > 0 ? static_cast<float>(n / static_cast<size_t>(columns)) : 1.0f;
        // Spreads the spare room as padding and overwrites the configured value. An area of 500
        // with three columns of 100 leaves 200; divided by 4 and halved, that is 25 on each side
        // of a column. Content wider than the area gives negative padding and pulls the cells
        // together.
        padding.x = averageArea.x > 0.0f ? static_cast<float>(UIMath::RoundToInt((averageArea.x - sumW) / (nx + 1.0f) * 0.5f)) : 0.0f;
        padding.y = averageArea.y > 0.0f ? static_cast<float>(UIMath::RoundToInt((averageArea.y - sumH) / (my + 1.0f) * 0.5f)) : 0.0f;
    }
    const engine::Vector2 cp = UIMath::GetPivotOffset(cellAlignment);
    float x = 0.0f;
    float y = 0.0f;
    for (size_t i = 0; i < n; ++i) {
        const size_t c = i % cols;
        const size_t r = i / cols;
        const Bounds& b = boxes[i];
        engine::Vector3& pos = children[i]->localPosition;
        // Extent minus centre puts the child's left edge at x, wherever its own origin lies; the
        // alignment then shares out the spare width. With x 0, a column of 100, a centred child of
        // 60, alignment 0.5 and padding 5, the result is 30 + 20 + 5 = 55, the middle of a cell
        // that is 110 wide with its padding.
        pos.x = x + b.extents().x - b.center().x + (widths[c] - b.size().x) * cp.x + padding.x;
        if (direction == Direction::Down) {
            // Rows grow towards negative y here, so the spare height is counted from the top of
            // the cell, hence 1 - cp.y.
            pos.y = -y - b.extents().y - b.center().y - (heights[r] - b.size().y) * (1.0f - cp.y) - padding.y;
        } else {
            pos.y = y + b.extents().y - b.center().y + (heights[r] - b.size().y) * cp.y + padding.y;
        }
        // Padding lies on both sides of a cell, so it counts twice in the step to the next one.
        x += widths[c] + padding.x * 2.0f;
        if (c + 1 == cols) {
            x = 0.0f;
            y += heights[r] + padding.y * 2.0f;
        }
    }
    ApplyPivot(children);
}

void UITable::ApplyPivot(const std::vector<engine::GameObject*>& children) {
    // A downward layout already has its top left corner at the table's origin, so this pivot needs
    // no shift.
    if (pivot == Pivot::TopLeft || gameObject() == nullptr) return;
    const engine::Vector2 po = UIMath::GetPivotOffset(pivot);
    // The block of the children (the table's own widget, if any, is not part of it).
    Bounds b;
    bool any = false;
    for (engine::GameObject* child : children) {
        const Bounds cb = UIMath::CalculateRelativeWidgetBounds(*gameObject(), *child, !hideInactive);
        if (!any) {
            // The first box is copied instead of merged, so the default value of b cannot stretch
            // the block.
            b = cb;
            any = true;
        } else {
            b.Encapsulate(cb.min);
            b.Encapsulate(cb.max);
        }
    }
    const float sx = b.size().x;
    const float sy = b.size().y;
    const float dx = std::clamp(po.x, 0.0f, 1.0f) * sx;
    // For a downward block of 300 by 200 and a pivot offset of (0.5, 0.5), dx is 150 and dy is 100
    // - 200 = -100. Subtracting them moves the children 150 left and 100 up, which centres the
    // block on the table's origin.
    const float dy = std::clamp(po.y, 0.0f, 1.0f) * sy - sy;
    for (engine::GameObject* child : children) {
        if (auto sp = child->GetComponent<SpringPosition>(); sp && sp->enabled()) {
            sp->set_enabled(false);
            // A running spring writes the position on each Update and would undo a direct shift,
            // so its target is moved instead.
            sp->target.x -= dx;
            sp->target.y -= dy;
            sp->set_enabled(true);
        } else {
            child->localPosition.x -= dx;
            child->localPosition.y -= dy;
        }
    }
}

void UITable::set_repositionNextFrame(bool on) {
    if (!on) {
        mRepositionNextFrame = false;
        return;
    }
    mRepositionNextFrame = true;
    // Start and LateUpdate disable the component when they are done, so it has to be enabled again
    // for LateUpdate to run.
    set_enabled(true);
    HideForReposition();
}

void UITable::HideForReposition() {
    // A second request while hidden must stop here, or the saved alpha would be overwritten with 0
    // and the table would never reappear.
    if (mHiddenForReposition || gameObject() == nullptr) return;
    auto w = gameObject()->GetComponent<UIWidget>();
    if (!w) {
        w = gameObject()->AddComponent<UIWidget>();
        w->set_width(2);
        w->set_height(2);
    }
    mOriginalAlpha = w->alpha();
    w->set_alpha(0.0f);
    mHiddenForReposition = true;
}

void UITable::ShowAfterReposition() {
    if (!mHiddenForReposition || gameObject() == nullptr) return;
    if (auto w = gameObject()->GetComponent<UIWidget>()) w->set_alpha(mOriginalAlpha);
    mHiddenForReposition = false;
}

void UITable::Start() {
    Init();
    Reposition();
    // A pending deferred request still needs LateUpdate, so the component stays enabled in that
    // case.
    if (!mRepositionNextFrame) set_enabled(false);
}

void UITable::LateUpdate() {
    // The first LateUpdate after a deferred request only turns it into repositionNow; the layout
    // happens in the following one. Returning early matters, because disabling the component here
    // would cancel that second pass.
    if (mRepositionNextFrame) {
        mRepositionNextFrame = false;
        repositionNow = true;
        return;
    }
    if (repositionNow) Reposition();
    set_enabled(false);
}

// ---- SpringPosition ----

std::shared_ptr<SpringPosition> SpringPosition::Begin(engine::GameObject& go, engine::Vector3 pos, float strength) {
    // An existing spring is reused, so a new call redirects a movement in progress instead of
    // adding a competing one.
    auto sp = go.GetComponent<SpringPosition>();
    if (!sp) sp = go.AddComponent<SpringPosition>();
    sp->target = pos;
    sp->strength = strength;
    sp->set_enabled(true);
    return sp;
}

void SpringPosition::Update() {
    engine::GameObject* go = gameObject();
    if (go == nullptr) return;
    const engine::Vector3 now = worldSpace ? go->position() : go->localPosition;
    // Unscaled time keeps the movement going while the game's time scale is 0.
    engine::Vector3 next = UIMath::SpringLerp(now, target, strength, engine::Time::unscaledDeltaTime());
    // The last hundredth of a unit is skipped by snapping to the target, which gives the movement
    // a definite end.
    const bool arrived = (next - target).magnitude() < 0.01f;
    if (arrived) next = target;
    if (worldSpace) {
        go->SetPosition(next);
    } else {
        go->localPosition = next;
    }
    if (arrived) {
        // Disabled before the callback, so that onFinished can start a new movement on this
        // component without it being switched off afterwards.
        set_enabled(false);
        onFinished();
    }
}

// ---- UIPanel: constraint ----

engine::Vector3 UIPanel::CalculateConstrainOffset(engine::Vector2 min, engine::Vector2 max) const {
    const engine::Rect clip = finalClipRect();
    const auto axis = [](float lo, float hi, float areaLo, float areaHi, bool alignLow) {
        const float size = hi - lo;
        const float area = areaHi - areaLo;
        // Content larger than the area moves only when it leaves a gap at an edge. In an area from
        // 0 to 100, content from 20 to 150 gets -20, content from -80 to 60 gets 40, and content
        // from -20 to 120 stays.
        if (size > area) {
            if (lo > areaLo) return areaLo - lo;
            if (hi < areaHi) return areaHi - hi;
            return 0.0f;
        }
        // Content that fits is aligned to one edge, left for x and top for y. From 30 to 70 within
        // 0 to 100, x gets -30 and y gets 30.
        return alignLow ? areaLo - lo : areaHi - hi;
    };
    return {axis(min.x, max.x, clip.x, clip.xMax(), true), axis(min.y, max.y, clip.y, clip.yMax(), false), 0.0f};
}

bool UIPanel::ConstrainTargetToBounds(engine::GameObject& target, bool immediate) {
    if (gameObject() == nullptr) return false;
    const Bounds b = UIMath::CalculateRelativeWidgetBounds(*gameObject(), target);
    const engine::Vector3 offset = CalculateConstrainOffset({b.min.x, b.min.y}, {b.max.x, b.max.y});
    // False tells the caller that the target already satisfies the constraint and nothing was
    // moved.
    if (offset.x * offset.x + offset.y * offset.y <= 0.0f) return false;
    if (immediate) {
        target.localPosition = target.localPosition + offset;
        // A spring still running would pull the target away from the position just set.
        if (auto sp = target.GetComponent<SpringPosition>()) sp->set_enabled(false);
    } else {
        SpringPosition::Begin(target, target.localPosition + offset, 13.0f);
    }
    return true;
}

}  // namespace uikit
