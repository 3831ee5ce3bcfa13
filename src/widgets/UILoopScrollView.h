#pragma once
// The recycling list's item pools and its two directions.
//
// UILoopScrollView keeps one stack of item objects per object template and talks to the
// scripts through three callbacks: which template an index uses (GetTemplateItem), how an item
// is filled for an index (OnInstanceItem, each time an item comes into the live range and on
// RefreshItem) and that an item went back to its pool (OnReturnItem). Pooled items lie inactive
// under the scroll view object's parent; live items are children of the content object, named
// "<template>_<index>". Items are made lazily and live as long as the list.
//
// UILoopHorizontalScrollRectMulti and UILoopVerticalScrollRectMulti measure items, decide per
// move which lines to add or remove (keeping what is on screen in place) and answer which items
// are on screen. Main thread only.

#include <functional>
#include <memory>
#include <unordered_map>
#include <vector>

#include "widgets/UILoopScrollViewBase.h"

class UILoopScrollView : public UILoopScrollViewBase {
public:
    using GetTemplateItemDelegate = std::function<engine::GameObject*(int index, bool isStart)>;

    UILoopScrollView() = default;
    // A copy keeps the settings, not the callbacks or the pools.
    UILoopScrollView(const UILoopScrollView& other) : UILoopScrollViewBase(other) {}

    GetTemplateItemDelegate GetTemplateItem;
    std::function<void(int index, engine::GameObject* item)> OnInstanceItem;
    std::function<void(engine::GameObject* item)> OnReturnItem;

    engine::GameObject* GetFromTempPool(int itemIdx, bool isStart) override;
    void ReturnToTempPool(bool fromStart, int count) override;
    void ReturnToTempPool(engine::GameObject* item) override;
    // Pooled items stay until the list is destroyed.
    void ClearTempPool() override {}
    void RefreshItem(int index) override;
    void ProvideData(engine::GameObject* item, int index) override {
        static_cast<void>(item);
        static_cast<void>(index);
    }

    // Pooled items of a template (for tests and diagnostics): 0 for an unknown template.
    int PooledCount(const engine::GameObject* templateObject) const;
    // The item sizes along the axis: the content's grid cell, else the item's widget bounds
    // (scaled by its local scale) with a table, plus the content spacing with includeSpacing,
    // all times the content's scale on the axis.
    float GetSize(engine::GameObject* item, bool includeSpacing) override;

protected:
    // Items walked through the live range, measured in the scroll view's space, with the
    // test of GetShowItemStart / GetLastShowItemEnd.
    int FindShown(bool fromStart, const std::function<bool(const uikit::Bounds&, const uikit::Bounds&)>& shown);
    // Step 5 of a pass that changed something: clear the pool, let the layout reposition,
    // mark the bounds stale, and move so that the anchor keeps its place.
    void CompensateAnchor(engine::GameObject* anchor, engine::Vector3 before, bool gridToo);
    engine::Vector3 AnchorPosition(engine::GameObject* anchor) const;

private:
    struct Pool {
        std::vector<std::weak_ptr<engine::Object>> items;
    };
    std::unordered_map<const engine::GameObject*, std::shared_ptr<Pool>> m_Pool_Type;
};

class UILoopHorizontalScrollRectMulti : public UILoopScrollView {
public:
    UILoopHorizontalScrollRectMulti() {
        direction = LoopScrollRectDirection::Horizontal;
        movement = Movement::Horizontal;
    }
    std::string TypeName() const override { return "UILoopHorizontalScrollRectMulti"; }
    std::shared_ptr<engine::Component> Clone() const override { return engine::CloneOf(*this); }

    float GetDimension(engine::Vector2 v) const override { return v.x; }
    float GetAbsDimension(engine::Vector2 v) const override { return v.x; }
    engine::Vector2 GetVector(float value) const override { return {value, 0.0f}; }
    int GetShowItemStart() override;
    int GetLastShowItemEnd() override;
    bool UpdateItems(const uikit::Bounds& view, const uikit::Bounds& contentBounds) override;
};

class UILoopVerticalScrollRectMulti : public UILoopScrollView {
public:
    UILoopVerticalScrollRectMulti() {
        direction = LoopScrollRectDirection::Vertical;
        movement = Movement::Vertical;
    }
    std::string TypeName() const override { return "UILoopVerticalScrollRectMulti"; }
    std::shared_ptr<engine::Component> Clone() const override { return engine::CloneOf(*this); }

    float GetDimension(engine::Vector2 v) const override { return v.y; }
    float GetAbsDimension(engine::Vector2 v) const override { return v.y; }
    engine::Vector2 GetVector(float value) const override { return {0.0f, value}; }
    int GetShowItemStart() override;
    int GetLastShowItemEnd() override;
    bool UpdateItems(const uikit::Bounds& view, const uikit::Bounds& contentBounds) override;
};

// Registers the recycling lists and the flow table with the component factory.
void RegisterListComponents();
