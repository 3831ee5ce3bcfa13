/*
 * Routes UI input to components and implements the controls and tweens that respond to it or
 * animate over time. Each UICamera entry point passes an event to Dispatch, which calls the
 * enabled receivers on the target object; press, click and drag start or end also raise
 * process-wide notifications first. Touch position, pressed object, selection and the ignore flag
 * sit in one shared CameraStatics, which is reset at engine shutdown. Controls turn events into
 * value changes and run their listeners with a static current() set. Tweens share the UITweener
 * clock: Update computes a factor, Sample hands it to the subclass's OnUpdate, and Finished runs
 * the listeners.
 */
#include "uikit/Controls.h"

#include <algorithm>
#include <cmath>

#include <nlohmann/json.hpp>

#include "engine/ComponentSnapshot.h"
#include "engine/Engine.h"
#include "engine/GameObject.h"
#include "engine/Input.h"
#include "engine/Rendering.h"
#include "engine/Scene.h"
#include "engine/Time.h"
#include "uikit/Slider.h"
#include "uikit/Widgets.h"

namespace uikit {

namespace {

// Process-wide input state behind the static UICamera methods. Objects are held by weak reference,
// so being pressed or selected does not keep one alive.
struct CameraStatics {
    Multicast<> onScreenResize;
    Multicast<engine::GameObject*, bool> onPress;
    Multicast<engine::GameObject*> onDragStart;
    Multicast<engine::GameObject*> onDragEnd;
    Multicast<engine::GameObject*> onClick;
    engine::Vector2 lastTouch{};
    bool ignoreAll = false;
    std::weak_ptr<engine::Object> pressed;
    std::weak_ptr<engine::Object> selected;
    std::weak_ptr<engine::Object> camera;
    bool shutdownHooked = false;
};

CameraStatics& Statics() {
    static CameraStatics s;
    // The flag is set before the listener is added, and ResetStatics leaves it set, so the
    // shutdown listener is registered once however often the state is reset.
    if (!s.shutdownHooked) {
        s.shutdownHooked = true;
        engine::Engine::AddShutdownListener([] { UICamera::ResetStatics(); });
    }
    return s;
}

// Gives null both for an expired reference and for an object that is marked destroyed while some
// other owner still holds it.
engine::GameObject* Live(const std::weak_ptr<engine::Object>& ref) {
    auto o = ref.lock();
    if (!o || o->IsDestroyed()) return nullptr;
    return dynamic_cast<engine::GameObject*>(o.get());
}

// Whether a touch on go raises the process-wide notifications: a touch on nothing does, an
// object does while the dispatch would reach it.
bool Notifies(engine::GameObject* go) {
    return go == nullptr || (engine::Object::IsAlive(go) && go->activeInHierarchy());
}

// Calls f on every enabled receiver of an active object, in component order.
template <class F>
void Dispatch(engine::GameObject* go, F&& f) {
    // These conditions are tested once per event. A handler that sets ignoreAll or deactivates the
    // object does not stop the remaining receivers from getting the same event.
    if (Statics().ignoreAll || !engine::Object::IsAlive(go) || !go->activeInHierarchy()) return;
    // Handlers may add or remove components, so the loop walks a snapshot and not the object's own
    // list.
    const engine::ComponentSnapshot components(go->components());
    for (const auto& c : components) {
        // An earlier handler in this same loop may have destroyed this component.
        if (c->IsDestroyed()) continue;
        auto* receiver = dynamic_cast<IUIEventReceiver*>(c.get());
        if (receiver == nullptr) continue;
        // Only a Behaviour has an enabled state; a receiver that is not one gets the event
        // regardless.
        if (auto* b = dynamic_cast<engine::Behaviour*>(c.get()); b != nullptr && !b->enabled()) continue;
        f(*receiver);
    }
}

// Backing for the current() accessors. Each is non-null only while the matching control or tween
// runs its listeners, and is written through CurrentScope.
UIButton* g_currentButton = nullptr;
UIToggle* g_currentToggle = nullptr;
UIProgressBar* g_currentBar = nullptr;
UITweener* g_currentTweener = nullptr;

// Points a current slot at value for the length of a scope, then restores what was there before.
// Restoring instead of clearing matters when callbacks nest: if toggle A's listener changes toggle
// B, current() is B during B's listeners and A again afterwards.
template <class T>
struct CurrentScope {
    CurrentScope(T*& slot, T* value) : slot_(slot), previous_(slot) { slot_ = value; }
    ~CurrentScope() { slot_ = previous_; }
    CurrentScope(const CurrentScope&) = delete;
    CurrentScope& operator=(const CurrentScope&) = delete;
    T*& slot_;
    T* previous_;
};

// Leaves out untouched when the field yields no numbers, so the member's default survives. The
// indexing relies on Fail not returning for a list of the wrong length.
void ReadVector3(const nlohmann::json& fields, const char* field, engine::Vector3& out, engine::TemplateContext& context) {
    std::vector<float> v;
    context.Read(fields, field, v);
    if (v.empty()) return;
    if (v.size() != 3) context.Fail(field, "expected three numbers");
    out = {v[0], v[1], v[2]};
}

// An absent key leaves the list as it was.
void ReadList(const nlohmann::json& fields, const char* name, EventList& list, engine::TemplateContext& context) {
    if (auto it = fields.find(name); it != fields.end()) list.Deserialize(*it, context);
}

}  // namespace

// ---- UICamera ----

Multicast<>& UICamera::onScreenResize() { return Statics().onScreenResize; }
void UICamera::NotifyScreenResize() { Statics().onScreenResize(); }
engine::Vector2 UICamera::lastTouchPosition() { return Statics().lastTouch; }
void UICamera::set_lastTouchPosition(engine::Vector2 position) { Statics().lastTouch = position; }
engine::Vector3 UICamera::lastWorldPosition() { return ScreenToWorld(Statics().lastTouch); }

// Maps screen pixels to a space with the origin at the screen centre and y from -1 to 1. Both axes
// are divided by half the height, which keeps the aspect ratio: on a 1920x1080 screen the point
// (1920, 1080) becomes about (1.78, 1). A screen with no height gives the zero vector and avoids
// the division.
engine::Vector3 UICamera::ScreenToWorld(engine::Vector2 screen) {
    const float halfW = static_cast<float>(engine::Screen::width()) / 2.0f;
    const float halfH = static_cast<float>(engine::Screen::height()) / 2.0f;
    if (halfH <= 0.0f) return {};
    return {(screen.x - halfW) / halfH, (screen.y - halfH) / halfH, 0.0f};
}

// A camera set explicitly wins while it is alive; otherwise the first camera whose object carries
// a UICamera is used, or null if there is none.
engine::Camera* UICamera::currentCamera() {
    // The static_cast holds because set_currentCamera is the only place that stores a non-empty
    // reference here, and it takes a Camera.
    if (auto set = Statics().camera.lock(); set && !set->IsDestroyed()) return static_cast<engine::Camera*>(set.get());
    for (engine::Camera* c : engine::Camera::allCameras()) {
        if (c->gameObject()->GetComponent<UICamera>()) return c;
    }
    return nullptr;
}

// Passing null drops the override, so currentCamera goes back to searching.
void UICamera::set_currentCamera(engine::Camera* camera) {
    Statics().camera = camera ? camera->weak_from_this() : std::weak_ptr<engine::Object>{};
}

bool UICamera::ignoreAllEvents() { return Statics().ignoreAll; }
void UICamera::set_ignoreAllEvents(bool ignore) { Statics().ignoreAll = ignore; }
engine::GameObject* UICamera::pressedObject() { return Live(Statics().pressed); }
engine::GameObject* UICamera::selectedObject() { return Live(Statics().selected); }

Multicast<engine::GameObject*, bool>& UICamera::onPress() { return Statics().onPress; }
Multicast<engine::GameObject*>& UICamera::onDragStart() { return Statics().onDragStart; }
Multicast<engine::GameObject*>& UICamera::onDragEnd() { return Statics().onDragEnd; }
Multicast<engine::GameObject*>& UICamera::onClick() { return Statics().onClick; }

// Clears the listeners as well as the state, so anything subscribed before a reset has to
// subscribe again.
void UICamera::ResetStatics() {
    auto& s = Statics();
    s.onScreenResize.Clear();
    s.onPress.Clear();
    s.onDragStart.Clear();
    s.onDragEnd.Clear();
    s.onClick.Clear();
    s.lastTouch = {};
    s.ignoreAll = false;
    s.pressed.reset();
    s.camera.reset();
    s.selected.reset();
}

// State is updated before anyone is told, so listeners already see the new touch position and
// pressed object; on release of the held object they see pressedObject() as null.
void UICamera::Press(engine::GameObject* go, bool pressed, engine::Vector2 screen) {
    if (Statics().ignoreAll) return;
    Statics().lastTouch = screen;
    if (pressed) {
        // A press on nothing is recorded as an empty reference, which also forgets the object held
        // before.
        Statics().pressed = go ? go->weak_from_this() : std::weak_ptr<engine::Object>();
    } else if (pressedObject() == go) {
        Statics().pressed.reset();
    }
    if (Notifies(go)) Statics().onPress(go, pressed);
    // Dispatch tests ignoreAll and the object's state again, so a process-wide listener that
    // changes either can keep the event from the components.
    Dispatch(go, [&](IUIEventReceiver& r) { r.OnUIPress(pressed); });
}

void UICamera::Click(engine::GameObject* go) {
    if (Statics().ignoreAll) return;
    if (Notifies(go)) Statics().onClick(go);
    Dispatch(go, [](IUIEventReceiver& r) { r.OnUIClick(); });
}
// Double click, hover, tooltip, scroll, drag over and out, drop and key have no process-wide
// notification. They need no ignoreAll test of their own because Dispatch makes it.
void UICamera::DoubleClick(engine::GameObject* go) {
    Dispatch(go, [](IUIEventReceiver& r) { r.OnUIDoubleClick(); });
}
void UICamera::Hover(engine::GameObject* go, bool isOver) {
    Dispatch(go, [&](IUIEventReceiver& r) { r.OnUIHover(isOver); });
}

// Moves the selection, telling the old object before the new one. Selecting null just deselects
// the current object. Selecting the object already selected sends OnUISelect(true) again, so
// receivers must tolerate repeats.
void UICamera::Select(engine::GameObject* go, bool selected) {
    if (Statics().ignoreAll) return;
    if (selected) {
        engine::GameObject* previous = selectedObject();
        if (previous != nullptr && previous != go) {
            // Cleared before the dispatch so that the old object's handlers no longer find
            // themselves selected; UIInput::set_zephSelected(false) called from one of them then
            // does not deselect a second time.
            Statics().selected.reset();
            Dispatch(previous, [](IUIEventReceiver& r) { r.OnUISelect(false); });
        }
        Statics().selected = go ? go->weak_from_this() : std::weak_ptr<engine::Object>();
    } else if (selectedObject() == go) {
        Statics().selected.reset();
    }
    Dispatch(go, [&](IUIEventReceiver& r) { r.OnUISelect(selected); });
}

void UICamera::Tooltip(engine::GameObject* go, bool show) {
    Dispatch(go, [&](IUIEventReceiver& r) { r.OnUITooltip(show); });
}
void UICamera::Scroll(engine::GameObject* go, float delta) {
    Dispatch(go, [&](IUIEventReceiver& r) { r.OnUIScroll(delta); });
}

void UICamera::DragStart(engine::GameObject* go, engine::Vector2 screen) {
    if (Statics().ignoreAll) return;
    // Sets the point from which the first Drag measures its delta.
    Statics().lastTouch = screen;
    if (Notifies(go)) Statics().onDragStart(go);
    Dispatch(go, [](IUIEventReceiver& r) { r.OnUIDragStart(); });
}

// Handlers receive the movement since the last recorded touch: from (100, 50) to (110, 50) is a
// delta of (10, 0). While ignoreAll is set the position is not recorded, so the first drag after
// it is lifted covers the movement made meanwhile, unless something else updated the position.
void UICamera::Drag(engine::GameObject* go, engine::Vector2 screen) {
    if (Statics().ignoreAll) return;
    const engine::Vector2 delta = screen - Statics().lastTouch;
    // Stored before the dispatch because UIEventListener::OnUIDrag reads the position back from
    // here instead of using the delta.
    Statics().lastTouch = screen;
    Dispatch(go, [&](IUIEventReceiver& r) { r.OnUIDrag(delta); });
}

void UICamera::DragOver(engine::GameObject* go, engine::GameObject* dragged) {
    Dispatch(go, [&](IUIEventReceiver& r) { r.OnUIDragOver(dragged); });
}
void UICamera::DragOut(engine::GameObject* go, engine::GameObject* dragged) {
    Dispatch(go, [&](IUIEventReceiver& r) { r.OnUIDragOut(dragged); });
}
void UICamera::DragEnd(engine::GameObject* go) {
    if (Statics().ignoreAll) return;
    if (Notifies(go)) Statics().onDragEnd(go);
    Dispatch(go, [](IUIEventReceiver& r) { r.OnUIDragEnd(); });
}
void UICamera::Drop(engine::GameObject* go, engine::GameObject* dropped) {
    Dispatch(go, [&](IUIEventReceiver& r) { r.OnUIDrop(dropped); });
}
void UICamera::Key(engine::GameObject* go, KeyCode key) {
    Dispatch(go, [&](IUIEventReceiver& r) { r.OnUIKey(key); });
}

// ---- UIEventListener ----

std::shared_ptr<UIEventListener> UIEventListener::Get(engine::GameObject& go) {
    if (auto l = go.GetComponent<UIEventListener>()) return l;
    return go.AddComponent<UIEventListener>();
}

// These overrides forward the event with the owning object added as the first argument, so one
// callback can serve several objects.
void UIEventListener::OnUIClick() { onClick(gameObject()); }
void UIEventListener::OnUIDoubleClick() { onDoubleClick(gameObject()); }
void UIEventListener::OnUIHover(bool isOver) { onHover(gameObject(), isOver); }
void UIEventListener::OnUIPress(bool isPressed) { onPress(gameObject(), isPressed); }
void UIEventListener::OnUISelect(bool selected) { onSelect(gameObject(), selected); }
void UIEventListener::OnUITooltip(bool show) { onTooltip(gameObject(), show); }
void UIEventListener::OnUIScroll(float delta) { onScroll(gameObject(), delta); }
// Subscribers get the start point in ScreenToWorld units, while onDrag below passes screen pixels;
// the two are not directly comparable.
void UIEventListener::OnUIDragStart() {
    const engine::Vector3 world = UICamera::lastWorldPosition();
    onDragStart(gameObject(), engine::Vector2{world.x, world.y});
}
void UIEventListener::OnUIDrag(engine::Vector2 /*delta*/) { onDrag(gameObject(), UICamera::lastTouchPosition()); }
void UIEventListener::OnUIDragOver(engine::GameObject* /*dragged*/) { onDragOver(gameObject()); }
void UIEventListener::OnUIDragOut(engine::GameObject* /*dragged*/) { onDragOut(gameObject()); }
void UIEventListener::OnUIDragEnd() { onDragEnd(gameObject()); }
void UIEventListener::OnUIDrop(engine::GameObject* dropped) { onDrop(gameObject(), dropped); }
void UIEventListener::OnUIKey(KeyCode key) { onKey(gameObject(), key); }

// ---- UIButton ----

void UIButton::Deserialize(const nlohmann::json& fields, engine::TemplateContext& context) {
    context.Read(fields, "isEnabled", isEnabled);
    ReadList(fields, "onClick", onClick, context);
}

UIButton* UIButton::current() { return g_currentButton; }

void UIButton::OnUIClick() {
    if (!isEnabled) return;
    // Listeners can call UIButton::current() to learn which button was clicked.
    CurrentScope<UIButton> scope(g_currentButton, this);
    onClick.Execute();
}

// ---- UIInput ----

void UIInput::Deserialize(const nlohmann::json& fields, engine::TemplateContext& context) {
    // Written straight to the field, so loading neither applies characterLimit nor runs onChange.
    context.Read(fields, "value", value_);
    context.Read(fields, "characterLimit", characterLimit);
    if (auto it = fields.find("label"); it != fields.end() && !it->is_null()) set_label(context.ResolveComponent<UILabel>(*it));
    if (auto it = fields.find("bgSprite"); it != fields.end() && !it->is_null()) {
        set_bgSprite(context.ResolveComponent<UISprite>(*it));
    }
    context.Read(fields, "selectSprName", selectSprName);
    context.Read(fields, "unselectSprName", unselectSprName);
    ReadList(fields, "onSubmit", onSubmit, context);
    ReadList(fields, "onChange", onChange, context);
}

// Points the listeners and references at their counterparts in the given map. Going through the
// setters renews the weak references together with the raw pointers, and references whose object
// is already gone are skipped.
void UIInput::RemapReferences(const engine::InstanceMap& map) {
    onSubmit.Remap(map);
    onChange.Remap(map);
    if (label() != nullptr) set_label(map.Map(label_));
    if (bgSprite() != nullptr) set_bgSprite(map.Map(bgSprite_));
}

// label_ supplies the type and labelRef_ tells whether it may still be used. Read the label
// through here, as the raw pointer alone does not show that its object was destroyed. bgSprite
// works the same way.
UILabel* UIInput::label() const {
    auto alive = labelRef_.lock();
    return alive && !alive->IsDestroyed() ? label_ : nullptr;
}

void UIInput::set_label(UILabel* label) {
    label_ = label;
    labelRef_ = label ? label->weak_from_this() : std::weak_ptr<engine::Object>();
}

UISprite* UIInput::bgSprite() const {
    auto alive = bgRef_.lock();
    return alive && !alive->IsDestroyed() ? bgSprite_ : nullptr;
}

void UIInput::set_bgSprite(UISprite* sprite) {
    bgSprite_ = sprite;
    bgRef_ = sprite ? sprite->weak_from_this() : std::weak_ptr<engine::Object>();
}

// Taken from UICamera's selection, unlike selected_, which records whether this input has applied
// its focused look. The two can differ, since a plain UICamera::Select does not set
// zephTempSelect.
bool UIInput::zephSelected() const { return gameObject() != nullptr && UICamera::selectedObject() == gameObject(); }

void UIInput::set_zephSelected(bool on) {
    if (gameObject() == nullptr) return;
    if (on) {
        // Must be set before Select, which calls OnUISelect synchronously; without the flag that
        // handler ignores the selection.
        zephTempSelect = true;
        UICamera::Select(gameObject(), true);
        return;
    }
    zephTempSelect = false;
    // Asks UICamera to deselect only when this object holds the selection, so no stray
    // OnUISelect(false) is sent.
    if (zephSelected()) UICamera::Select(gameObject(), false);
}

void UIInput::FocusInputField() {
    OnUIClick();
    set_zephSelected(true);
}

void UIInput::RemoveFocus() { set_zephSelected(false); }

void UIInput::OnUISelect(bool selected) {
    if (selected) {
        // Skipping a repeated selection protects labelEncoding_: a second pass would save the
        // false written by the first one, and the label's own setting would be lost on deselect.
        if (!zephTempSelect || selected_) return;
        if (UILabel* l = label()) {
            // Encoding is turned off while the input has focus; the label's previous setting is
            // kept for the deselect branch to restore.
            labelEncoding_ = l->supportEncoding;
            l->supportEncoding = false;
            l->MarkAsChanged();
        }
        OnSelectEvent();
        zephTempSelect = false;
        return;
    }
    if (!selected_) return;
    if (UILabel* l = label(); l != nullptr && l->supportEncoding != labelEncoding_) {
        l->supportEncoding = labelEncoding_;
        l->MarkAsChanged();
    }
    OnDeselectEvent();
}

void UIInput::OnSelectEvent() {
    selected_ = true;
    // An empty sprite name means the background keeps its sprite; OnDeselectEvent follows the same
    // rule.
    if (UISprite* bg = bgSprite(); bg != nullptr && !selectSprName.empty()) bg->set_spriteName(selectSprName);
    onCaretOn();
}

void UIInput::OnDeselectEvent() {
    selected_ = false;
    if (UISprite* bg = bgSprite(); bg != nullptr && !unselectSprName.empty()) bg->set_spriteName(unselectSprName);
    onCaretCleanup();
}

// Trims to characterLimit, where zero or less means no limit, and runs onChange only for a real
// change. The comparison comes after the trim: with a limit of 3 and the value "abc", setting
// "abcd" is trimmed to "abc" and raises nothing.
void UIInput::set_value(std::string text) {
    if (characterLimit > 0 && static_cast<int>(text.size()) > characterLimit) text.resize(static_cast<size_t>(characterLimit));
    if (text == value_) return;
    value_ = std::move(text);
    onChange.Execute();
}

void UIInput::Submit() { onSubmit.Execute(); }

void UIInput::OnUIKey(KeyCode key) {
    if (key == KeyCode::Return) {
        Submit();
    } else if (key == KeyCode::Backspace && !value_.empty()) {
        set_value(value_.substr(0, value_.size() - 1));
    }
}

// ---- UIToggle ----

void UIToggle::Deserialize(const nlohmann::json& fields, engine::TemplateContext& context) {
    context.Read(fields, "value", value_);
    context.Read(fields, "group", group);
    ReadList(fields, "onChange", onChange, context);
}

UIToggle* UIToggle::current() { return g_currentToggle; }

// Turning a toggle on in a group above zero turns the others in that group off first, so their
// onChange listeners run before this one's and still see this toggle as off. The nested calls pass
// false and skip the group loop, so they go no deeper. Turning a toggle off touches no other, so a
// whole group can be off.
void UIToggle::set_value(bool on) {
    if (on == value_) return;
    if (on && group > 0) {
        for (UIToggle* other : engine::FindObjectsOfType<UIToggle>()) {
            if (other != this && other->group == group) other->set_value(false);
        }
    }
    value_ = on;
    CurrentScope<UIToggle> scope(g_currentToggle, this);
    onChange.Execute();
}

// ---- UIProgressBar ----

void UIProgressBar::Deserialize(const nlohmann::json& fields, engine::TemplateContext& context) {
    context.Read(fields, "value", value_);
    // Loading clamps the value but does not snap it to numberOfSteps or run onChange.
    value_ = std::clamp(value_, 0.0f, 1.0f);
    context.Read(fields, "numberOfSteps", numberOfSteps);
    context.Read(fields, "dragRange", dragRange);
    ReadList(fields, "onChange", onChange, context);
}

UIProgressBar* UIProgressBar::current() { return g_currentBar; }

void UIProgressBar::set_value(float v) {
    // Clamping would let a NaN through, so non-finite input is dropped here and the old value
    // stays.
    if (!std::isfinite(v)) return;
    v = std::clamp(v, 0.0f, 1.0f);
    // numberOfSteps counts positions including both ends, so 5 steps give 0, 0.25, 0.5, 0.75 and
    // 1: an input of 0.3 becomes round(1.2) / 4 = 0.25. A count of 1 or less leaves the bar
    // continuous.
    if (numberOfSteps > 1) {
        const float steps = static_cast<float>(numberOfSteps - 1);
        v = std::round(v * steps) / steps;
    }
    // Compared after snapping, so movement within one step does not run onChange.
    if (v == value_) return;
    value_ = v;
    CurrentScope<UIProgressBar> scope(g_currentBar, this);
    onChange.Execute();
}

// A press starts a fresh gesture, and the release reports onDragFinished only if a drag came in
// between; a simple tap does not report it.
void UIProgressBar::OnUIPress(bool isPressed) {
    if (isPressed) {
        dragged_ = false;
        return;
    }
    if (dragged_) {
        dragged_ = false;
        onDragFinished();
    }
}

void UIProgressBar::OnUIDrag(engine::Vector2 delta) {
    dragged_ = true;
    // dragRange is the horizontal distance, in the units of delta, that covers the whole bar: with
    // 200, a move of 50 adds 0.25. At zero or below the value stays put, but the gesture still
    // counts as a drag.
    if (dragRange > 0.0f) set_value(value_ + delta.x / dragRange);
}

// ---- UITweener ----

void UITweener::Deserialize(const nlohmann::json& fields, engine::TemplateContext& context) {
    context.Read(fields, "duration", duration);
    context.Read(fields, "delay", delay);
    context.Read(fields, "ignoreTimeScale", ignoreTimeScale);
    // Seeded with the present style so that a missing key keeps it. The range check comes before
    // the cast, so that a number outside the enum is reported.
    int st = static_cast<int>(style);
    context.Read(fields, "style", st);
    if (st < 0 || st > 2) context.Fail("style", "the style is 0 (once), 1 (loop) or 2 (ping-pong)");
    style = static_cast<Style>(st);
    ReadList(fields, "onFinished", onFinished, context);
}

UITweener* UITweener::current() { return g_currentTweener; }

// Applies the starting value at once, without waiting for the next Update, and does not change
// whether the tween is playing.
void UITweener::ResetToBeginning() {
    elapsed_ = 0.0f;
    Sample(0.0f, false);
}

// Leaves elapsed_ alone, so playback continues from where it stood. To replay a finished tween,
// call ResetToBeginning first.
void UITweener::PlayForward() {
    playing_ = true;
    set_enabled(true);
}

// Ahead of its callers, so that it is built into them: a running tween's frame makes one call
// (its OnUpdate).
void UITweener::Sample(float factor, bool finished) {
    factor_ = factor;
    OnUpdate(factor);
    // Comes after OnUpdate, so onFinished listeners already see the final value applied.
    if (finished) Finished();
}

// Jumps to the end whatever the style, applies the factor 1 and runs the finish listeners inside
// this call.
void UITweener::Finish() {
    elapsed_ = delay + duration;
    Sample(1.0f, true);
}

// Advances the clock and turns it into a factor from 0 to 1. Nothing is applied until the delay
// has passed.
void UITweener::Update() {
    if (!playing_) return;
    elapsed_ += ignoreTimeScale ? engine::Time::unscaledDeltaTime() : engine::Time::deltaTime();
    if (elapsed_ < delay) return;
    float f = 1.0f;
    bool finished = false;
    // With a duration of 2 and 3 seconds past the delay, Loop gives fmod(3, 2) / 2 = 0.5. PingPong
    // wraps at 4, giving t = 1.5, which folds back to 0.5 on the return leg. Neither style reaches
    // the finished state here.
    if (style != Style::Once && duration > 0.0f) {
        const float t = std::fmod(elapsed_ - delay, style == Style::PingPong ? 2.0f * duration : duration) / duration;
        f = t > 1.0f ? 2.0f - t : t;
    } else {
        // Once stops at 1 and finishes. A duration of zero or less lands here for every style,
        // keeps f at 1 and so finishes on the first frame past the delay, with no division by
        // zero.
        if (duration > 0.0f) f = std::clamp((elapsed_ - delay) / duration, 0.0f, 1.0f);
        finished = f >= 1.0f;
    }
    Sample(f, finished);
}

void UITweener::Finished() {
    // Playback is stopped before the listeners run, so a listener that restarts this same tween is
    // not undone afterwards.
    playing_ = false;
    set_enabled(false);
    CurrentScope<UITweener> scope(g_currentTweener, this);
    onFinished.Execute();
}

void TweenAlpha::Deserialize(const nlohmann::json& fields, engine::TemplateContext& context) {
    UITweener::Deserialize(fields, context);
    context.Read(fields, "from", from);
    context.Read(fields, "to", to);
}

// Shared end of the Begin functions, which must set from and to first, because a duration of zero
// or less finishes at once and applies the end value. In that case onFinished has already run when
// Begin returns, so callbacks added afterwards miss it. The style becomes Once, but delay and
// existing listeners are kept.
void UITweener::BeginTween(float newDuration) {
    duration = newDuration;
    style = Style::Once;
    elapsed_ = 0.0f;
    factor_ = 0.0f;
    playing_ = true;
    set_enabled(true);
    if (newDuration <= 0.0f) Finish();
}

// Reads the first widget, then the first panel, and falls back to fully opaque. Writing is
// broader: set_value and OnUpdate change every widget and panel on the object.
float TweenAlpha::value() const {
    if (gameObject() == nullptr) return 1.0f;
    if (auto w = gameObject()->GetComponent<UIWidget>()) return w->alpha();
    if (auto p = gameObject()->GetComponent<UIPanel>()) return p->alpha();
    return 1.0f;
}

void TweenAlpha::set_value(float a) {
    if (gameObject() == nullptr) return;
    for (const auto& w : gameObject()->GetComponents<UIWidget>()) w->set_alpha(a);
    for (const auto& p : gameObject()->GetComponents<UIPanel>()) p->set_alpha(a);
}

std::shared_ptr<TweenAlpha> TweenAlpha::Begin(engine::GameObject& go, float duration, float alpha) {
    auto t = GetOrAdd<TweenAlpha>(go);
    // Starting from the present alpha avoids a jump when a fade is interrupted: at 0.4 on the way
    // to 0, a new Begin towards 1 runs from 0.4 to 1.
    t->from = t->value();
    t->to = alpha;
    t->BeginTween(duration);
    return t;
}

void TweenAlpha::OnUpdate(float factor) {
    if (gameObject() == nullptr) return;
    const float a = from + (to - from) * factor;
    for (const auto& w : gameObject()->GetComponents<UIWidget>()) w->set_alpha(a);
    for (const auto& p : gameObject()->GetComponents<UIPanel>()) p->set_alpha(a);
}

void TweenPosition::Deserialize(const nlohmann::json& fields, engine::TemplateContext& context) {
    UITweener::Deserialize(fields, context);
    ReadVector3(fields, "from", from, context);
    ReadVector3(fields, "to", to, context);
    context.Read(fields, "worldSpace", worldSpace);
}

// worldSpace decides here, in set_value and in OnUpdate which position is meant, so from and to
// must be given in that same space.
engine::Vector3 TweenPosition::value() const {
    if (gameObject() == nullptr) return {};
    return worldSpace ? gameObject()->position() : gameObject()->localPosition;
}

void TweenPosition::set_value(engine::Vector3 p) {
    if (gameObject() == nullptr) return;
    if (worldSpace) {
        gameObject()->SetPosition(p);
    } else {
        gameObject()->localPosition = p;
    }
}

std::shared_ptr<TweenPosition> TweenPosition::Begin(engine::GameObject& go, float duration, engine::Vector3 pos) {
    auto t = GetOrAdd<TweenPosition>(go);
    // Begin does not set worldSpace, so both this start value and pos are taken in whatever space
    // the component is configured for.
    t->from = t->value();
    t->to = pos;
    t->BeginTween(duration);
    return t;
}

void TweenPosition::OnUpdate(float factor) {
    if (gameObject() == nullptr) return;
    const engine::Vector3 p{from.x + (to.x - from.x) * factor, from.y + (to.y - from.y) * factor,
                            from.z + (to.z - from.z) * factor};
    if (worldSpace) {
        gameObject()->SetPosition(p);
    } else {
        gameObject()->localPosition = p;
    }
}

// Declared in uikit/Slider.h.
void TweenRotation::Deserialize(const nlohmann::json& fields, engine::TemplateContext& context) {
    UITweener::Deserialize(fields, context);
    ReadVector3(fields, "from", from, context);
    ReadVector3(fields, "to", to, context);
    context.Read(fields, "quaternionLerp", quaternionLerp);
}

void TweenRotation::OnUpdate(float factor) {
    if (gameObject() == nullptr) return;
    // The two modes differ for large turns. From 0 to 360 degrees, interpolating the angles passes
    // through 180 and makes a full turn, whereas as quaternions both ends are the same
    // orientation.
    if (quaternionLerp) {
        gameObject()->SetLocalRotation(
            engine::Quaternion::Slerp(engine::Quaternion::Euler(from), engine::Quaternion::Euler(to), factor));
        return;
    }
    gameObject()->localEulerAngles = engine::Vector3::Lerp(from, to, factor);
}

engine::Quaternion TweenRotation::value() const {
    return gameObject() != nullptr ? gameObject()->localRotation() : engine::Quaternion::identity();
}

void TweenRotation::set_value(engine::Quaternion rotation) {
    if (gameObject() != nullptr) gameObject()->SetLocalRotation(rotation);
}

std::shared_ptr<TweenRotation> TweenRotation::Begin(engine::GameObject& go, float duration, engine::Quaternion rot) {
    auto t = GetOrAdd<TweenRotation>(go);
    t->from = t->value().eulerAngles();
    t->to = rot.eulerAngles();
    // The ends are stored as Euler angles, and one orientation can be written with different
    // angles. Interpolating them as quaternions avoids a detour caused by that choice of angles.
    t->quaternionLerp = true;
    t->BeginTween(duration);
    return t;
}

// ---- TweenScale, TweenColor, TweenFill, TweenWidth, TweenHeight ----

namespace {

engine::Color ReadColour(const nlohmann::json& fields, const char* field, engine::Color value,
                         engine::TemplateContext& context) {
    std::vector<float> v;
    context.Read(fields, field, v);
    // An absent or empty field returns the value passed in, which is how callers keep their
    // default.
    if (v.empty()) return value;
    if (v.size() != 4) context.Fail(field, "expected [r, g, b, a]");
    return {v[0], v[1], v[2], v[3]};
}

// Rounds to the nearest integer, halves away from zero, instead of truncating: from 10 to 13 at
// 0.5 is 11.5, which gives 12.
int Lerp(int from, int to, float factor) {
    return static_cast<int>(std::lround(static_cast<float>(from) + static_cast<float>(to - from) * factor));
}

}  // namespace

void TweenScale::Deserialize(const nlohmann::json& fields, engine::TemplateContext& context) {
    UITweener::Deserialize(fields, context);
    ReadVector3(fields, "from", from, context);
    ReadVector3(fields, "to", to, context);
}
// Without an object the neutral scale of one is reported; the other tweens likewise fall back to a
// fixed value.
engine::Vector3 TweenScale::value() const { return gameObject() != nullptr ? gameObject()->localScale : engine::Vector3::one(); }
void TweenScale::set_value(engine::Vector3 scale) {
    if (gameObject() != nullptr) gameObject()->localScale = scale;
}
std::shared_ptr<TweenScale> TweenScale::Begin(engine::GameObject& go, float duration, engine::Vector3 scale) {
    auto t = GetOrAdd<TweenScale>(go);
    t->from = t->value();
    t->to = scale;
    t->BeginTween(duration);
    return t;
}
void TweenScale::OnUpdate(float factor) { set_value(engine::Vector3::Lerp(from, to, factor)); }

void TweenColor::Deserialize(const nlohmann::json& fields, engine::TemplateContext& context) {
    UITweener::Deserialize(fields, context);
    from = ReadColour(fields, "from", from, context);
    to = ReadColour(fields, "to", to, context);
}
engine::Color TweenColor::value() const {
    if (gameObject() == nullptr) return engine::Color::white();
    auto w = gameObject()->GetComponent<UIWidget>();
    return w ? w->color() : engine::Color::white();
}
// Sets the colour on every widget of the object, while value() reads only the first.
void TweenColor::set_value(engine::Color c) {
    if (gameObject() == nullptr) return;
    for (const auto& w : gameObject()->GetComponents<UIWidget>()) w->set_color(c);
}
std::shared_ptr<TweenColor> TweenColor::Begin(engine::GameObject& go, float duration, engine::Color colour) {
    auto t = GetOrAdd<TweenColor>(go);
    t->from = t->value();
    t->to = colour;
    t->BeginTween(duration);
    return t;
}
void TweenColor::OnUpdate(float f) {
    set_value({from.r + (to.r - from.r) * f, from.g + (to.g - from.g) * f, from.b + (to.b - from.b) * f,
               from.a + (to.a - from.a) * f});
}

void TweenFill::Deserialize(const nlohmann::json& fields, engine::TemplateContext& context) {
    UITweener::Deserialize(fields, context);
    context.Read(fields, "from", from);
    context.Read(fields, "to", to);
}
// Works on sprites only; an object without a UISprite reads as completely filled, and writing to
// it does nothing.
float TweenFill::value() const {
    if (gameObject() == nullptr) return 1.0f;
    auto s = gameObject()->GetComponent<UISprite>();
    return s ? s->fillAmount() : 1.0f;
}
void TweenFill::set_value(float amount) {
    if (gameObject() == nullptr) return;
    for (const auto& s : gameObject()->GetComponents<UISprite>()) s->set_fillAmount(amount);
}
std::shared_ptr<TweenFill> TweenFill::Begin(engine::GameObject& go, float duration, float amount) {
    auto t = GetOrAdd<TweenFill>(go);
    t->from = t->value();
    t->to = amount;
    t->BeginTween(duration);
    return t;
}
void TweenFill::OnUpdate(float factor) { set_value(from + (to - from) * factor); }

void TweenWidth::Deserialize(const nlohmann::json& fields, engine::TemplateContext& context) {
    UITweener::Deserialize(fields, context);
    context.Read(fields, "from", from);
    context.Read(fields, "to", to);
}
int TweenWidth::value() const {
    if (gameObject() == nullptr) return 0;
    auto w = gameObject()->GetComponent<UIWidget>();
    return w ? w->width() : 0;
}
// Resizes just the first widget found on the object, unlike the colour and alpha tweens, which
// write to all of them. TweenHeight does the same.
void TweenWidth::set_value(int width) {
    if (gameObject() == nullptr) return;
    if (auto w = gameObject()->GetComponent<UIWidget>()) w->set_width(width);
}
// The widget must already be attached to an object, since its gameObject() is dereferenced to find
// or add the tween.
std::shared_ptr<TweenWidth> TweenWidth::Begin(UIWidget& widget, float duration, int width) {
    auto t = GetOrAdd<TweenWidth>(*widget.gameObject());
    t->from = widget.width();
    t->to = width;
    t->BeginTween(duration);
    return t;
}
void TweenWidth::OnUpdate(float factor) { set_value(Lerp(from, to, factor)); }

void TweenHeight::Deserialize(const nlohmann::json& fields, engine::TemplateContext& context) {
    UITweener::Deserialize(fields, context);
    context.Read(fields, "from", from);
    context.Read(fields, "to", to);
}
int TweenHeight::value() const {
    if (gameObject() == nullptr) return 0;
    auto w = gameObject()->GetComponent<UIWidget>();
    return w ? w->height() : 0;
}
void TweenHeight::set_value(int height) {
    if (gameObject() == nullptr) return;
    if (auto w = gameObject()->GetComponent<UIWidget>()) w->set_height(height);
}
// Same precondition as TweenWidth::Begin: the widget needs an owning object. The two are separate
// components, so width and height can animate at the same time.
std::shared_ptr<TweenHeight> TweenHeight::Begin(UIWidget& widget, float duration, int height) {
    auto t = GetOrAdd<TweenHeight>(*widget.gameObject());
    t->from = widget.height();
    t->to = height;
    t->BeginTween(duration);
    return t;
}
void TweenHeight::OnUpdate(float factor) { set_value(Lerp(from, to, factor)); }

}  // namespace uikit
