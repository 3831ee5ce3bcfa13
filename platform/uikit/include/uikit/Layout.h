#pragma once
// Layout and scrolling: grids and tables (they lay their children out once and then disable
// themselves; set repositionNow, or call Reposition, to lay out again), scroll views, wrap
// contents, centre-on-child and spring panels. Main thread only.

#include <memory>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "engine/Component.h"
#include "engine/Math.h"
#include "engine/Template.h"
#include "uikit/Controls.h"
#include "uikit/Events.h"

namespace uikit {

class UIPanel;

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
    // Places the children in cells, in child order (x to the right, y downwards).
    void Reposition();
    Multicast<> onReposition;

private:
    void Start() override;
    void LateUpdate() override;
};

// Children in columns, each cell as large as the child's widget plus padding.
class UITable : public engine::GameBehaviour {
public:
    std::string TypeName() const override { return "UITable"; }
    std::shared_ptr<engine::Component> Clone() const override { return engine::CloneOf(*this); }
    void Deserialize(const nlohmann::json& fields, engine::TemplateContext& context) override;

    int columns = 0;  // 0: one row
    engine::Vector2 padding{};
    bool hideInactive = true;
    bool repositionNow = false;
    void Reposition();
    Multicast<> onReposition;

private:
    void Start() override;
    void LateUpdate() override;
};

// Moves its panel's content by drags: the panel's object moves and the clip offset follows, so
// the region stays where it is on screen while the content slides.
class UIScrollView : public engine::GameBehaviour, public IUIEventReceiver {
public:
    enum class Movement { Horizontal = 0, Vertical = 1, Unrestricted = 2 };
    std::string TypeName() const override { return "UIScrollView"; }
    std::shared_ptr<engine::Component> Clone() const override { return engine::CloneOf(*this); }
    void Deserialize(const nlohmann::json& fields, engine::TemplateContext& context) override;

    Movement movement = Movement::Vertical;
    // Share of the momentum kept from one frame to the next (0..1).
    float momentumDamping = 0.5f;
    UIPanel* panel() const;
    // Moves the content by `delta` (only along the allowed axes).
    void MoveRelative(engine::Vector3 delta);
    bool isDragging() const { return dragging_; }
    engine::Vector3 currentMomentum() const { return momentum_; }
    // The content's extent (widgets below the panel's object) in the panel's space.
    engine::Rect contentBounds() const;
    SpringDirection springDirection() const;
    // The content has been brought to an end: raises onContentGoToEnd with that end.
    void ContentGoToEnd(SpringDirection direction);

    Multicast<> onDragStarted;
    Multicast<> onDragFinished;
    Multicast<> onMomentumMove;
    Multicast<> onStoppedMoving;
    // When a press on the scroll view ends.
    Multicast<SpringDirection> onSpringDirection;
    Multicast<SpringDirection> onContentGoToEnd;

    // Drags reach the scroll view from its own object and from objects below it (UIDragScrollView
    // forwards them).
    void Press(bool pressed);
    void Drag(engine::Vector2 delta);
    void OnUIPress(bool isPressed) override { Press(isPressed); }
    void OnUIDrag(engine::Vector2 delta) override { Drag(delta); }

private:
    void LateUpdate() override;
    bool pressed_ = false;
    bool dragging_ = false;
    bool moving_ = false;
    SpringDirection lastEnd_ = SpringDirection::Non;
    engine::Vector3 momentum_{};
};

// Forwards presses and drags on its object to the scroll view above it.
class UIDragScrollView : public engine::GameBehaviour, public IUIEventReceiver {
public:
    std::string TypeName() const override { return "UIDragScrollView"; }
    std::shared_ptr<engine::Component> Clone() const override { return engine::CloneOf(*this); }
    void OnUIPress(bool isPressed) override;
    void OnUIDrag(engine::Vector2 delta) override;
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
    // The item and its real index: its place along the scroll axis divided by the item size,
    // rounded to the nearest integer with halves to even (downwards counts up when vertical).
    Multicast<engine::GameObject*, float> onInitializeItemGo;

private:
    void Start() override;
    void OnDestroy() override;
    void WrapOnMove();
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
