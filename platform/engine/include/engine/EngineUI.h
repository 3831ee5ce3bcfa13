#pragma once
// The engine's own UI system, in the part the app uses: canvases holding rectangular elements,
// the current event system, and a raycast of a pointer against every canvas. The app draws its
// UI with the widget toolkit (platform/uikit); this UI exists for packaged tools that bring
// their own screens (the in-game debug console), so the app can keep the two apart.
//
//   Canvas         a component that gathers the elements on its object and below it; its render
//                  mode and sorting order decide what lies on top (higher order first).
//   UIElement      a rectangle of the canvas in screen pixels (origin bottom left) that a
//                  pointer can hit while raycastTarget is set.
//   EventSystem    EventSystem::current() is the one enabled last (nullptr when none is).
//                  RaycastAll tests a pointer position against the elements of every enabled
//                  canvas on an active object of a loaded scene and appends the hits.
//
// Nothing is drawn. Main thread only.

#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "engine/Component.h"
#include "engine/Math.h"
#include "engine/Template.h"

namespace engine::ui {

enum class RenderMode { ScreenSpaceOverlay = 0, ScreenSpaceCamera = 1, WorldSpace = 2 };

class Canvas : public Behaviour {
public:
    Canvas();
    Canvas(const Canvas& other);
    ~Canvas() override;
    std::string TypeName() const override { return "Canvas"; }
    std::shared_ptr<Component> Clone() const override { return CloneOf(*this); }
    // {"renderMode": 0, "sortingOrder": 0}
    void Deserialize(const nlohmann::json& fields, TemplateContext& context) override;

    RenderMode renderMode = RenderMode::ScreenSpaceOverlay;
    // -32768..32767 (values outside are clamped when set).
    int sortingOrder() const { return sortingOrder_; }
    void set_sortingOrder(int order);

    // Enabled canvases on active objects of the loaded scenes, highest sorting order first
    // (ties: the one made later first).
    static std::vector<Canvas*> activeCanvases();

private:
    int sortingOrder_ = 0;
    std::int64_t creation_;
};

class UIElement : public Behaviour {
public:
    UIElement() = default;
    UIElement(const UIElement&) = default;
    std::string TypeName() const override { return "UIElement"; }
    std::shared_ptr<Component> Clone() const override { return CloneOf(*this); }
    // {"rect": [x, y, width, height], "raycastTarget": true}
    void Deserialize(const nlohmann::json& fields, TemplateContext& context) override;

    // Screen pixels, origin bottom left.
    Rect rect{0.0f, 0.0f, 100.0f, 100.0f};
    bool raycastTarget = true;
    // The nearest canvas on its object or above it (nullptr when none).
    Canvas* canvas() const;
};

struct PointerEventData {
    // Screen pixels, origin bottom left.
    Vector2 position{};
    int pointerId = 0;
};

struct RaycastResult {
    GameObject* gameObject = nullptr;
    Canvas* canvas = nullptr;
    int sortingOrder = 0;
    // Order within the canvas: elements later in the hierarchy lie on top (higher depth).
    int depth = 0;
    Vector2 screenPosition{};
};

class EventSystem : public GameBehaviour {
public:
    std::string TypeName() const override { return "EventSystem"; }
    std::shared_ptr<Component> Clone() const override { return CloneOf(*this); }

    static EventSystem* current();
    // Appends every element hit at the pointer's position: enabled, raycastTarget set, on an
    // active object below an active canvas, its rectangle containing the point. Hits come
    // topmost first (canvas order as activeCanvases, then depth from the top). `results` is not
    // cleared first.
    void RaycastAll(const PointerEventData& pointer, std::vector<RaycastResult>& results) const;

protected:
    void OnEnable() override;
    void OnDisable() override;
};

// Registers Canvas, UIElement and EventSystem with the component factory.
void RegisterEngineUIComponents();

}  // namespace engine::ui
