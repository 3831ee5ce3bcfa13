#pragma once
// The widget toolkit as a whole: registration of its component types with the engine's
// component factory (so templates can carry them) and UIDriver, which presses, drags and clicks
// objects by child path the way a touch would.

#include <string>
#include <string_view>

#include "engine/GameObject.h"
#include "engine/Math.h"
#include "uikit/Controls.h"
#include "uikit/DragObject.h"
#include "uikit/Layout.h"
#include "uikit/SpriteAnimation.h"
#include "uikit/Widgets.h"

namespace uikit {

// Registers every toolkit component type under its TypeName(); repeating it does nothing new.
void RegisterComponents();

// Touch and key input by child path from a root ("" is the root itself). A path that names
// nothing throws std::invalid_argument naming it. Screen positions default to the centre.
class UIDriver {
public:
    UIDriver() = delete;
    static engine::GameObject& Resolve(engine::GameObject& root, std::string_view path);

    static void Press(engine::GameObject& root, std::string_view path);
    static void Release(engine::GameObject& root, std::string_view path);
    // Press, release, click.
    static void Click(engine::GameObject& root, std::string_view path);
    // Two clicks, then the double click.
    static void DoubleClick(engine::GameObject& root, std::string_view path);
    // Press at `from`, drag start, drag moves in `steps` equal steps to `to`, drag end, release.
    // When `dropOn` is given, the drag passes over it and the dragged object is dropped there.
    static void Drag(engine::GameObject& root, std::string_view path, engine::Vector2 from, engine::Vector2 to,
                     int steps = 1, engine::GameObject* dropOn = nullptr);
    static void Hover(engine::GameObject& root, std::string_view path, bool isOver);
    static void Select(engine::GameObject& root, std::string_view path, bool selected);
    static void Tooltip(engine::GameObject& root, std::string_view path, bool show);
    static void Scroll(engine::GameObject& root, std::string_view path, float delta);
    static void Key(engine::GameObject& root, std::string_view path, KeyCode key);
    static engine::Vector2 ScreenCentre();
};

}  // namespace uikit
