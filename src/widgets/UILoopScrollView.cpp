/*
 * Recycles list items through per-template pools and decides, as the view moves, which end of the
 * list gains or loses items. UpdateItems compares the view with the content, adds or deletes at
 * the ends, and then hands over to CompensateAnchor, which lays out again and shifts the list so
 * that a remembered middle item stays where it was. The pools hold weak references, and one map
 * serves both templates and the items made from them.
 */
#include "widgets/UILoopScrollView.h"

#include <algorithm>

#include "engine/ComponentFactory.h"
#include "engine/GameObject.h"
#include "engine/Scene.h"
#include "uikit/Widgets.h"
#include "widgets/UIFlowTable.h"

using engine::GameObject;
using engine::Vector3;
using uikit::Bounds;

// ---- pools ----

GameObject* UILoopScrollView::GetFromTempPool(int itemIdx, bool isStart) {
    GameObject* c = content();
    // Without the template callback, a content object or a live template there is no item, and the
    // caller gets null.
    if (!GetTemplateItem || c == nullptr) return nullptr;
    GameObject* tmpl = GetTemplateItem(itemIdx, isStart);
    if (!engine::Object::IsAlive(tmpl)) return nullptr;
    std::shared_ptr<Pool>& pool = m_Pool_Type[tmpl];
    if (!pool) pool = std::make_shared<Pool>();
    GameObject* item = nullptr;
    // Takes the most recently returned item first. Entries whose object has been destroyed are
    // dropped on the way, so the loop ends with a live item or an empty pool.
    while (!pool->items.empty() && item == nullptr) {
        auto ref = pool->items.back().lock();
        pool->items.pop_back();
        if (ref && !ref->IsDestroyed()) item = static_cast<GameObject*>(ref.get());
    }
    if (item == nullptr) {
        auto made = engine::Instantiate(*tmpl, c);
        made->SetActive(false);  // filled first, activated last
        item = made.get();
        // The item is entered under the same shared pool as its template, so a return needs only
        // the item to find where it belongs.
        m_Pool_Type[item] = pool;
    }
    item->SetParent(c, false);
    item->set_name(tmpl->name() + "_" + std::to_string(itemIdx));
    // The callback fills the item while it is still inactive; a reused item was deactivated when
    // it was returned, a new one just above.
    if (OnInstanceItem) OnInstanceItem(itemIdx, item);
    for (const auto& w : item->GetComponentsInChildren<uikit::UIWidget>(false)) w->MarkAsChanged();
    item->SetActive(true);
    return item;
}

void UILoopScrollView::ReturnToTempPool(GameObject* item) {
    if (!engine::Object::IsAlive(item)) return;
    GameObject* home = gameObject() != nullptr ? gameObject()->parent() : nullptr;
    item->SetParent(home, false);
    item->SetActive(false);
    if (OnReturnItem) OnReturnItem(item);
    auto it = m_Pool_Type.find(item);
    // An item that did not come from these pools has nowhere to wait, so it is destroyed, after
    // the callback has seen it.
    if (it == m_Pool_Type.end() || !it->second) {
        engine::Destroy(item);
        return;
    }
    it->second->items.push_back(item->weak_from_this());
}

void UILoopScrollView::ReturnToTempPool(bool fromStart, int count) {
    GameObject* c = content();
    if (c == nullptr || count <= 0) return;
    const int n = c->childCount();
    count = std::min(count, n);
    const int first = fromStart ? 0 : n - count;
    // Each return takes the child out of the content, so the walk runs from the highest index down
    // and the remaining indices stay valid. With 10 children and a count of 3, it visits 9, 8, 7
    // from the end or 2, 1, 0 from the start.
    for (int i = first + count - 1; i >= first; --i) ReturnToTempPool(c->GetChild(i));
}

void UILoopScrollView::RefreshItem(int index) {
    if (!OnInstanceItem) return;
    if (GameObject* child = ChildOf(index)) OnInstanceItem(index, child);
}

int UILoopScrollView::PooledCount(const GameObject* templateObject) const {
    auto it = m_Pool_Type.find(templateObject);
    if (it == m_Pool_Type.end()) return 0;
    return static_cast<int>(std::count_if(it->second->items.begin(), it->second->items.end(),
                                          [](const auto& w) { return !w.expired(); }));
}

// A grid takes precedence over a table, and with neither, or with a table and no item, only the
// spacing counts. The content scale covers the spacing as well: a cell height of 80, spacing 10
// and scale 0.5 give 45.
float UILoopScrollView::GetSize(GameObject* item, bool includeSpacing) {
    float size = includeSpacing ? contentSpacing() : 0.0f;
    const bool horizontal = direction == LoopScrollRectDirection::Horizontal;
    if (uikit::UIGrid* g = gridLayout()) {
        size += horizontal ? g->cellWidth : g->cellHeight;
    } else if (uikit::UITable* t = tableLayout(); t != nullptr && item != nullptr) {
        Bounds b = uikit::UIMath::CalculateRelativeWidgetBounds(*item, *item, !t->hideInactive);
        b.min = engine::Vector3::Scale(b.min, item->localScale);
        b.max = engine::Vector3::Scale(b.max, item->localScale);
        size += horizontal ? b.size().x : b.size().y;
    }
    GameObject* c = content();
    if (c != nullptr) size *= horizontal ? c->localScale.x : c->localScale.y;
    return size;
}

// Returns a list index, not a child position, or -1 when the range is empty or nothing passes the
// test. For a live range of 20 up to but excluding 25, it tries 20 to 24 from the start, or 24
// down to 20 from the end. Indices without a child are skipped.
int UILoopScrollView::FindShown(bool fromStart, const std::function<bool(const Bounds&, const Bounds&)>& shown) {
    if (itemTypeEnd <= itemTypeStart || gameObject() == nullptr) return -1;
    const Bounds view = viewBounds();
    const bool inactive = !LayoutHidesInactive();
    for (int k = 0; k < itemTypeEnd - itemTypeStart; ++k) {
        const int index = fromStart ? itemTypeStart + k : itemTypeEnd - 1 - k;
        GameObject* child = ChildOf(index);
        if (child == nullptr) continue;
        const Bounds b = uikit::UIMath::CalculateRelativeWidgetBounds(*gameObject(), *child, inactive);
        if (shown(b, view)) return index;
    }
    return -1;
}

Vector3 UILoopScrollView::AnchorPosition(GameObject* anchor) const {
    return gameObject()->InverseTransformPoint(anchor->position());
}

void UILoopScrollView::CompensateAnchor(GameObject* anchor, Vector3 before, bool gridToo) {
    ClearTempPool();
    RepositionLayout(gridToo);
    InvalidateBounds();
    // The anchor itself may have been recycled during the pass; its position would then say
    // nothing about the content, so no shift is made.
    if (anchor == nullptr || !engine::Object::IsAlive(anchor) || anchor->parent() != content()) return;
    const Vector3 after = AnchorPosition(anchor);
    const bool horizontal = direction == LoopScrollRectDirection::Horizontal;
    const float shift = horizontal ? after.x - before.x : after.y - before.y;
    if (shift == 0.0f) return;
    GameObject* go = gameObject();
    if (horizontal) {
        go->localPosition.x -= shift;
    } else {
        go->localPosition.y -= shift;
    }
    // The clip offset moves opposite to the object, so the visible window stays put while the
    // content slides under it. If layout took the anchor from y -100 to -180, shift is -80: the
    // object rises by 80 and the clip offset drops by 80.
    if (uikit::UIPanel* p = panel()) {
        const engine::Vector2 o = p->clipOffset();
        p->set_clipOffset(horizontal ? engine::Vector2{o.x + shift, o.y} : engine::Vector2{o.x, o.y + shift});
    }
}

// ---- horizontal ----

int UILoopHorizontalScrollRectMulti::GetShowItemStart() {
    return FindShown(true, [](const Bounds& b, const Bounds& v) { return b.min.x + 10.0f < v.max.x; });
}

int UILoopHorizontalScrollRectMulti::GetLastShowItemEnd() {
    return FindShown(false, [](const Bounds& b, const Bounds& v) { return b.max.x - 10.0f > v.min.x; });
}

bool UILoopHorizontalScrollRectMulti::UpdateItems(const Bounds& view, const Bounds& content) {
    GameObject* c = this->content();
    if (c == nullptr) return false;
    GameObject* anchor = nullptr;
    if (uikit::UITable* t = tableLayout(); t != nullptr && c->childCount() > 0) {
        anchor = c->GetChild(c->childCount() / 2);
    } else if (gridLayout() != nullptr && c->childCount() > 0) {
        anchor = c->GetChild(c->childCount() / 2);
    }
    // Must be measured before items are added or removed, since CompensateAnchor takes the
    // difference from this position. The middle child is used because changes happen at the ends,
    // which makes it the likeliest to survive.
    const Vector3 before = anchor != nullptr ? AnchorPosition(anchor) : Vector3{};
    const int C = contentConstraintCount();
    bool changed = false;
    if (view.max.x > content.max.x - m_ContentBottomPadding) {
        if (NewItemAtEnd(true) > 0.0f) changed = true;
    } else if (itemTypeEnd % C != 0 && (totalCount < 0 || itemTypeEnd < totalCount)) {
        NewItemAtEnd(true);
    }
    if (view.min.x < content.min.x + m_ContentTopPadding) {
        if (NewItemAtStart(true) > 0.0f) changed = true;
    }
    // Trimming starts only when the content exceeds the view by more than threshold plus padding.
    // A positive threshold leaves a gap between the limits for adding and deleting, so a small
    // move back and forth does not make and drop the same line.
    if (view.size().x < content.size().x - threshold - m_ContentBottomPadding) {
        if (view.max.x < content.max.x - threshold - m_ContentBottomPadding) {
            if (DeleteItemAtEnd() > 0.0f) changed = true;
        }
        if (view.min.x > content.min.x + threshold + m_ContentTopPadding) {
            if (DeleteItemAtStart() > 0.0f) changed = true;
        }
    }
    if (!changed) return false;
    CompensateAnchor(anchor, before, true);
    return true;
}

// ---- vertical ----

int UILoopVerticalScrollRectMulti::GetShowItemStart() {
    // An item counts once its bottom edge lies more than 10 units below the top of the view. With
    // the view's top at 0, an item spanning -5 to 75 is skipped and the next, from -85 to -5, is
    // the answer.
    return FindShown(true, [](const Bounds& b, const Bounds& v) { return b.min.y + 10.0f < v.max.y; });
}

int UILoopVerticalScrollRectMulti::GetLastShowItemEnd() {
    return FindShown(false, [](const Bounds& b, const Bounds& v) { return b.max.y - 10.0f > v.min.y; });
}

bool UILoopVerticalScrollRectMulti::UpdateItems(const Bounds& view, const Bounds& content) {
    GameObject* c = this->content();
    if (c == nullptr) return false;
    GameObject* anchor = nullptr;
    // Only a table gets an anchor here. With a grid it stays null, and CompensateAnchor then stops
    // after the layout and the stale bounds, without moving the list.
    if (tableLayout() != nullptr && c->childCount() > 0) anchor = c->GetChild(c->childCount() / 2);
    const Vector3 before = anchor != nullptr ? AnchorPosition(anchor) : Vector3{};
    const int C = contentConstraintCount();
    bool changed = false;
    // The end of the list is at the bottom, where y is smallest, so the comparisons run the other
    // way from the horizontal ones.
    if (view.min.y < content.min.y + m_ContentBottomPadding) {
        if (NewItemAtEnd(true) > 0.0f) changed = true;
    } else if (itemTypeEnd % C != 0 && (totalCount < 0 || itemTypeEnd < totalCount)) {
        NewItemAtEnd(true);
    }
    if (view.max.y > content.max.y - m_ContentTopPadding) {
        if (NewItemAtStart(true) > 0.0f) changed = true;
    }
    if (view.size().y < content.size().y - threshold - m_ContentBottomPadding) {
        if (view.min.y > content.min.y + threshold + m_ContentBottomPadding) {
            if (DeleteItemAtEnd() > 0.0f) changed = true;
        }
        if (view.max.y < content.max.y - threshold - m_ContentTopPadding) {
            if (DeleteItemAtStart() > 0.0f) changed = true;
        }
    }
    if (!changed) return false;
    CompensateAnchor(anchor, before, false);
    return true;
}

void RegisterListComponents() {
    engine::ComponentFactory::Register<UILoopHorizontalScrollRectMulti>("UILoopHorizontalScrollRectMulti");
    engine::ComponentFactory::Register<UILoopVerticalScrollRectMulti>("UILoopVerticalScrollRectMulti");
    engine::ComponentFactory::Register<UIFlowTable>("UIFlowTable");
}

namespace {
// The comma expression runs the registration during static initialisation and yields true just to
// give the constant a value.
const bool kRegistered = (RegisterListComponents(), true);
}  // namespace
