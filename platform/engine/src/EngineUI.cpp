/*
 * Keeps process-wide lists of canvases and enabled event systems, and answers which interface
 * elements lie under a pointer. A canvas enters its list when constructed and leaves it when
 * destroyed; an event system enters and leaves with its enable and disable hooks. RaycastAll takes
 * the live canvases in sorted order, gathers each one's elements in hierarchy order and tests them
 * from last to first, so its hits run from front to back. The component types are registered by
 * name during static initialization.
 */
#include "engine/EngineUI.h"

#include <algorithm>
#include <limits>

#include <nlohmann/json.hpp>

#include "engine/ComponentFactory.h"
#include "engine/GameObject.h"
#include "engine/Rendering.h"

namespace engine::ui {
namespace {

// Plain pointers that own nothing: both constructors add the canvas and the destructor removes it.
// Canvases on detached objects are listed too, so users filter with LiveInScene.
std::vector<Canvas*>& AllCanvases() {
    static std::vector<Canvas*> canvases;
    return canvases;
}

// Enabled event systems, in the order they were enabled.
std::vector<EventSystem*>& EnabledSystems() {
    static std::vector<EventSystem*> systems;
    return systems;
}

// An object outside any scene, such as a detached one, fails here even when it is enabled and
// active.
bool LiveInScene(const Behaviour& b) {
    const GameObject* o = b.gameObject();
    return !b.IsDestroyed() && b.enabled() && o != nullptr && o->scene() != nullptr && o->activeInHierarchy();
}

// Elements of `canvas` below `go` in hierarchy order; a nested canvas keeps its own elements.
void CollectElements(const GameObject& go, const Canvas* canvas, std::vector<UIElement*>& out) {
    if (!go.activeInHierarchy()) return;
    // The canvas object itself passes because its own canvas is the one asked for; a different
    // canvas ends the descent for that whole branch.
    if (auto nested = go.GetComponent<Canvas>(); nested && nested.get() != canvas) return;
    for (const auto& c : go.components()) {
        // Disabled elements are collected as well, so an element's index does not shift when
        // another one is switched off.
        if (auto* e = dynamic_cast<UIElement*>(c.get())) out.push_back(e);
    }
    for (const auto& child : go.children()) CollectElements(*child, canvas, out);
}

}  // namespace

Canvas::Canvas() : creation_(Graphics::NextCreationOrder()) { AllCanvases().push_back(this); }

// A copy has to enter the list itself, and it takes a fresh creation number rather than the
// original's, which keeps ties in the sort decidable.
Canvas::Canvas(const Canvas& other)
    : Behaviour(other),
      renderMode(other.renderMode),
      sortingOrder_(other.sortingOrder_),
      creation_(Graphics::NextCreationOrder()) {
    AllCanvases().push_back(this);
}

Canvas::~Canvas() { std::erase(AllCanvases(), this); }

void Canvas::Deserialize(const nlohmann::json& fields, TemplateContext& context) {
    // Starts from the current value, so a mode that Read leaves untouched stays as it was.
    int mode = static_cast<int>(renderMode);
    context.Read(fields, "renderMode", mode);
    if (mode < 0 || mode > 2) context.Fail("renderMode", "a render mode is 0, 1 or 2");
    renderMode = static_cast<RenderMode>(mode);
    int order = sortingOrder_;
    context.Read(fields, "sortingOrder", order);
    set_sortingOrder(order);
}

void Canvas::set_sortingOrder(int order) {
    // Keeps the order within the range of a short: 40000 becomes 32767.
    sortingOrder_ = std::clamp(order, static_cast<int>(std::numeric_limits<short>::min()),
                               static_cast<int>(std::numeric_limits<short>::max()));
}

std::vector<Canvas*> Canvas::activeCanvases() {
    std::vector<Canvas*> out;
    for (Canvas* c : AllCanvases()) {
        if (LiveInScene(*c)) out.push_back(c);
    }
    // Higher sorting order first, then the larger creation number. Orders 0, 5, 0 with creation
    // numbers 1, 2, 3 give the canvases 2, 3, 1.
    std::sort(out.begin(), out.end(), [](const Canvas* a, const Canvas* b) {
        if (a->sortingOrder_ != b->sortingOrder_) return a->sortingOrder_ > b->sortingOrder_;
        return a->creation_ > b->creation_;
    });
    return out;
}

void UIElement::Deserialize(const nlohmann::json& fields, TemplateContext& context) {
    std::vector<float> r;
    context.Read(fields, "rect", r);
    // An empty list counts as no rectangle given and keeps the current one.
    if (!r.empty()) {
        if (r.size() != 4) context.Fail("rect", "a rectangle needs 4 numbers");
        rect = {r[0], r[1], r[2], r[3]};
    }
    context.Read(fields, "raycastTarget", raycastTarget);
}

Canvas* UIElement::canvas() const {
    const GameObject* go = gameObject();
    if (go == nullptr) return nullptr;
    return go->GetComponentInParent<Canvas>().get();
}

// The system enabled last is current; when it is disabled, the one enabled before it takes over
// again.
EventSystem* EventSystem::current() {
    auto& systems = EnabledSystems();
    return systems.empty() ? nullptr : systems.back();
}

void EventSystem::OnEnable() {
    // Erasing first keeps the list free of duplicates and moves the system to the back, making it
    // current.
    std::erase(EnabledSystems(), this);
    EnabledSystems().push_back(this);
}

void EventSystem::OnDisable() { std::erase(EnabledSystems(), this); }

// Hits are appended; entries already in results stay in front of them.
void EventSystem::RaycastAll(const PointerEventData& pointer, std::vector<RaycastResult>& results) const {
    std::vector<UIElement*> elements;
    for (Canvas* canvas : Canvas::activeCanvases()) {
        elements.clear();
        CollectElements(*canvas->gameObject(), canvas, elements);
        // Backwards, so children are tested before their parent and later siblings before earlier
        // ones. The index is signed, as the loop ends by going below zero.
        for (int i = static_cast<int>(elements.size()) - 1; i >= 0; --i) {
            UIElement* e = elements[static_cast<std::size_t>(i)];
            if (!e->enabled() || !e->raycastTarget) continue;
            const Rect& r = e->rect;
            // Edges count as inside, as a finger on the border touches the element.
            const bool inside = pointer.position.x >= r.x && pointer.position.x <= r.xMax() && pointer.position.y >= r.y &&
                                pointer.position.y <= r.yMax();
            if (!inside) continue;
            results.push_back(RaycastResult{e->gameObject(), canvas, canvas->sortingOrder(), i, pointer.position});
        }
    }
}

void RegisterEngineUIComponents() {
    ComponentFactory::Register<Canvas>("Canvas");
    ComponentFactory::Register<UIElement>("UIElement");
    ComponentFactory::Register<EventSystem>("EventSystem");
}

namespace {
// The comma expression runs the registration for its effect and yields true to initialize the
// constant.
const bool kRegistered = (RegisterEngineUIComponents(), true);
}  // namespace

}  // namespace engine::ui
