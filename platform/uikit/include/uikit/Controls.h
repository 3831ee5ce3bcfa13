#pragma once
// Interaction: the toolkit camera (its process-wide statics and the dispatch of touch and key
// events to the components of a scene object), the widget event listener, buttons, input
// fields, toggles, progress bars and tweeners. Main thread only.
//
// Nothing is read from a device. The dispatch functions of UICamera deliver one event to one
// object (what the camera's ray test would have found); UIDriver (uikit/UIDriver.h) presses,
// drags and clicks objects by child path with them.

#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "engine/Component.h"
#include "engine/GameObject.h"
#include "engine/Math.h"
#include "engine/Template.h"
#include "uikit/Events.h"

namespace engine {
class Camera;
}

namespace uikit {

// Key codes handed with key events (a subset; any integer passes through).
enum class KeyCode : int { None = 0, Backspace = 8, Tab = 9, Return = 13, Escape = 27, Space = 32 };

// Receives the camera's events. Every component of the target object that implements it gets
// each event, in component order.
class IUIEventReceiver {
public:
    virtual ~IUIEventReceiver() = default;
    virtual void OnUIClick() {}
    virtual void OnUIDoubleClick() {}
    virtual void OnUIHover(bool isOver) { static_cast<void>(isOver); }
    virtual void OnUIPress(bool isPressed) { static_cast<void>(isPressed); }
    virtual void OnUISelect(bool selected) { static_cast<void>(selected); }
    virtual void OnUITooltip(bool show) { static_cast<void>(show); }
    virtual void OnUIScroll(float delta) { static_cast<void>(delta); }
    virtual void OnUIDragStart() {}
    // delta: the touch's movement in screen pixels since the last drag event.
    virtual void OnUIDrag(engine::Vector2 delta) { static_cast<void>(delta); }
    virtual void OnUIDragOver(engine::GameObject* dragged) { static_cast<void>(dragged); }
    virtual void OnUIDragOut(engine::GameObject* dragged) { static_cast<void>(dragged); }
    virtual void OnUIDragEnd() {}
    virtual void OnUIDrop(engine::GameObject* dropped) { static_cast<void>(dropped); }
    virtual void OnUIKey(KeyCode key) { static_cast<void>(key); }
};

class UICamera : public engine::GameBehaviour {
public:
    std::string TypeName() const override { return "UICamera"; }
    std::shared_ptr<engine::Component> Clone() const override { return engine::CloneOf(*this); }

    // Bit i set: objects on layer i receive this camera's events (kept as set).
    int eventReceiverMask = -1;

    // ---- process-wide statics ----
    // Raised by NotifyScreenResize (the player calls it when the screen size changes).
    static Multicast<>& onScreenResize();
    static void NotifyScreenResize();
    // The screen position of the last touch (pixels, origin bottom left).
    static engine::Vector2 lastTouchPosition();
    static void set_lastTouchPosition(engine::Vector2 position);
    // The last touch turned into world space at depth 0 by the main toolkit camera: the screen
    // centre is the origin and half the screen height is one unit.
    static engine::Vector3 lastWorldPosition();
    static engine::Vector3 ScreenToWorld(engine::Vector2 screen);
    // The engine camera that takes the toolkit's events now: the one set with
    // set_currentCamera while it lives, else the first camera (Camera::allCameras order) whose
    // object carries a UICamera; nullptr when there is none.
    static engine::Camera* currentCamera();
    static void set_currentCamera(engine::Camera* camera);
    // While set, every dispatch below does nothing.
    static bool ignoreAllEvents();
    static void set_ignoreAllEvents(bool ignore);
    // The object that was pressed last and is still held (nullptr when none).
    static engine::GameObject* pressedObject();
    static engine::GameObject* selectedObject();
    // Back to the start state (no handlers, no touch, events on); the engine's shutdown does it.
    static void ResetStatics();

    // ---- process-wide notifications ----
    // Each is subscribed with Add and left with Remove(token). Raised on every press (pressed flag true) and release (false), every drag start and every
    // drag end that the dispatch below delivers, before the object's own receivers hear it. The
    // object is the one touched, or nullptr for a touch on nothing; an object that is destroyed
    // or inactive (which gets no event) raises nothing, nor does anything while
    // ignoreAllEvents() is set.
    static Multicast<engine::GameObject*, bool>& onPress();
    static Multicast<engine::GameObject*>& onDragStart();
    static Multicast<engine::GameObject*>& onDragEnd();
    // Raised on every click the dispatch delivers, on the same terms as onPress.
    static Multicast<engine::GameObject*>& onClick();

    // ---- dispatch to one object ----
    static void Press(engine::GameObject* go, bool pressed, engine::Vector2 screen);
    static void Click(engine::GameObject* go);
    static void DoubleClick(engine::GameObject* go);
    static void Hover(engine::GameObject* go, bool isOver);
    // Selecting an object deselects the one selected before.
    static void Select(engine::GameObject* go, bool selected);
    static void Tooltip(engine::GameObject* go, bool show);
    static void Scroll(engine::GameObject* go, float delta);
    static void DragStart(engine::GameObject* go, engine::Vector2 screen);
    static void Drag(engine::GameObject* go, engine::Vector2 screen);
    static void DragOver(engine::GameObject* go, engine::GameObject* dragged);
    static void DragOut(engine::GameObject* go, engine::GameObject* dragged);
    static void DragEnd(engine::GameObject* go);
    static void Drop(engine::GameObject* go, engine::GameObject* dropped);
    static void Key(engine::GameObject* go, KeyCode key);
};

// The per-object listener: every event as a multicast event.
class UIEventListener : public engine::GameBehaviour, public IUIEventReceiver {
public:
    std::string TypeName() const override { return "UIEventListener"; }
    std::shared_ptr<engine::Component> Clone() const override { return engine::CloneOf(*this); }
    // The listener on go, added when missing.
    static std::shared_ptr<UIEventListener> Get(engine::GameObject& go);

    Multicast<engine::GameObject*> onClick;
    Multicast<engine::GameObject*> onDoubleClick;
    Multicast<engine::GameObject*, bool> onHover;
    Multicast<engine::GameObject*, bool> onPress;
    Multicast<engine::GameObject*, bool> onSelect;
    Multicast<engine::GameObject*, bool> onTooltip;
    Multicast<engine::GameObject*, float> onScroll;
    // The world position (x, y) of the touch where the drag began.
    Multicast<engine::GameObject*, engine::Vector2> onDragStart;
    // The screen position (x, y) of the current touch, in pixels.
    Multicast<engine::GameObject*, engine::Vector2> onDrag;
    Multicast<engine::GameObject*> onDragOver;
    Multicast<engine::GameObject*> onDragOut;
    Multicast<engine::GameObject*> onDragEnd;
    Multicast<engine::GameObject*, engine::GameObject*> onDrop;
    Multicast<engine::GameObject*, KeyCode> onKey;

    void OnUIClick() override;
    void OnUIDoubleClick() override;
    void OnUIHover(bool isOver) override;
    void OnUIPress(bool isPressed) override;
    void OnUISelect(bool selected) override;
    void OnUITooltip(bool show) override;
    void OnUIScroll(float delta) override;
    void OnUIDragStart() override;
    void OnUIDrag(engine::Vector2 delta) override;
    void OnUIDragOver(engine::GameObject* dragged) override;
    void OnUIDragOut(engine::GameObject* dragged) override;
    void OnUIDragEnd() override;
    void OnUIDrop(engine::GameObject* dropped) override;
    void OnUIKey(KeyCode key) override;
};

class UIButton : public engine::GameBehaviour, public IUIEventReceiver, public engine::ReferenceHolder {
public:
    std::string TypeName() const override { return "UIButton"; }
    std::shared_ptr<engine::Component> Clone() const override { return engine::CloneOf(*this); }
    // {"onClick": [{"target": {"$ref": "", "component": "X"}, "method": "OnOk"}], "isEnabled": true}
    void Deserialize(const nlohmann::json& fields, engine::TemplateContext& context) override;
    void RemapReferences(const engine::InstanceMap& map) override { onClick.Remap(map); }

    // A disabled button ignores clicks.
    bool isEnabled = true;
    EventList onClick;
    // The button clicked last, while its list runs.
    static UIButton* current();

    void OnUIClick() override;
};

class UILabel;
class UISprite;

// A text input. It starts editing only on a selection asked for by code (zephSelected = true,
// or FocusInputField): a selection that a tap makes by itself is ignored. While editing, the
// label's markup is switched off (and restored afterwards); the background sprite shows
// selectSprName when the caret comes on and unselectSprName when it is cleaned up.
class UIInput : public engine::GameBehaviour, public IUIEventReceiver, public engine::ReferenceHolder {
public:
    std::string TypeName() const override { return "UIInput"; }
    std::shared_ptr<engine::Component> Clone() const override { return engine::CloneOf(*this); }
    void Deserialize(const nlohmann::json& fields, engine::TemplateContext& context) override;
    void RemapReferences(const engine::InstanceMap& map) override;

    const std::string& value() const { return value_; }
    // Sets the text (cut to characterLimit when above 0); the change list runs when it changed.
    void set_value(std::string text);
    int characterLimit = 0;
    // Runs the submit list (the Return key does it too).
    void Submit();
    // Editing.
    bool isSelected() const { return selected_; }

    EventList onSubmit;
    EventList onChange;

    void OnUISelect(bool selected) override;
    void OnUIKey(KeyCode key) override;

    // ---- selection on request ----
    UILabel* label() const;
    void set_label(UILabel* label);
    bool zephTempSelect = false;
    // This input's object is the toolkit's selected object.
    bool zephSelected() const;
    void set_zephSelected(bool on);
    // Runs the click handling, then selects the input as asked for by code.
    void FocusInputField();
    // Ends the selection (zephSelected = false).
    void RemoveFocus();
    UISprite* bgSprite() const;
    void set_bgSprite(UISprite* sprite);
    std::string selectSprName;
    std::string unselectSprName;
    // The caret's hooks: on when editing starts, cleaned up when it ends.
    Multicast<> onCaretOn;
    Multicast<> onCaretCleanup;

private:
    void OnSelectEvent();
    void OnDeselectEvent();
    std::string value_;
    bool selected_ = false;
    bool labelEncoding_ = true;
    UILabel* label_ = nullptr;
    std::weak_ptr<engine::Object> labelRef_;
    UISprite* bgSprite_ = nullptr;
    std::weak_ptr<engine::Object> bgRef_;
};

class UIToggle : public engine::GameBehaviour, public IUIEventReceiver, public engine::ReferenceHolder {
public:
    std::string TypeName() const override { return "UIToggle"; }
    std::shared_ptr<engine::Component> Clone() const override { return engine::CloneOf(*this); }
    void Deserialize(const nlohmann::json& fields, engine::TemplateContext& context) override;
    void RemapReferences(const engine::InstanceMap& map) override { onChange.Remap(map); }

    bool value() const { return value_; }
    // The change list runs when the state changed. Toggles of the same group above 0 form a
    // radio group: switching one on switches the others off.
    void set_value(bool on);
    int group = 0;
    EventList onChange;
    // The toggle whose change list is running.
    static UIToggle* current();

    void OnUIClick() override { set_value(!value_); }

private:
    bool value_ = false;
};

class UIProgressBar : public engine::GameBehaviour, public IUIEventReceiver, public engine::ReferenceHolder {
public:
    std::string TypeName() const override { return "UIProgressBar"; }
    std::shared_ptr<engine::Component> Clone() const override { return engine::CloneOf(*this); }
    void Deserialize(const nlohmann::json& fields, engine::TemplateContext& context) override;
    void RemapReferences(const engine::InstanceMap& map) override { onChange.Remap(map); }

    float value() const { return value_; }
    // Clamped to 0..1 (and to numberOfSteps when above 1); the change list runs when it changed.
    void set_value(float v);
    int numberOfSteps = 0;
    // Pixels of drag for the whole range (horizontal).
    float dragRange = 100.0f;
    EventList onChange;
    // Raised when a drag on the bar ends.
    Multicast<> onDragFinished;
    static UIProgressBar* current();

    void OnUIPress(bool isPressed) override;
    void OnUIDrag(engine::Vector2 delta) override;

private:
    float value_ = 1.0f;
    bool dragged_ = false;
};

class UIWidget;

// A tween of a property over a duration, advanced each frame with the engine's frame time.
// When it reaches its end it runs its finished list (and stays at the end).
class UITweener : public engine::GameBehaviour, public engine::ReferenceHolder {
public:
    std::string TypeName() const override { return "UITweener"; }
    std::shared_ptr<engine::Component> Clone() const override { return engine::CloneOf(*this); }
    void Deserialize(const nlohmann::json& fields, engine::TemplateContext& context) override;
    void RemapReferences(const engine::InstanceMap& map) override { onFinished.Remap(map); }

    // Once stops at the end; Loop starts again from the beginning; PingPong runs back and forth.
    enum class Style { Once = 0, Loop = 1, PingPong = 2 };
    // Run in order when the tween reaches its end.
    EventList onFinished;
    // What a frame reads lies together here, after the finished list, and the subclass's own
    // fields follow it: a running tween's frame touches as few lines of memory as it can.
    float duration = 1.0f;
    float delay = 0.0f;
    Style style = Style::Once;

private:
    float elapsed_ = 0.0f;
    float factor_ = 0.0f;
    bool playing_ = true;

public:
    bool ignoreTimeScale = true;
    // Restarts from the beginning.
    void ResetToBeginning();
    void PlayForward();
    // Jumps to the end now (the finished list runs).
    void Finish();
    float tweenFactor() const { return factor_; }
    static UITweener* current();

    // Starts again from the beginning over `duration` seconds after the tween's own delay
    // (kept as set), enabled and playing once forward; a duration of 0 or less jumps to the end
    // at once (the finished list runs). The tweeners' static Begin functions end with it.
    void BeginTween(float duration);
    // The tweener T of go, added when missing (disabled until it begins).
    template <class T>
    static std::shared_ptr<T> GetOrAdd(engine::GameObject& go) {
        auto t = go.GetComponent<T>();
        if (!t) {
            t = go.AddComponent<T>();
            t->set_enabled(false);
        }
        return t;
    }

protected:
    virtual void OnUpdate(float factor) { static_cast<void>(factor); }

private:
    void Update() override;
    void Sample(float factor, bool finished);
    // The end of a forward run: stops, disables and runs the finished list.
    void Finished();
};

// Fades the widgets of its object from `from` to `to`.
class TweenAlpha : public UITweener {
public:
    std::string TypeName() const override { return "TweenAlpha"; }
    std::shared_ptr<engine::Component> Clone() const override { return engine::CloneOf(*this); }
    void Deserialize(const nlohmann::json& fields, engine::TemplateContext& context) override;
    float from = 1.0f;
    float to = 1.0f;
    // The alpha of the first widget (else panel) of its object; 1 without one. Setting it
    // writes every widget and panel of the object.
    float value() const;
    void set_value(float alpha);
    // The object's TweenAlpha (added when missing) from its current alpha to `alpha`.
    static std::shared_ptr<TweenAlpha> Begin(engine::GameObject& go, float duration, float alpha);

protected:
    void OnUpdate(float factor) override;
};

// Moves its object from `from` to `to`: local position, or world position with `worldSpace`.
class TweenPosition : public UITweener {
public:
    std::string TypeName() const override { return "TweenPosition"; }
    std::shared_ptr<engine::Component> Clone() const override { return engine::CloneOf(*this); }
    void Deserialize(const nlohmann::json& fields, engine::TemplateContext& context) override;
    bool worldSpace = false;
    engine::Vector3 from{};
    engine::Vector3 to{};
    // The object's position in the tween's space (world with worldSpace, else local), read and written.
    engine::Vector3 value() const;
    void set_value(engine::Vector3 position);
    // The object's TweenPosition (added when missing) from its current position, in the space
    // its worldSpace flag names, to `pos`.
    static std::shared_ptr<TweenPosition> Begin(engine::GameObject& go, float duration, engine::Vector3 pos);

protected:
    void OnUpdate(float factor) override;
};

// ---- the other tweeners: each keeps from/to, reads and writes its value, and has a Begin that
// tweens from the current value (uikit/src/Tweeners.cpp) ----

// Scales its object (local scale) from `from` to `to`.
class TweenScale : public UITweener {
public:
    std::string TypeName() const override { return "TweenScale"; }
    std::shared_ptr<engine::Component> Clone() const override { return engine::CloneOf(*this); }
    // The tweener's fields plus "from", "to" ([x, y, z]).
    void Deserialize(const nlohmann::json& fields, engine::TemplateContext& context) override;
    engine::Vector3 from{1.0f, 1.0f, 1.0f};
    engine::Vector3 to{1.0f, 1.0f, 1.0f};
    engine::Vector3 value() const;
    void set_value(engine::Vector3 scale);
    static std::shared_ptr<TweenScale> Begin(engine::GameObject& go, float duration, engine::Vector3 scale);

protected:
    void OnUpdate(float factor) override;
};

// Tints the widgets of its object from `from` to `to` (alpha included).
class TweenColor : public UITweener {
public:
    std::string TypeName() const override { return "TweenColor"; }
    std::shared_ptr<engine::Component> Clone() const override { return engine::CloneOf(*this); }
    // The tweener's fields plus "from", "to" ([r, g, b, a]).
    void Deserialize(const nlohmann::json& fields, engine::TemplateContext& context) override;
    engine::Color from = engine::Color::white();
    engine::Color to = engine::Color::white();
    // The colour of the first widget of its object (white without one); setting it writes every widget.
    engine::Color value() const;
    void set_value(engine::Color colour);
    static std::shared_ptr<TweenColor> Begin(engine::GameObject& go, float duration, engine::Color colour);

protected:
    void OnUpdate(float factor) override;
};

// Fills the sprites of its object (fill amount) from `from` to `to`.
class TweenFill : public UITweener {
public:
    std::string TypeName() const override { return "TweenFill"; }
    std::shared_ptr<engine::Component> Clone() const override { return engine::CloneOf(*this); }
    void Deserialize(const nlohmann::json& fields, engine::TemplateContext& context) override;
    float from = 1.0f;
    float to = 1.0f;
    // The fill amount of the first sprite of its object (1 without one).
    float value() const;
    void set_value(float amount);
    static std::shared_ptr<TweenFill> Begin(engine::GameObject& go, float duration, float amount);

protected:
    void OnUpdate(float factor) override;
};

// Sizes the first widget of its object from `from` to `to` pixels, each step rounded to the
// nearest whole pixel. TweenWidth sets the width, TweenHeight the height.
class TweenWidth : public UITweener {
public:
    std::string TypeName() const override { return "TweenWidth"; }
    std::shared_ptr<engine::Component> Clone() const override { return engine::CloneOf(*this); }
    void Deserialize(const nlohmann::json& fields, engine::TemplateContext& context) override;
    int from = 100;
    int to = 100;
    // The widget's width (0 without a widget).
    int value() const;
    void set_value(int width);
    // The TweenWidth of the widget's object (added when missing) from its width to `width`.
    static std::shared_ptr<TweenWidth> Begin(UIWidget& widget, float duration, int width);

protected:
    void OnUpdate(float factor) override;
};

class TweenHeight : public UITweener {
public:
    std::string TypeName() const override { return "TweenHeight"; }
    std::shared_ptr<engine::Component> Clone() const override { return engine::CloneOf(*this); }
    void Deserialize(const nlohmann::json& fields, engine::TemplateContext& context) override;
    int from = 100;
    int to = 100;
    int value() const;
    void set_value(int height);
    static std::shared_ptr<TweenHeight> Begin(UIWidget& widget, float duration, int height);

protected:
    void OnUpdate(float factor) override;
};

}  // namespace uikit
