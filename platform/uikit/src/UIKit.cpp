/*
 * Makes the toolkit's components creatable by name and plays input on objects from code. The
 * registration runs once during static initialisation, through the constant below it. The driver
 * methods share one pattern: a path below a root is resolved to an object, which is then handed to
 * UICamera as the target of an event. The target is therefore chosen by path here, not by screen
 * position. Gestures such as a click or a drag are built from several UICamera calls whose order
 * matters.
 */
#include "uikit/UIKit.h"
#include "uikit/SpriteAnimation.h"

#include <stdexcept>

#include "engine/ComponentFactory.h"
#include "engine/Input.h"
#include "uikit/Slider.h"

namespace uikit {

// The constant below calls this before main starts, so the factory's own storage has to be usable
// during static initialisation. A component type added to the toolkit needs a line here before it
// can be created by name.
void RegisterComponents() {
    using engine::ComponentFactory;
    ComponentFactory::Register<UIWidget>("UIWidget");
    ComponentFactory::Register<UIPanel>("UIPanel");
    ComponentFactory::Register<UIRoot>("UIRoot");
    ComponentFactory::Register<UIAtlas>("UIAtlas");
    ComponentFactory::Register<UISprite>("UISprite");
    ComponentFactory::Register<UILabel>("UILabel");
    ComponentFactory::Register<UITexture>("UITexture");
    ComponentFactory::Register<UISpriteAnimation>("UISpriteAnimation");
    ComponentFactory::Register<UICamera>("UICamera");
    ComponentFactory::Register<UIEventListener>("UIEventListener");
    ComponentFactory::Register<UIButton>("UIButton");
    ComponentFactory::Register<UIInput>("UIInput");
    ComponentFactory::Register<UIToggle>("UIToggle");
    ComponentFactory::Register<UIProgressBar>("UIProgressBar");
    ComponentFactory::Register<UITweener>("UITweener");
    ComponentFactory::Register<TweenAlpha>("TweenAlpha");
    ComponentFactory::Register<TweenPosition>("TweenPosition");
    ComponentFactory::Register<UIGrid>("UIGrid");
    ComponentFactory::Register<UITable>("UITable");
    ComponentFactory::Register<UIScrollView>("UIScrollView");
    ComponentFactory::Register<UIDragScrollView>("UIDragScrollView");
    ComponentFactory::Register<UIWrapContent>("UIWrapContent");
    ComponentFactory::Register<SpringPanel>("SpringPanel");
    ComponentFactory::Register<UICenterOnChild>("UICenterOnChild");
    ComponentFactory::Register<SpringPosition>("SpringPosition");
    ComponentFactory::Register<UISlider>("UISlider");
    ComponentFactory::Register<TweenRotation>("TweenRotation");
    ComponentFactory::Register<UIDragObject>("UIDragObject");
    ComponentFactory::Register<TweenScale>("TweenScale");
    ComponentFactory::Register<TweenColor>("TweenColor");
    ComponentFactory::Register<TweenFill>("TweenFill");
    ComponentFactory::Register<TweenWidth>("TweenWidth");
    ComponentFactory::Register<TweenHeight>("TweenHeight");
}

namespace {
// Programs that use the toolkit can load templates carrying it without a registration call.
const bool kRegistered = (RegisterComponents(), true);
}  // namespace

// An empty path means the root itself. A path that finds nothing throws, so the callers can
// dereference the result without a null check.
engine::GameObject& UIDriver::Resolve(engine::GameObject& root, std::string_view path) {
    if (path.empty()) return root;
    engine::GameObject* go = root.FindChild(path);
    if (go == nullptr) throw std::invalid_argument("UIDriver: no object at \"" + std::string(path) + "\" below " + root.name());
    return *go;
}

engine::Vector2 UIDriver::ScreenCentre() {
    return {static_cast<float>(engine::Screen::width()) / 2.0f, static_cast<float>(engine::Screen::height()) / 2.0f};
}

void UIDriver::Press(engine::GameObject& root, std::string_view path) {
    UICamera::Press(&Resolve(root, path), true, ScreenCentre());
}

// The release takes the last touch position from UICamera rather than the screen centre, so it
// does not jump back after the pointer has moved.
void UIDriver::Release(engine::GameObject& root, std::string_view path) {
    UICamera::Press(&Resolve(root, path), false, UICamera::lastTouchPosition());
}

void UIDriver::Click(engine::GameObject& root, std::string_view path) {
    engine::GameObject& go = Resolve(root, path);
    // A press or release handler may destroy the object. The weak reference is tested before go is
    // touched, because calling IsDestroyed through a dangling reference would be undefined; the
    // second test catches an object that is marked destroyed but still in memory.
    std::weak_ptr<engine::Object> ref = go.weak_from_this();
    UICamera::Press(&go, true, ScreenCentre());
    if (ref.expired() || go.IsDestroyed()) return;
    UICamera::Press(&go, false, ScreenCentre());
    if (ref.expired() || go.IsDestroyed()) return;
    UICamera::Click(&go);
}

// The path is resolved afresh for each step, so a click handler that replaces the object is
// followed to the new one. If the path no longer leads anywhere, Resolve throws.
void UIDriver::DoubleClick(engine::GameObject& root, std::string_view path) {
    Click(root, path);
    Click(root, path);
    UICamera::DoubleClick(&Resolve(root, path));
}

void UIDriver::Drag(engine::GameObject& root, std::string_view path, engine::Vector2 from, engine::Vector2 to, int steps,
                    engine::GameObject* dropOn) {
    engine::GameObject& go = Resolve(root, path);
    // At least one step is needed, both to avoid a division by zero and to make sure that a Drag
    // event reaches the end point.
    if (steps < 1) steps = 1;
    UICamera::Press(&go, true, from);
    UICamera::DragStart(&go, from);
    for (int i = 1; i <= steps; ++i) {
        // The fraction runs from 1/steps to 1. From (0,0) to (100,0) in 4 steps the drag visits x
        // = 25, 50, 75 and 100; the start point itself is covered by the press and DragStart.
        const float t = static_cast<float>(i) / static_cast<float>(steps);
        UICamera::Drag(&go, from + (to - from) * t);
    }
    if (dropOn != nullptr) UICamera::DragOver(dropOn, &go);
    // The drag ends before the drop is reported, and the press is released last, at the end point.
    UICamera::DragEnd(&go);
    if (dropOn != nullptr) UICamera::Drop(dropOn, &go);
    UICamera::Press(&go, false, to);
}

void UIDriver::Hover(engine::GameObject& root, std::string_view path, bool isOver) {
    UICamera::Hover(&Resolve(root, path), isOver);
}
void UIDriver::Select(engine::GameObject& root, std::string_view path, bool selected) {
    UICamera::Select(&Resolve(root, path), selected);
}
void UIDriver::Tooltip(engine::GameObject& root, std::string_view path, bool show) {
    UICamera::Tooltip(&Resolve(root, path), show);
}
void UIDriver::Scroll(engine::GameObject& root, std::string_view path, float delta) {
    UICamera::Scroll(&Resolve(root, path), delta);
}
void UIDriver::Key(engine::GameObject& root, std::string_view path, KeyCode key) {
    UICamera::Key(&Resolve(root, path), key);
}

}  // namespace uikit
