/*
 * Keeps a long list scrolling with children only for the items in [itemTypeStart, itemTypeEnd),
 * adding and removing them a whole line at a time. RefillCells and ScrollToCell rebuild that
 * range: they empty it, return the children to the temp pool, add lines through AddLine until the
 * view is covered, then clear the pool and lay out again. UpdateScrollbars repeats UpdateItems
 * passes until nothing changes, then hands over to the toolkit. The child order and the live range
 * must change together, since ChildOf finds an item's child purely by arithmetic on the range. The
 * drag glide and the two scrolling coroutines share cruDragOffsetPos and dragOffsetPos.
 */
#include "widgets/UILoopScrollViewBase.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

#include "engine/Application.h"
#include "engine/Debug.h"
#include "engine/GameObject.h"
#include "engine/Template.h"
#include "engine/Time.h"
#include "uikit/Widgets.h"

using engine::GameObject;
using engine::Vector3;
using uikit::Bounds;

// Copies the settings and the content reference only. The live range, the cached layouts and the
// coroutine handles start at their defaults, so the copy looks up its own layouts on first use.
// Its content is still the source's object until RemapReferences maps it.
UILoopScrollViewBase::UILoopScrollViewBase(const UILoopScrollViewBase& other)
    : uikit::UIScrollView(other),
      totalCount(other.totalCount),
      reverseDirection(other.reverseDirection),
      direction(other.direction),
      m_ContentTopPadding(other.m_ContentTopPadding),
      m_ContentBottomPadding(other.m_ContentBottomPadding),
      content_(other.content_),
      contentRef_(other.contentRef_) {}

void UILoopScrollViewBase::Deserialize(const nlohmann::json& fields, engine::TemplateContext& context) {
    uikit::UIScrollView::Deserialize(fields, context);
    context.Read(fields, "totalCount", totalCount);
    context.Read(fields, "reverseDirection", reverseDirection);
    context.Read(fields, "contentTopPadding", m_ContentTopPadding);
    context.Read(fields, "contentBottomPadding", m_ContentBottomPadding);
    // An absent or null "content" leaves the current content as it is.
    if (auto it = fields.find("content"); it != fields.end() && !it->is_null()) set_content(context.ResolveObject(*it));
}

// A content that is unset or already destroyed is left alone, because content() checks the weak
// reference before the raw pointer is used for the mapping.
void UILoopScrollViewBase::RemapReferences(const engine::InstanceMap& map) {
    if (content() != nullptr) set_content(map.Map(content_));
}

// The raw pointer is handed out only while the weak reference still locks and the object is not
// marked destroyed, so callers need just a null check.
GameObject* UILoopScrollViewBase::content() const {
    auto alive = contentRef_.lock();
    return alive && !alive->IsDestroyed() ? content_ : nullptr;
}

// Both members must be set together: content() trusts content_ only as far as contentRef_ vouches
// for it. The object has to be owned by a shared_ptr, otherwise weak_from_this is empty and
// content() gives nullptr.
void UILoopScrollViewBase::set_content(GameObject* go) {
    content_ = go;
    contentRef_ = go ? go->weak_from_this() : std::weak_ptr<engine::Object>();
}

// ---- layouts, spacing, constraint count ----

void UILoopScrollViewBase::EnsureLayouts() {
    // The lookup is made once. Later changes to the columns, the maximum per line, the padding or
    // the direction do not reach constraint_ and spacing_, so these must be set before the first
    // use.
    if (layoutsLooked_) return;
    GameObject* c = content();
    if (c == nullptr) return;
    // Set only after a content was found, so a call made before the content exists is tried again
    // later.
    layoutsLooked_ = true;
    if (auto g = c->GetComponent<uikit::UIGrid>()) {
        grid_ = g.get();
        gridRef_ = g->weak_from_this();
    }
    if (auto t = c->GetComponent<uikit::UITable>()) {
        table_ = t.get();
        tableRef_ = t->weak_from_this();
    }
    constraint_ = 1;
    if (table_ != nullptr && direction == LoopScrollRectDirection::Vertical && table_->columns >= 2) constraint_ = table_->columns;
    // Comes after the table so that the grid wins: a table with 3 columns and a grid with
    // maxPerLine 5 give 5.
    if (grid_ != nullptr && grid_->maxPerLine >= 2) constraint_ = grid_->maxPerLine;
    spacing_ = 0.0f;
    // The spacing comes from the table alone; with just a grid it stays 0.
    if (table_ != nullptr) spacing_ = direction == LoopScrollRectDirection::Horizontal ? table_->padding.x : table_->padding.y;
}

// The weak reference guards the cached pointer, so a layout component that has gone gives nullptr.
// The cached constraint count and spacing stay as they were.
uikit::UIGrid* UILoopScrollViewBase::gridLayout() {
    EnsureLayouts();
    return gridRef_.expired() ? nullptr : grid_;
}

uikit::UITable* UILoopScrollViewBase::tableLayout() {
    EnsureLayouts();
    return tableRef_.expired() ? nullptr : table_;
}

int UILoopScrollViewBase::contentConstraintCount() {
    EnsureLayouts();
    return constraint_;
}

float UILoopScrollViewBase::contentSpacing() {
    EnsureLayouts();
    return spacing_;
}

bool UILoopScrollViewBase::LayoutHidesInactive() {
    if (uikit::UITable* t = tableLayout()) return t->hideInactive;
    if (uikit::UIGrid* g = gridLayout()) return g->hideInactive;
    return false;
}

// The table takes precedence. A grid is laid out only when there is no table and the caller asks
// for it.
void UILoopScrollViewBase::RepositionLayout(bool gridToo) {
    if (uikit::UITable* t = tableLayout()) {
        t->Reposition();
    } else if (gridToo) {
        if (uikit::UIGrid* g = gridLayout()) g->Reposition();
    }
}

Bounds UILoopScrollViewBase::viewBounds() {
    uikit::UIPanel* p = panel();
    // Without a panel the last stored box is returned, which is the zero box if none was ever
    // worked out.
    if (p == nullptr) return mViewBounds;
    const engine::Vector4 r = p->finalClipRegion();
    // The clip region holds the centre in x and y and the size in z and w. Centre y -50 and height
    // 600 give -350 to 250; a vertical softness of 10 then narrows this to -340 to 240.
    Bounds b{{r.x - r.z / 2.0f, r.y - r.w / 2.0f, 0.0f}, {r.x + r.z / 2.0f, r.y + r.w / 2.0f, 0.0f}};
    if (p->clipping() == uikit::Clipping::SoftClip && p->softBorderPadding) {
        b.min.x += p->clipSoftness.x;
        b.max.x -= p->clipSoftness.x;
        b.min.y += p->clipSoftness.y;
        b.max.y -= p->clipSoftness.y;
    }
    mViewBounds = b;
    return b;
}

GameObject* UILoopScrollViewBase::ChildOf(int index) const {
    GameObject* c = content();
    if (c == nullptr || index < itemTypeStart || index >= itemTypeEnd) return nullptr;
    // Reversed, the highest index is child 0. With [10, 15) live, index 11 is child 1 in normal
    // order and child 15 - 1 - 11 = 3 when reversed.
    const int child = reverseDirection ? itemTypeEnd - 1 - index : index - itemTypeStart;
    return c->GetChild(child);
}

void UILoopScrollViewBase::WarnMissingItem(int index) {
    // RefillCells(int, float) and ScrollToCell clear the flag, so each of them can warn anew.
    if (missingWarned_) return;
    missingWarned_ = true;
    engine::Debug::LogWarning("UILoopScrollView: no item template for index " + std::to_string(index) +
                              "; the list stops adding there");
}

// ---- adding and removing lines ----

float UILoopScrollViewBase::NewItemAtEnd(bool includeSpacing) {
    GameObject* c = content();
    if (c == nullptr) return -1.0f;
    if (totalCount >= 0 && itemTypeEnd >= totalCount) return -1.0f;
    const int C = contentConstraintCount();
    const int n = c->childCount();
    // Completes a partly filled last line first: with C = 3 and 4 children, 4 % 3 = 1, so 2 items
    // are added. With 6 children the remainder is 0 and a full line of 3 follows.
    const int count = C - (n % C);
    float size = 0.0f;
    for (int i = 0; i < count; ++i) {
        GameObject* item = GetFromTempPool(itemTypeEnd, false);
        if (item == nullptr) {
            WarnMissingItem(itemTypeEnd);
            return -1.0f;
        }
        // The end of the index range is the last sibling in normal order and the first when
        // reversed, which is what ChildOf relies on.
        if (reverseDirection) item->SetSiblingIndex(0); else item->SetSiblingIndex(c->childCount() - 1);
        size = std::max(GetSize(item, includeSpacing), size);
        ++itemTypeEnd;
        if (totalCount >= 0 && itemTypeEnd >= totalCount) break;
    }
    itemEndSize = size;
    // The threshold only grows here, to at least one and a half times the largest line seen.
    threshold = std::max(threshold, size * 1.5f);
    return size;
}

// Always asks for a full line of C items, which fits because the live range starts at a multiple
// of C. An unbounded list skips the check against 0 and goes on into negative indices.
float UILoopScrollViewBase::NewItemAtStart(bool includeSpacing) {
    GameObject* c = content();
    if (c == nullptr) return -1.0f;
    const int C = contentConstraintCount();
    if (totalCount >= 0 && itemTypeStart - C < 0) return -1.0f;
    float size = 0.0f;
    for (int i = 0; i < C; ++i) {
        GameObject* item = GetFromTempPool(itemTypeStart - 1, true);
        if (item == nullptr) {
            WarnMissingItem(itemTypeStart - 1);
            return -1.0f;
        }
        // Lowered only once the item exists, so a failed request leaves the range matching the
        // children.
        --itemTypeStart;
        if (reverseDirection) item->SetSiblingIndex(c->childCount() - 1); else item->SetSiblingIndex(0);
        size = std::max(GetSize(item, includeSpacing), size);
    }
    itemStartSize = size;
    threshold = std::max(threshold, size * 1.5f);
    return size;
}

// Removes the last line, which may be a partial one, and gives its largest size; 0 means there was
// nothing to remove.
float UILoopScrollViewBase::DeleteItemAtEnd() {
    GameObject* c = content();
    if (c == nullptr || c->childCount() == 0) return 0.0f;
    const int C = contentConstraintCount();
    float size = 0.0f;
    for (int i = 0; i < C; ++i) {
        GameObject* child = reverseDirection ? c->GetChild(0) : c->GetChild(c->childCount() - 1);
        // The child is measured before it goes back to the pool, while it is still part of the
        // content.
        size = std::max(GetSize(child, true), size);
        ReturnToTempPool(reverseDirection, 1);
        --itemTypeEnd;
        // Stops at a line boundary. With C = 3 and itemTypeEnd 8, items 7 and 6 go and the end
        // rests at 6; from 9, a full line of three goes.
        if (c->childCount() == 0 || itemTypeEnd % C == 0) break;
    }
    itemEndSize = size;
    return size;
}

float UILoopScrollViewBase::DeleteItemAtStart() {
    GameObject* c = content();
    if (c == nullptr || c->childCount() == 0) return 0.0f;
    const int C = contentConstraintCount();
    float size = 0.0f;
    for (int i = 0; i < C && c->childCount() > 0; ++i) {
        GameObject* child = reverseDirection ? c->GetChild(c->childCount() - 1) : c->GetChild(0);
        size = std::max(GetSize(child, true), size);
        // The flag names the side of the sibling order, not of the index range: when reversed, the
        // lowest index sits at the last sibling.
        ReturnToTempPool(!reverseDirection, 1);
        ++itemTypeStart;
    }
    itemStartSize = size;
    return size;
}

// ---- filling ----

float UILoopScrollViewBase::AddLine(bool atEnd, bool includeSpacing, FillRun& run) {
    // Taken before the add, which moves the range, so that a warning names the item the line began
    // with.
    const int index = atEnd ? itemTypeEnd : itemTypeStart - 1;
    if (run.lines >= kFillLineLimit) {
        WarnFillStopped("a fill asks for more than " + std::to_string(kFillLineLimit) + " lines (item " +
                        std::to_string(index) + ")");
        return -1.0f;
    }
    const float size = atEnd ? NewItemAtEnd(includeSpacing) : NewItemAtStart(includeSpacing);
    if (size < 0.0f) return size;
    ++run.lines;
    if (size > 0.0f) {
        run.empty = 0;
        return size;
    }
    // The line that reaches the limit has been added and stays in the live range; the -1 only
    // tells the caller to stop.
    if (++run.empty < kEmptyLineLimit) return size;
    WarnFillStopped(std::to_string(kEmptyLineLimit) + " lines in a row measure 0 along the axis (item " + std::to_string(index) +
                    ")");
    return -1.0f;
}

void UILoopScrollViewBase::WarnFillStopped(const std::string& why) {
    if (fillWarned_) return;
    fillWarned_ = true;
    engine::Debug::LogWarning("UILoopScrollView: " + why + "; the list stops filling there");
}

void UILoopScrollViewBase::RefillCells(int startItem, float contentOffset) {
    if (!engine::Application::isPlaying()) return;
    GameObject* c = content();
    if (c == nullptr) return;
    missingWarned_ = false;
    fillWarned_ = false;
    const int C = contentConstraintCount();
    // Worked out wide: a start from the scripts may be any number. A bounded list starts within
    // its items (no item is made for an index past the count).
    std::int64_t start = reverseDirection ? std::int64_t{totalCount} - startItem : std::int64_t{startItem};
    // The unbounded start is held to half the int range, which leaves room for the indices to move
    // on from it in either direction.
    start = totalCount >= 0 ? std::clamp<std::int64_t>(start, 0, totalCount)
                            : std::clamp<std::int64_t>(start, std::numeric_limits<int>::min() / 2, std::numeric_limits<int>::max() / 2);
    itemTypeStart = static_cast<int>(start);
    // Rounds down to the start of a line: item 7 with C = 3 becomes 6. Without this the lines
    // would be cut at the wrong items.
    if (totalCount >= 0 && itemTypeStart % C != 0) itemTypeStart = itemTypeStart / C * C;
    itemTypeEnd = itemTypeStart;
    // The range is already empty here, and all children are returned in one call. The temp pool is
    // cleared only after the fill, because the fill takes its items from it.
    ReturnToTempPool(reverseDirection, c->childCount());
    RefillCells(contentOffset);
    ClearTempPool();
    RepositionLayout(false);
    InvalidateBounds();
}

// Counts only the lines it adds itself; children already there do not reduce the amount. It grows
// from the leading side first and turns to the other side only if that runs out. If GetSize gives
// 120 without spacing and 130 with it, a view of 500 takes four lines: 120, 250, 380, 510.
void UILoopScrollViewBase::RefillCells(float contentOffset) {
    const Bounds view = viewBounds();
    const float sizeToFill = GetAbsDimension({view.size().x, view.size().y}) + contentOffset;
    float sizeFilled = 0.0f;
    bool first = true;
    FillRun run;
    while (sizeFilled < sizeToFill) {
        const float size = AddLine(!reverseDirection, !first, run);
        if (size < 0.0f) break;
        first = false;
        sizeFilled += size;
    }
    first = true;
    // The run of empty lines starts again for the other side, while run.lines carries on, so the
    // overall limit covers both loops.
    run.empty = 0;
    while (sizeFilled < sizeToFill) {
        const float size = AddLine(reverseDirection, !first, run);
        if (size < 0.0f) break;
        first = false;
        sizeFilled += size;
    }
}

void UILoopScrollViewBase::RefreshCells() {
    if (!engine::Application::isPlaying()) return;
    const Bounds view = viewBounds();
    const Bounds b = bounds();
    // The part of the content scrolled past the leading edge is added to the size to fill. With
    // the content's top at 380 and the view's at 300, the refill covers 80 more than the view.
    const float offset = direction == LoopScrollRectDirection::Horizontal ? view.min.x - b.min.x : b.max.y - view.max.y;
    RefillCells(RefillStart(), offset);
}

int UILoopScrollViewBase::RefillStart() const {
    // Reversed, RefillCells fills down from totalCount - its argument: handing it
    // totalCount - itemTypeEnd rebuilds the same range.
    return reverseDirection ? totalCount - itemTypeEnd : itemTypeStart;
}

// Worked out in 64 bits and clamped before the cast. With C = 3, 8 live items and a count of 20, L
// is 3 and the limit is 3 + 7 + 1 = 11.
int UILoopScrollViewBase::GetUpdateItemsPassLimit() {
    const int C = contentConstraintCount();
    const int live = itemTypeEnd - itemTypeStart;
    const std::int64_t L = std::max<std::int64_t>(1, (std::int64_t{live} + C - 1) / C);
    const std::int64_t limit = totalCount >= 0 ? L + (std::int64_t{totalCount} + C - 1) / C + 1 : 4 * L + 4;
    return static_cast<int>(std::clamp<std::int64_t>(limit, 1, std::numeric_limits<int>::max()));
}

void UILoopScrollViewBase::UpdateScrollbars(bool recalculateBounds) {
    if (content() != nullptr && engine::Application::isPlaying()) {
        const int limit = GetUpdateItemsPassLimit();
        for (int pass = 0; pass < limit; ++pass) {
            // Both boxes are read again for every pass, since a pass changes the children. The
            // pass limit ends the loop even if adding and removing keep undoing each other.
            if (!UpdateItems(viewBounds(), bounds())) break;
        }
    }
    uikit::UIScrollView::UpdateScrollbars(recalculateBounds);
}

// ---- jumping to an item ----

Vector3 UILoopScrollViewBase::PlacementMove(GameObject& child, float viewPivot, float itemPivot) {
    const Bounds view = viewBounds();
    const Bounds item = uikit::UIMath::CalculateRelativeWidgetBounds(*gameObject(), child, !LayoutHidesInactive());
    const Vector3 vs = view.size();
    const Vector3 is = item.size();
    Vector3 move{(view.max.x - vs.x * viewPivot) - (item.max.x - is.x * itemPivot),
                 (view.max.y - vs.y * viewPivot) - (item.max.y - is.y * itemPivot), 0.0f};
    if (!canMoveHorizontally()) move.x = 0.0f;
    if (!canMoveVertically()) move.y = 0.0f;
    return move;
}

void UILoopScrollViewBase::ScrollToCell(int index, float viewPivot, float itemPivot) {
    GameObject* c = content();
    // An unbounded list has a negative totalCount, so every index that gets this far is refused by
    // the last test.
    if (c == nullptr || index < 0 || !engine::Application::isPlaying() || index >= totalCount) return;
    missingWarned_ = false;
    fillWarned_ = false;
    const int C = contentConstraintCount();
    index = index / C * C;
    itemTypeStart = itemTypeEnd = index;
    ReturnToTempPool(reverseDirection, c->childCount());
    const float s = NewItemAtEnd(false);
    if (s < 0.0f || c->childCount() == 0) return;
    GameObject* anchor = c->GetChild(0);
    // Filling, clearing the pool and laying out all happen before the anchor is used again, so it
    // is held weakly and checked first.
    std::weak_ptr<engine::Object> anchorRef = anchor->weak_from_this();
    const Bounds view = viewBounds();
    const engine::Vector2 viewSize{view.size().x, view.size().y};
    // Room is the part of the view past the pivot point, and covered is the part of the anchor's
    // line past its own pivot. Ten items of 100 in a view of 600, a jump to item 6 and both pivots
    // 0: room is 600, items 7 to 9 bring covered to 400, and the shortfall is 200.
    float room = GetAbsDimension(viewSize * (1.0f - viewPivot));
    float covered = (1.0f - itemPivot) * s;
    float shortfall = 0.0f;
    bool spacing = false;
    FillRun run;
    while (room > covered) {
        const float size = AddLine(true, spacing, run);
        spacing = true;
        if (size < 0.0f) {
            shortfall = room - covered;
            break;
        }
        covered += size;
    }
    // What the end could not cover is asked of the start side. In the example above, room is 200 +
    // 0, so items 5 and 4 are added before the anchor.
    room = shortfall + GetAbsDimension(viewSize * viewPivot);
    covered = itemPivot * s;
    spacing = false;
    run.empty = 0;
    while (room > covered) {
        const float size = AddLine(false, spacing, run);
        spacing = true;
        if (size < 0.0f) {
            shortfall = room - covered;
            break;
        }
        covered += size;
    }
    spacing = true;
    run.empty = 0;
    // Makes up at the end what the start side lacked. A jump to item 1 with view pivot 1 and item
    // pivot 0 finds only item 0 before it, so 500 of 600 are missing and five more lines of 100
    // follow.
    while (shortfall > 0.0f) {
        const float size = AddLine(true, spacing, run);
        if (size < 0.0f) break;
        shortfall -= size;
    }
    ClearTempPool();
    RepositionLayout(false);
    if (anchorRef.expired()) return;
    // The cached bounds belong to the old children. They are dropped here and again after the
    // move, so that bounds() below measures the content where it now stands.
    InvalidateBounds();
    MoveRelative(PlacementMove(*anchor, viewPivot, itemPivot));
    InvalidateBounds();
    // Without a panel there is no clip area to keep the content inside.
    uikit::UIPanel* p = panel();
    if (p == nullptr) return;
    const Bounds b = bounds();
    // Pulls the content back into the clip area after the placement. Near the ends of the list
    // this takes precedence over the requested pivots.
    Vector3 offset = p->CalculateConstrainOffset({b.min.x, b.min.y}, {b.max.x, b.max.y});
    if (!canMoveHorizontally()) offset.x = 0.0f;
    if (!canMoveVertically()) offset.y = 0.0f;
    MoveRelative(offset);
}

// ---- insert and delete ----

void UILoopScrollViewBase::Insert(int startIndex, int count) {
    const auto fits = [](std::int64_t v) { return v >= std::numeric_limits<int>::min() && v <= std::numeric_limits<int>::max(); };
    const bool shifts = startIndex < itemTypeStart;
    if (count < 0 || !fits(std::int64_t{totalCount} + count) || (shifts && !fits(std::int64_t{itemTypeEnd} + count)))
        throw std::invalid_argument("UILoopScrollView.Insert: " + std::to_string(count) + " items do not fit a list of " +
                                    std::to_string(totalCount));
    // Must come before RefillStart and RefillCells, which both work from the new count.
    totalCount += count;
    const int C = contentConstraintCount();
    if (shifts) {
        itemTypeStart += count;
        itemTypeEnd += count;
        if (C > 1 && itemTypeStart % C != 0) RefillCells(RefillStart(), 0.0f);
    } else if (startIndex <= itemTypeEnd) {
        RefillCells(RefillStart(), 0.0f);
    }
}

void UILoopScrollViewBase::DeleteItem(int index) {
    if (index < 0 || index >= totalCount) return;
    const int C = contentConstraintCount();
    // The same items stay on screen under indices one lower. With C = 5, [10, 20) becomes [9, 19),
    // which breaks the line start and is rebuilt from 5.
    if (index < itemTypeStart) {
        --itemTypeStart;
        --itemTypeEnd;
        --totalCount;
        if (C > 1 && itemTypeStart % C != 0) RefillCells(RefillStart(), 0.0f);
        return;
    }
    if (index < itemTypeEnd) {
        // The child is looked up before itemTypeEnd changes, because the reversed position is
        // counted from that end.
        if (GameObject* child = ChildOf(index)) ReturnToTempPool(child);
        --itemTypeEnd;
        --totalCount;
        RepositionLayout(false);
        // Runs the add and remove passes, so the gap left by the item can be filled before the
        // content is restricted to its bounds.
        UpdateScrollbars(true);
        RestrictWithinBounds(true, canMoveHorizontally(), canMoveVertically());
        return;
    }
    --totalCount;
}

// ---- the glide after a drag ----

void UILoopScrollViewBase::DragFinished() {
    cruDragOffsetPos = {};
    dragOffsetPos = {};
    if (CenterOnChildActive()) return;
    const auto glide = [&](float d) {
        if (d >= -static_cast<float>(momentumStartVal) && d <= static_cast<float>(momentumStartVal)) return 0.0f;
        // Both factors lose their fraction. A drag power of 25 and a momentumAmount of 35 give 35
        // * 12 = 420, provided 25 lies outside the momentumStartVal band.
        return std::trunc(momentumAmount) * std::trunc(d * 0.5f);
    };
    if (canMoveHorizontally()) dragOffsetPos.x = glide(mMovePower.x);
    if (canMoveVertically()) dragOffsetPos.y = glide(mMovePower.y);
}

// Moves the content by the difference between two points of the glide, never to an absolute
// position, so content shifted by recycling does not disturb it.
void UILoopScrollViewBase::AdvanceTowardsPosition() {
    Vector3 next = uikit::UIMath::SpringLerp(cruDragOffsetPos, dragOffsetPos, slowActionStrength,
                                             engine::Time::unscaledDeltaTime());
    const Vector3 d = next - dragOffsetPos;
    // The distance is squared, so this is 0.1 units. The last step then lands exactly on the
    // target and the momentum is cleared.
    if (d.x * d.x + d.y * d.y + d.z * d.z < 0.01f) {
        set_currentMomentum({});
        next = dragOffsetPos;
    }
    const Vector3 step = next - cruDragOffsetPos;
    cruDragOffsetPos = cruDragOffsetPos + step;
    MoveRelative(step);
}

// ---- smooth scrolling ----

void UILoopScrollViewBase::MoveAndRestrict(Vector3 move) {
    GameObject* go = gameObject();
    dragOffsetPos = dragOffsetPos + move;
    const Vector3 now = go->localPosition;
    const Vector3 next = uikit::UIMath::SpringLerp(now, dragOffsetPos, 8.0f, engine::Time::unscaledDeltaTime());
    MoveRelative(next - now);
    RestrictWithinBounds(true, canMoveHorizontally(), canMoveVertically());
    cruDragOffsetPos = next;
}

void UILoopScrollViewBase::ScrollToViewWithSpeed(float viewPivot, float speed) {
    // Written as a negation so that NaN is refused too, along with zero and negative speeds.
    if (!(speed > 0.0f) || gameObject() == nullptr) return;
    if (toView_ && !toView_->isDone()) StopCoroutine(toView_);
    toView_ = StartCoroutine(ScrollToViewRoutine(viewPivot, speed));
}

engine::Routine UILoopScrollViewBase::ScrollToViewRoutine(float viewPivot, float speed) {
    while (true) {
        if (isDragging()) co_return;
        GameObject* go = gameObject();
        // Starts afresh from the actual position each frame, since the previous step may have been
        // restricted or the content shifted.
        cruDragOffsetPos = dragOffsetPos = go->localPosition;
        const Bounds view = viewBounds();
        const Bounds b = bounds();
        float move = 0.0f;
        if (canMoveVertically()) {
            // Brings the content's point at viewPivot to the middle of the view. With the view
            // from -300 to 300 and 1000 of content below a top at 300, pivot 0.5 lies at -200, so
            // the move is 200.
            move = (view.max.y - view.size().y * 0.5f) - (b.max.y - b.size().y * viewPivot);
        } else if (canMoveHorizontally()) {
            move = (view.max.x - view.size().x * 0.5f) - (b.max.x - b.size().x * viewPivot);
        }
        // The speed caps the target distance set in one frame; the spring then covers only part of
        // it.
        move = std::clamp(move, -speed, speed);
        if (move != 0.0f) {
            const Vector3 m = canMoveVertically() ? Vector3{0.0f, move, 0.0f} : Vector3{move, 0.0f, 0.0f};
            MoveAndRestrict(m);
            const Bounds after = bounds();
            const Bounds v2 = viewBounds();
            const Vector3 rest = dragOffsetPos - gameObject()->localPosition;
            const bool vertical = canMoveVertically();
            const float lo = vertical ? after.min.y : after.min.x;
            const float hi = vertical ? after.max.y : after.max.x;
            const float vlo = vertical ? v2.min.y : v2.min.x;
            const float vhi = vertical ? v2.max.y : v2.max.x;
            // Ends when the content's trailing edge in the direction of travel has come into the
            // view, or when less than 0.1 of the step is left.
            if ((move > 0.0f && lo >= vlo) || (move < 0.0f && hi <= vhi) || rest.magnitude() < 0.1f) co_return;
        }
        co_await engine::WaitForNextFrame{};
    }
}

void UILoopScrollViewBase::ScrollToCellWithSpeed(int index, float viewPivot, float itemPivot, float speed) {
    if (!(speed > 0.0f) || totalCount < 0 || gameObject() == nullptr) return;
    // Index -1 stands for the last item. The earlier test for a negative count keeps the clamp's
    // limits in order, down to -1 and -1 for an empty list.
    index = std::clamp(index, -1, totalCount - 1);
    if (toCell_ && !toCell_->isDone()) StopCoroutine(toCell_);
    toCell_ = StartCoroutine(ScrollToCellRoutine(index, viewPivot, itemPivot, speed));
}

engine::Routine UILoopScrollViewBase::ScrollToCellRoutine(int index, float viewPivot, float itemPivot, float speed) {
    while (true) {
        if (isDragging()) co_return;
        GameObject* go = gameObject();
        cruDragOffsetPos = dragOffsetPos = go->localPosition;
        // Resolved every frame, so -1 follows the last item when the count changes during the
        // scroll.
        const int t = index < 0 ? totalCount - 1 : index;
        const bool vertical = canMoveVertically();
        float move = 0.0f;
        // A target outside the live range has no child to measure, so the list steps towards it by
        // speed until recycling brings it in. Once it is live, the full remaining distance becomes
        // the target and speed no longer limits it.
        if (t < itemTypeStart) {
            move = -speed;
        } else if (t >= itemTypeEnd) {
            move = speed;
        } else {
            const Bounds view = viewBounds();
            const Bounds b = bounds();
            if (t == totalCount - 1 && b.min.y >= view.min.y && vertical) co_return;
            if (t <= 0 && b.max.y <= view.max.y && vertical) co_return;
            GameObject* child = ChildOf(t);
            if (child == nullptr) co_return;
            const Vector3 m = PlacementMove(*child, viewPivot, itemPivot);
            move = vertical ? m.y : m.x;
        }
        // Horizontal lists grow to the right, so earlier items come into view by moving the
        // content in the positive direction, the opposite of the vertical case.
        if (!vertical && t < itemTypeStart) move = speed;
        if (!vertical && t >= itemTypeEnd) move = -speed;
        if (move != 0.0f) {
            MoveAndRestrict(vertical ? Vector3{0.0f, move, 0.0f} : Vector3{move, 0.0f, 0.0f});
            if ((dragOffsetPos - gameObject()->localPosition).magnitude() < 0.1f) co_return;
        }
        co_await engine::WaitForNextFrame{};
    }
}
