#pragma once
// Layout and scrolling: grids and tables (they lay their children out once and then disable
// themselves; set repositionNow, or call Reposition, to lay out again), scroll views, wrap
// contents, centre-on-child and spring panels. Main thread only.

#include <array>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "engine/Component.h"
#include "engine/Math.h"
#include "engine/Template.h"
#include "uikit/Controls.h"
#include "uikit/Events.h"
#include "uikit/UIMath.h"

namespace uikit {

class UIPanel;
class UILabel;
class SpringPanel;

// Where a scroll view's content stands against its panel's region: inside (Non), pulled past
// its start (Head) or past its end (Tail).
enum class SpringDirection { Non = 0, Head = 1, Tail = 2 };

class UIGrid : public engine::GameBehaviour {
public:
    enum class Arrangement { Horizontal = 0, Vertical = 1 };
    std::string TypeName() const override { return "UIGrid"; }
    std::shared_ptr<engine::Component> Clone() const override { return engine::CloneOf(*this); }
    void Deserialize(const nlohmann::json& fields, engine::TemplateContext& context) override;

    Arrangement arrangement = Arrangement::Horizontal;
    // Cells per line; 0: one line.
    int maxPerLine = 0;
    float cellWidth = 200.0f;
    float cellHeight = 200.0f;
    bool hideInactive = true;
    bool repositionNow = false;
    // Smooth repositioning: each child springs to its cell (SpringPosition, strength 15)
    // instead of jumping there. Template field "animateSmoothly".
    bool animateSmoothly = false;
    // Places the children in cells, in child order (x to the right, y downwards).
    void Reposition();
    Multicast<> onReposition;

private:
    void Start() override;
    void LateUpdate() override;
};

// Children in columns, each column as wide as its widest child and each row as tall as its
// tallest (measured by their widgets, inactive ones counted unless hideInactive), plus padding
// on both sides; children are aligned in their cells by cellAlignment and the whole block is
// moved so that its pivot point sits on the table's origin. Rows run down (or up). The table
// sets itself up (finds its panel) on its first reposition and lays out in Start; afterwards
// repositionNow asks for a reposition in its step after all updates of the frame, after which
// the table disables itself.
class UITable : public engine::GameBehaviour {
public:
    enum class Direction { Down = 0, Up = 1 };
    enum class Sorting { None = 0, Alphabetic = 1, Horizontal = 2, Vertical = 3, Custom = 4 };
    std::string TypeName() const override { return "UITable"; }
    std::shared_ptr<engine::Component> Clone() const override { return engine::CloneOf(*this); }
    void Deserialize(const nlohmann::json& fields, engine::TemplateContext& context) override;

    int columns = 0;  // 0: one row
    Direction direction = Direction::Down;
    Sorting sorting = Sorting::None;
    Pivot pivot = Pivot::TopLeft;
    Pivot cellAlignment = Pivot::TopLeft;
    engine::Vector2 padding{};
    bool hideInactive = true;
    // After each reposition, keep the table's object within its panel's clip region.
    bool keepWithinPanel = false;
    // The deferred request, served in the step after all updates.
    bool repositionNow = false;
    // Sorting::Custom's order: true when the first child goes before the second.
    std::function<bool(engine::GameObject*, engine::GameObject*)> onCustomSort;
    // Lays the children out now (and sets the table up first when it is not yet).
    virtual void Reposition();
    // The reposition callback, after each reposition.
    Multicast<> onReposition;
    // The children in layout order: sorted, inactive ones left out with hideInactive.
    std::vector<engine::GameObject*> GetChildList() const;
    bool initDone() const { return mInitDone; }
    // The panel found at set-up (nullptr before, or without one).
    UIPanel* panel() const;

    // ---- even spreading and deferred layout ----
    // With ifAverageByArea, the variable-size layout sets the padding so that the columns and
    // rows spread over averageArea: x = RoundToInt(free x / (n + 1) x 0.5) with n the column
    // count (the child count without a column limit), y = RoundToInt(free y / (m + 1) x 0.5)
    // with m = children / columns (1 without a column limit); 0 on an axis whose area is 0.
    bool ifAverageByArea = false;
    engine::Vector2 averageArea{};
    // Setting true enables the table and hides it (alpha 0 on the widget of its object, a 2 x 2
    // widget added when there is none); its next step after all updates turns this into a
    // request served the frame after, where it lays out and shows again.
    bool repositionNextFrame() const { return mRepositionNextFrame; }
    void set_repositionNextFrame(bool on);
    float mOriginalAlpha = 1.0f;
    bool mHiddenForReposition = false;
    void HideForReposition();
    void ShowAfterReposition();

protected:
    void Start() override;
    void LateUpdate() override;
    // Sets the table up: finds its panel.
    void Init();
    // Moves the children so that the pivot point of their common bounds sits on the origin
    // (nothing for TopLeft). Children with an enabled SpringPosition have its target moved.
    void ApplyPivot(const std::vector<engine::GameObject*>& children);
    // Keeps within the panel (and updates its scroll view) when asked, shows a hidden table
    // again and raises onReposition.
    void FinishReposition();

private:
    void RepositionVariableSize(const std::vector<engine::GameObject*>& children);
    bool mInitDone = false;
    bool mRepositionNextFrame = false;
    UIPanel* panel_ = nullptr;
    std::weak_ptr<engine::Object> panelRef_;
};

// Moves its object towards a target (local position, or world position with worldSpace) by
// the toolkit's spring, then raises onFinished and disables itself.
class SpringPosition : public engine::GameBehaviour {
public:
    std::string TypeName() const override { return "SpringPosition"; }
    std::shared_ptr<engine::Component> Clone() const override { return engine::CloneOf(*this); }
    engine::Vector3 target{};
    float strength = 10.0f;
    bool worldSpace = false;
    Multicast<> onFinished;
    static std::shared_ptr<SpringPosition> Begin(engine::GameObject& go, engine::Vector3 pos, float strength);

private:
    void Update() override;
};

class UISlider;

// Moves its panel's content by drags: the panel's object moves and the clip offset follows, so
// the region stays where it is on screen while the content slides. Screen pixels of a drag are
// content units.
//
// A press remembers whether the content needs moving (shouldMove) and stops any glide or
// spring. Drags move the content on the allowed axes and build up momentum. When the drag ends
// the drag forwarder stores the last delta in mMovePower and calls DragFinished, which aims the
// glide; while momentum remains and the content is not pressed, LateUpdate calls
// AdvanceTowardsPosition once per frame (with a centre-on-child active, or no drag effect, the
// momentum ends at once instead). On release the content is
// restricted within the panel: at once with DragEffect::None, else by the spring-back component
// (SpringPanel) with MomentumAndSpring; with Momentum the drag itself is restricted.
//
// Pull-to-refresh (the label, arrow and three texts set by SetDragShowData): while dragging,
// pulling past ThresholdVal of the screen height shows the ready text; on release past it the
// content springs back to the threshold and stays there (Refreshing) until EnabelSpring.
// onSpringDirection reports a released pull past the threshold (Head or Tail). When movement
// stops without a spring and the content does not fit (HaveHide), the end check compares how
// far the content sticks out past the view at the tail and at the head, as a fraction of the
// view's extent, with DRAG_PAGING_THRESHOLD_VAL: the tail is checked first; a found end is
// stored and raised through onContentGoToEnd (nothing is raised without one). The stored
// direction is reset on every press.
class UIScrollView : public engine::GameBehaviour, public IUIEventReceiver {
public:
    enum class Movement { Horizontal = 0, Vertical = 1, Unrestricted = 2, Custom = 3 };
    enum class DragEffect { None = 0, Momentum = 1, MomentumAndSpring = 2 };
    enum class SpringReturnState { Normal = 0, ReadyRefresh = 1, Refreshing = 2 };
    static constexpr float ThresholdVal = 0.12f;
    static constexpr float DRAG_PAGING_THRESHOLD_VAL = 0.15f;

    std::string TypeName() const override { return "UIScrollView"; }
    std::shared_ptr<engine::Component> Clone() const override { return engine::CloneOf(*this); }
    void Deserialize(const nlohmann::json& fields, engine::TemplateContext& context) override;

    Movement movement = Movement::Vertical;
    // Custom movement: the share of a drag taken on each axis.
    engine::Vector2 customMovement{1.0f, 0.0f};
    DragEffect dragEffect = DragEffect::MomentumAndSpring;
    bool restrictWithinPanel = true;
    bool disableDragIfFits = false;
    float momentumAmount = 50.0f;
    UIPanel* panel() const;

    // Moves the content by `delta` (x and y as given; drags keep to the allowed axes before
    // they get here), then UpdateScrollbars(false).
    void MoveRelative(engine::Vector3 delta);
    bool isDragging() const { return dragging_; }
    bool isPressed() const { return pressed_; }
    engine::Vector3 currentMomentum() const { return momentum_; }
    void set_currentMomentum(engine::Vector3 m) { momentum_ = m; }
    // The content's extent (widgets below the panel's object) in the panel's space.
    engine::Rect contentBounds() const;
    // The widgets below the scroll view's object measured in its space, recalculated after
    // InvalidateBounds (or UpdateScrollbars(true)).
    Bounds bounds();
    void InvalidateBounds() { calculatedBounds_ = false; }
    bool canMoveHorizontally() const;
    bool canMoveVertically() const;
    // The content is wider (taller) than the panel's clip region.
    bool shouldMoveHorizontally();
    bool shouldMoveVertically();
    bool shouldMove();
    // The flag a press sets from shouldMove; glides and drags need it.
    void SetShouldMove(bool value) { shouldMoveFlag_ = value; }
    bool shouldMoveFlag() const { return shouldMoveFlag_; }
    // Called after every relative move: recalculates the bounds when asked (the toolkit's
    // scroll bars would follow here); counted in scrollbarUpdates.
    virtual void UpdateScrollbars(bool recalculateBounds);
    int scrollbarUpdates() const { return scrollbarUpdates_; }
    // Brings the content back within the panel on the given axes: at once when `instant` or
    // without MomentumAndSpring, else by a SpringPanel; true when it had to move.
    bool RestrictWithinBounds(bool instant, bool horizontal = true, bool vertical = true);
    void DisableSpring();
    // The spring-back component of the object (nullptr when none).
    SpringPanel* springPanel() const;

    // The glide after a drag. Base form: target = position + (gx, gy, 0) with, on each allowed
    // axis whose last delta d lies outside +-momentumStartVal, g = trunc(momentumAmount) x
    // trunc(d x 0.5); nothing when a centre-on-child component is active.
    virtual void DragFinished();
    // One glide step: the spring from the position towards target at slowActionStrength over
    // the real frame time; within 0.1 the momentum is zeroed and the position snaps.
    virtual void AdvanceTowardsPosition();
    engine::Vector2 mMovePower{};
    float slowActionStrength = 1.0f;
    int momentumStartVal = 15;
    engine::Vector3 target{};

    Multicast<> onDragStarted;
    Multicast<> onDragFinished;
    Multicast<> onMomentumMove;
    Multicast<> onStoppedMoving;
    // A released pull past the refresh threshold.
    Multicast<SpringDirection> onSpringDirection;
    Multicast<SpringDirection> onContentGoToEnd;
    // The content has been brought to an end: raises onContentGoToEnd with that end.
    void ContentGoToEnd(SpringDirection direction);

    // ---- pull-to-refresh ----
    void SetDragShowData(UILabel* text, engine::GameObject* sprObj, const std::string& normalStr,
                         const std::string& readyStr, const std::string& refreshStr);
    void EnabelSpring();
    bool HaveHide();
    std::array<std::string, 3> stateStr{};
    SpringReturnState sprState = SpringReturnState::Normal;
    UILabel* SpringSetLabel() const;
    engine::GameObject* SpringRotateObj() const;
    // The stored end of the last end check.
    SpringDirection storedDirection() const { return storedDirection_; }

    // Drags reach the scroll view from its own object and from objects below it (UIDragScrollView
    // forwards them).
    void Press(bool pressed);
    void Drag(engine::Vector2 delta);
    void OnUIPress(bool isPressed) override { Press(isPressed); }
    void OnUIDrag(engine::Vector2 delta) override {
        mMovePower = delta;
        Drag(delta);
    }
    void OnUIDragEnd() override { DragFinished(); }

protected:
    void LateUpdate() override;
    // The offset that would bring the content back within the clip region (panel space).
    engine::Vector3 ConstrainOffset();
    bool CenterOnChildActive() const;

private:
    void ShowState(SpringReturnState state, float arrowAngle);
    void EndCheck();
    bool pressed_ = false;
    bool dragging_ = false;
    bool shouldMoveFlag_ = false;
    bool springStarted_ = false;
    bool calculatedBounds_ = false;
    Bounds bounds_{};
    int scrollbarUpdates_ = 0;
    SpringDirection storedDirection_ = SpringDirection::Non;
    engine::Vector3 momentum_{};
    UILabel* label_ = nullptr;
    std::weak_ptr<engine::Object> labelRef_;
    std::weak_ptr<engine::Object> arrowRef_;
};

// Forwards presses and drags on its object to the scroll view above it. With a slider set, a
// drag that the slider accepts (UISlider::DragVaild) goes to the slider only; the others move
// the scroll view and are remembered in mMovePower, which the drag's end hands to the scroll
// view before its DragFinished.
class UIDragScrollView : public engine::GameBehaviour, public IUIEventReceiver {
public:
    std::string TypeName() const override { return "UIDragScrollView"; }
    std::shared_ptr<engine::Component> Clone() const override { return engine::CloneOf(*this); }
    UISlider* slider = nullptr;
    engine::Vector2 mMovePower{};
    // Whether a drag of this delta belongs to targetSV: a = atan(dy / dx) in degrees; within
    // +-45 it is whether targetSV moves horizontally, else whether it moves vertically. No
    // scroll view, or a zero delta, gives false.
    bool DragVaild(engine::Vector2 delta, UIScrollView* targetSV) const;
    void OnUIPress(bool isPressed) override;
    void OnUIDrag(engine::Vector2 delta) override;
    void OnUIDragEnd() override;

private:
    UIScrollView* ScrollView() const;
};

// Keeps a fixed set of item objects (its children) wrapped around while the content scrolls:
// when its panel's region moves, an item that falls more than half the items' extent behind the
// region's centre moves to the other end. Each item it places is reported with its real index.
class UIWrapContent : public engine::GameBehaviour {
public:
    UIWrapContent() = default;
    UIWrapContent(const UIWrapContent& other)
        : engine::GameBehaviour(other),
          itemSize(other.itemSize),
          vertical(other.vertical),
          minIndex(other.minIndex),
          maxIndex(other.maxIndex) {}
    std::string TypeName() const override { return "UIWrapContent"; }
    std::shared_ptr<engine::Component> Clone() const override { return engine::CloneOf(*this); }
    void Deserialize(const nlohmann::json& fields, engine::TemplateContext& context) override;

    int itemSize = 100;
    bool vertical = true;
    // The real indices items may take when they wrap; equal limits: no limit.
    int minIndex = 0;
    int maxIndex = 0;
    // Lays the children out one item size apart, then reports each item.
    void SortBasedOnScrollMovement();
    // Reports every item at its current place.
    void WrapContent();
    // The toolkit's own per-item notification: the item and its real index, its place along
    // the scroll axis divided by the item size, rounded with halves to even (downwards counts
    // up when vertical).
    Multicast<engine::GameObject*, int> onInitializeItem;
    // After onInitializeItem, when the content has a scroll view: the item and RoundToInt(its
    // local y / item size) for a vertically moving scroll view, else of its local x, with no
    // change of sign (-300 / 100 gives -3).
    Multicast<engine::GameObject*, float> onInitializeItemGo;

private:
    void Start() override;
    void OnDestroy() override;
    void WrapOnMove();
    void ReportItem(engine::GameObject* item, int realIndex);
    UIPanel* panel_ = nullptr;
    std::weak_ptr<engine::Object> panelRef_;
    Multicast<UIPanel*>::Token token_ = 0;
};

// Moves a spring-like towards a target local position, then raises onFinished and disables.
class SpringPanel : public engine::GameBehaviour {
public:
    std::string TypeName() const override { return "SpringPanel"; }
    std::shared_ptr<engine::Component> Clone() const override { return engine::CloneOf(*this); }

    engine::Vector3 target{};
    float strength = 10.0f;
    Multicast<> onFinished;
    // The spring panel of go (added when missing), enabled and aimed at `pos`.
    static std::shared_ptr<SpringPanel> Begin(engine::GameObject& go, engine::Vector3 pos, float strength);

private:
    void Update() override;
};

// Centres one child of its object in the scroll view's region.
class UICenterOnChild : public engine::GameBehaviour {
public:
    std::string TypeName() const override { return "UICenterOnChild"; }
    std::shared_ptr<engine::Component> Clone() const override { return engine::CloneOf(*this); }
    void Deserialize(const nlohmann::json& fields, engine::TemplateContext& context) override;

    float springStrength = 8.0f;
    engine::GameObject* centeredObject() const { return centered_; }
    // Raises onCenter with the child and springs the content so that it stands in the middle;
    // onFinished follows when the spring arrives.
    void CenterOn(engine::GameObject* child);
    // Centres the child nearest to the middle.
    void Recenter();
    Multicast<engine::GameObject*> onCenter;
    Multicast<> onFinished;

private:
    engine::GameObject* centered_ = nullptr;
};

}  // namespace uikit
