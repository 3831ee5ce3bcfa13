// The curved list: items of a scrolling grid bent, turned and scaled along curves.

#include <algorithm>
#include <cmath>

#include <nlohmann/json.hpp>

#include "core/Logger.h"
#include "ui/SmallViews.h"
#include "uikit/Layout.h"
#include "uikit/Widgets.h"


// Places the items of a grid along curves by where they stand in the scrolled window. Execute
// checks the references, subscribes to the panel's clip moves, takes a sorted snapshot of the
// grid's children and measures the window; each clip move then runs OnScrollViewMoving, which
// adjusts the items inside that window. The snapshot and the measurements stay as they are until
// Execute runs again, so it has to follow a change of items or cell size. This copy constructor
// takes the settings alone: the subscription, the item list and the ready flag are not copied, so
// a copy needs its own Execute.
GridCurve::GridCurve(const GridCurve& other)
    : engine::GameBehaviour(other),
      scrollView(other.scrollView),
      panel(other.panel),
      uigrid(other.uigrid),
      gridOffset(other.gridOffset),
      movement(other.movement),
      enablePosCurve(other.enablePosCurve),
      posValue(other.posValue),
      posCurve(other.posCurve),
      enableAngleCurve(other.enableAngleCurve),
      angleValue(other.angleValue),
      angleCurve(other.angleCurve),
      enableScaleCurve(other.enableScaleCurve),
      scaleValue(other.scaleValue),
      scaleCurve(other.scaleCurve),
      posOffset(other.posOffset) {}

void GridCurve::Deserialize(const nlohmann::json& fields, engine::TemplateContext& context) {
    ReadSceneRef(fields, "scrollView", scrollView, context);
    ReadSceneRef(fields, "panel", panel, context);
    ReadSceneRef(fields, "uigrid", uigrid, context);
    context.Read(fields, "gridOffset", gridOffset);
    // Read as a plain int so that a value other than 0 or 1 can be reported before the cast to the
    // enum.
    int m = static_cast<int>(movement);
    context.Read(fields, "movement", m);
    if (m != 0 && m != 1) context.Fail("movement", "the movement is 0 (horizontal) or 1 (vertical)");
    movement = static_cast<GridCurveMovement>(m);
    context.Read(fields, "enablePosCurve", enablePosCurve);
    context.Read(fields, "posValue", posValue);
    context.ReadCurve(fields, "posCurve", posCurve);
    context.Read(fields, "enableAngleCurve", enableAngleCurve);
    context.Read(fields, "angleValue", angleValue);
    context.ReadCurve(fields, "angleCurve", angleCurve);
    context.Read(fields, "enableScaleCurve", enableScaleCurve);
    context.Read(fields, "scaleValue", scaleValue);
    context.ReadCurve(fields, "scaleCurve", scaleCurve);
    context.Read(fields, "posOffset", posOffset);
}

void GridCurve::RemapReferences(const engine::InstanceMap& map) {
    scrollView.Remap(map);
    panel.Remap(map);
    uigrid.Remap(map);
}

void GridCurve::Unsubscribe() {
    // subscribed_ is kept apart from panel so that the token goes back to the panel that issued
    // it, even when panel has been set to another since. Token 0 means no subscription, which
    // makes a second call harmless.
    if (uikit::UIPanel* p = subscribed_.get(); p != nullptr && token_ != 0) p->onClipMove.Remove(token_);
    subscribed_ = nullptr;
    token_ = 0;
}

// The handler captures this, so it has to be removed before the component goes.
void GridCurve::OnDestroy() { Unsubscribe(); }

void GridCurve::Execute() {
    // Cleared first: after an early return OnScrollViewMoving does nothing, even if a subscription
    // from an earlier run is still in place.
    ready_ = false;
    if (!scrollView) {
        Logger::Error("[GridCurve] scrollView == null");
        return;
    }
    if (!panel) {
        Logger::Error("[GridCurve] panel == null");
        return;
    }
    if (!uigrid) {
        Logger::Error("[GridCurve] uigrid == null");
        return;
    }
    uikit::UIPanel* p = panel.get();
    uikit::UIGrid* grid = uigrid.get();
    panelTransform_ = p->gameObject();
    // The list's moves are its panel's clip moves; subscribed once (removed first, then added).
    Unsubscribe();
    token_ = p->onClipMove.Add([this](uikit::UIPanel*) { OnScrollViewMoving(); });
    subscribed_ = p;

    childsList_.clear();
    childRefs_.clear();
    for (const auto& child : grid->gameObject()->children()) {
        // An item's index in this list stands for its cell in the grid, so inactive children,
        // which would shift the count, are left out.
        if (child->activeSelf() && !child->IsDestroyed()) childsList_.push_back(child.get());
    }
    const bool horizontal = movement == GridCurveMovement::Horizontal;
    // Index 0 becomes the leftmost item, or the topmost one as y falls downwards. The stable sort
    // keeps the child order of items at equal positions.
    std::stable_sort(childsList_.begin(), childsList_.end(), [horizontal](engine::GameObject* a, engine::GameObject* b) {
        return horizontal ? a->localPosition.x < b->localPosition.x : a->localPosition.y > b->localPosition.y;
    });
    // Filled after the sort, so that both lists share one index.
    for (engine::GameObject* c : childsList_) childRefs_.push_back(c->weak_from_this());
    const engine::Vector4 view = p->finalClipRegion();
    if (horizontal) {
        // One cell more than the visible width, half a cell at either side, so that items partly
        // in view are still handled.
        allScreen = grid->cellWidth + view.z;
        startPos = childsList_.empty() ? 0.0f : childsList_.front()->localPosition.x;
        uigridPos = grid->gameObject()->localPosition.x + gridOffset;
        uigridCell = grid->cellWidth;
    } else {
        allScreen = grid->cellHeight + view.w;
        startPos = childsList_.empty() ? 0.0f : childsList_.front()->localPosition.y;
        uigridPos = grid->gameObject()->localPosition.y + gridOffset;
        uigridCell = grid->cellHeight;
    }
    halfScreen = allScreen / 2.0f;
    // Both values are divisors in OnScrollViewMoving. The negated comparison also catches NaN,
    // which a test for 0 would let through.
    if (!(std::fabs(allScreen) > 0.0f) || !(std::fabs(uigridCell) > 0.0f)) {
        Logger::Error("[GridCurve] the window span or the cell size is 0: nothing is laid out");
        return;
    }
    ready_ = true;
}

void GridCurve::OnScrollViewMoving() {
    engine::GameObject* pt = panelTransform_.get();
    if (!ready_ || pt == nullptr || childsList_.empty()) return;
    const bool horizontal = movement == GridCurveMovement::Horizontal;
    // The window's centre in the grid's own coordinates: the panel moves against the view, hence
    // the minus sign.
    const float c = -(horizontal ? pt->localPosition.x : pt->localPosition.y) - uigridPos;
    const int lastIndex = static_cast<int>(childsList_.size()) - 1;
    float firstF = 0.0f;
    float lastF = 0.0f;
    if (horizontal) {
        // Example: cell 100, allScreen 500, startPos 0 and c = 300 give floor(50 / 100) = 0 and
        // floor(550 / 100) = 5, so items 0 to 5 are handled.
        firstF = std::floor((c - halfScreen - startPos) / uigridCell);
        lastF = std::floor((c + halfScreen - startPos) / uigridCell);
    } else {
        // Rows run towards smaller y, so the signs turn and the upper edge gives the first index:
        // c = -300 with the same sizes again gives 0 and 5.
        firstF = std::floor(-(c + halfScreen - startPos) / uigridCell);
        lastF = std::floor(-(c - halfScreen - startPos) / uigridCell);
    }
    if (!std::isfinite(firstF) || !std::isfinite(lastF)) return;
    // Clamped while still a float, since casting a value outside int's range is undefined. The
    // bounds reach one past the list at either end, so a window beyond all items gives first >
    // last and an empty loop.
    const int first = static_cast<int>(std::clamp(firstF, 0.0f, static_cast<float>(lastIndex) + 1.0f));
    const int last = static_cast<int>(std::clamp(lastF, -1.0f, static_cast<float>(lastIndex)));
    for (int i = first; i <= last; ++i) {
        // Whether the item still lives, without taking a reference: nothing below can release
        // it (the loop calls out to no one), so the two atomic counts of a lock are not needed.
        if (childRefs_[static_cast<std::size_t>(i)].expired()) break;
        engine::GameObject* item = childsList_[static_cast<std::size_t>(i)];
        if (item->IsDestroyed()) break;
        // t is 0 at the left or top edge of the window and 1 at the opposite one. With c = 300 and
        // allScreen 500, an item at x = 300 gets (300 - 50) / 500 = 0.5. The first item may start
        // before the edge: x = 0 gives -0.1, so the curves must cope with values slightly below 0.
        const float t = horizontal ? (item->localPosition.x - (c - halfScreen)) / allScreen
                                   : -(item->localPosition.y - (c + halfScreen)) / allScreen;
        if (enablePosCurve) {
            // Only the axis across the scrolling is written; the index and t are derived from the
            // position along it.
            const float cross = posCurve.Evaluate(t) * posValue + posOffset;
            if (horizontal) {
                item->localPosition.y = cross;
            } else {
                item->localPosition.x = cross;
            }
        }
        if (enableAngleCurve) item->localEulerAngles.z = angleCurve.Evaluate(t) * angleValue;
        if (enableScaleCurve) {
            const float s = scaleCurve.Evaluate(t) * scaleValue;
            item->localScale.x = s;
            item->localScale.y = s;
        }
    }
}
