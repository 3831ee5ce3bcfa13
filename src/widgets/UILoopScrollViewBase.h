#pragma once
// A scroll view for long lists: only the items that cover the view, plus a margin, exist as
// children of the content object, in index order (reversed with reverseDirection); items that
// leave the margin go back to a pool and items that come into it are taken from the pool
// (UILoopScrollView.h). The toolkit's scroll view does the dragging, springs and clipping; this
// class hooks into it where the toolkit calls UpdateScrollbars after every move (the add and
// remove passes run there), and replaces the glide after a drag by one measured relative to
// the content, which shifts whenever items are recycled.
//
// Words: the axis is the scroll direction (vertical lists grow downwards, horizontal ones to
// the right); the live range [itemTypeStart, itemTypeEnd) holds the items that are children; a
// line is a row (vertical) or column (horizontal) of C items, C the constraint count: the
// table's columns (vertical lists, at least 2), overridden by the grid's maximum per line (at
// least 2), else 1. The live range starts at a multiple of C.
//
// Faults mended here, compared with the list this replaces:
// - In reverse mode RefillCells(start) fills down from totalCount - start; RefreshCells and
//   Insert hand it totalCount - itemTypeEnd, so the range is rebuilt where it is (handing it
//   itemTypeStart would be mapped a second time: 100 items live in [90, 100) would be rebuilt
//   around 10).
// - An Insert or DeleteItem before the live range, when C > 1, refills from the line the new
//   start falls in, so lines stay whole and the first items stay reachable.
// - When the template provider gives no item, the adding ends there (the call gives -1), so
//   the children always match the live range; one warning per refill says so.
// - A fill (RefillCells, ScrollToCell) stops after kEmptyLineLimit lines in a row that measure 0
//   along the axis (items without widgets, a zero cell size), and after kFillLineLimit lines in
//   all (a huge contentOffset), with one warning: such a fill never covers what it was asked to,
//   and with an unbounded or huge count it would make objects without end.
// - ScrollToCell on a list object without a UIPanel skips the final constraint into the clip
//   area (there is none); the rest of the jump is made.
//
// Main thread only. The cached layout lookups, spacing and C are taken on first use.

#include <functional>
#include <memory>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "engine/Coroutine.h"
#include "engine/Math.h"
#include "engine/Template.h"
#include "uikit/Layout.h"
#include "uikit/UIMath.h"

namespace engine {
class GameObject;
}

enum class LoopScrollRectDirection { Vertical = 0, Horizontal = 1 };

class UILoopScrollViewBase : public uikit::UIScrollView, public engine::ReferenceHolder {
public:
    UILoopScrollViewBase() = default;
    UILoopScrollViewBase(const UILoopScrollViewBase& other);
    void Deserialize(const nlohmann::json& fields, engine::TemplateContext& context) override;
    void RemapReferences(const engine::InstanceMap& map) override;

    // Number of items; negative: unbounded in both directions.
    int totalCount = 0;
    // Kept for the scripts; the list does not read it.
    std::function<engine::Vector2(int itemsCount)> sizeHelper;
    float threshold = 0.0f;
    float itemStartSize = 0.0f;
    float itemEndSize = 0.0f;
    bool reverseDirection = false;
    int itemTypeStart = 0;
    int itemTypeEnd = 0;
    LoopScrollRectDirection direction = LoopScrollRectDirection::Horizontal;
    float m_ContentTopPadding = 20.0f;
    float m_ContentBottomPadding = 20.0f;
    uikit::Bounds mViewBounds{};
    engine::Vector3 cruDragOffsetPos{};
    engine::Vector3 dragOffsetPos{};

    engine::GameObject* content() const;
    void set_content(engine::GameObject* go);

    // The panel's final clip region as a box in its space, shrunk by the softness when the
    // panel clips softly with softBorderPadding; stored in mViewBounds.
    uikit::Bounds viewBounds();

    // ---- operations of each concrete list ----
    virtual float GetSize(engine::GameObject* item, bool includeSpacing) = 0;
    virtual float GetDimension(engine::Vector2 vector) const = 0;
    virtual float GetAbsDimension(engine::Vector2 vector) const = 0;
    virtual engine::Vector2 GetVector(float value) const = 0;
    // First and last item on screen, -1 when none.
    virtual int GetShowItemStart() = 0;
    virtual int GetLastShowItemEnd() = 0;
    // One add/remove pass; true when something changed.
    virtual bool UpdateItems(const uikit::Bounds& view, const uikit::Bounds& contentBounds) = 0;
    virtual void ProvideData(engine::GameObject* item, int index) = 0;
    virtual void RefreshItem(int index) = 0;
    // Items were inserted at startIndex: the count grows; a range after the insertion shifts. A
    // negative count, or one that would take the count or the range past the int range, throws
    // std::invalid_argument and changes nothing.
    virtual void Insert(int startIndex, int count);
    // One item was deleted.
    virtual void DeleteItem(int index);
    virtual engine::GameObject* GetFromTempPool(int itemIdx, bool isStart) = 0;
    virtual void ReturnToTempPool(bool fromStart, int count) = 0;
    virtual void ReturnToTempPool(engine::GameObject* item) = 0;
    virtual void ClearTempPool() = 0;
    // L = max(1, ceil(live / C)); bounded: L + ceil(totalCount / C) + 1; unbounded: 4 L + 4.
    virtual int GetUpdateItemsPassLimit();

    // ---- the scripts' operations ----
    // A fill stops after this many lines in a row that measure 0, or this many lines in all.
    static constexpr int kEmptyLineLimit = 64;
    static constexpr int kFillLineLimit = 10000;
    void RefillCells() { RefillCells(0, 0.0f); }
    // Tops the live range up by contentOffset more than the view (no reset).
    void RefillCells(float contentOffset);
    // Rebuilds the live range from startItem (as the scripts count, from the far end when
    // reversed), filling the view plus contentOffset. A bounded list starts within 0..totalCount.
    void RefillCells(int startItem, float contentOffset);
    void RefreshCells();
    void ScrollToCell(int index, float viewPivot = 0.0f, float itemPivot = 0.0f);
    void ScrollToViewWithSpeed(float viewPivot, float speed);
    void ScrollToCellWithSpeed(int index, float viewPivot, float itemPivot, float speed);

    void UpdateScrollbars(bool recalculateBounds) override;
    void DragFinished() override;
    void AdvanceTowardsPosition() override;

    // C, the content's spacing on the axis, and the layouts on the content (looked up once).
    int contentConstraintCount();
    float contentSpacing();
    uikit::UIGrid* gridLayout();
    uikit::UITable* tableLayout();

protected:
    float NewItemAtEnd(bool includeSpacing);
    float NewItemAtStart(bool includeSpacing);
    float DeleteItemAtEnd();
    float DeleteItemAtStart();
    // The child that shows `index` (nullptr outside the live range).
    engine::GameObject* ChildOf(int index) const;
    // Whether the layout leaves inactive children out (table first, then grid).
    bool LayoutHidesInactive();
    // Lets the table (else the grid, with `gridToo`) lay out at once.
    void RepositionLayout(bool gridToo);
    // The move of ScrollToCell step 8 for the child of an item.
    engine::Vector3 PlacementMove(engine::GameObject& child, float viewPivot, float itemPivot);
    // What RefillCells is handed to rebuild the current range.
    int RefillStart() const;
    // A warning once per refill when the template provider gave nothing.
    void WarnMissingItem(int index);
    bool missingWarned_ = false;
    // One line of a fill, at the end or the start: its size, or -1 when none was added, when
    // this was line kEmptyLineLimit of a run that measured 0, or when the fill already holds
    // kFillLineLimit lines (each with one warning per fill).
    struct FillRun {
        int empty = 0;  // lines in a row that measured 0
        int lines = 0;  // lines added by this fill
    };
    float AddLine(bool atEnd, bool includeSpacing, FillRun& run);
    void WarnFillStopped(const std::string& why);
    bool fillWarned_ = false;

private:
    void EnsureLayouts();
    void MoveAndRestrict(engine::Vector3 move);
    engine::Routine ScrollToViewRoutine(float viewPivot, float speed);
    engine::Routine ScrollToCellRoutine(int index, float viewPivot, float itemPivot, float speed);
    engine::GameObject* content_ = nullptr;
    std::weak_ptr<engine::Object> contentRef_;
    bool layoutsLooked_ = false;
    uikit::UIGrid* grid_ = nullptr;
    std::weak_ptr<engine::Object> gridRef_;
    uikit::UITable* table_ = nullptr;
    std::weak_ptr<engine::Object> tableRef_;
    int constraint_ = 1;
    float spacing_ = 0.0f;
    std::shared_ptr<engine::Coroutine> toView_;
    std::shared_ptr<engine::Coroutine> toCell_;
};
