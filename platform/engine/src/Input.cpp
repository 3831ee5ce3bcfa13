/*
 * Holds one shared input and screen state that the Inject and Set calls write and the query calls
 * read. Key-up, button-down and button-up events collect in a pending set until BeginInputFrame
 * makes them current, so a query sees each of them for one frame. Axes, held buttons, pointer
 * position and touches skip that step and change at once. No call takes a lock, so callers must
 * keep to one thread at a time.
 */
#include "engine/Input.h"

#include <map>
#include <set>
#include <stdexcept>

#include "EngineInternal.h"

namespace engine {
namespace {

constexpr int kButtons = 8;

struct InputEvents {
    // The transparent comparator lets a string_view query search without building a std::string.
    std::set<std::string, std::less<>> keysUp;
    bool buttonDown[kButtons] = {};
    bool buttonUp[kButtons] = {};
};

struct InputState {
    InputEvents pending;  // injected, seen from the next frame
    InputEvents current;  // the frame's events
    std::map<std::string, float, std::less<>> axes;
    // Changes at injection, ahead of the edge flags: a press and release injected before the same
    // frame leave this false, while buttonDown and buttonUp both read true in that frame.
    bool held[kButtons] = {};
    Vector3 mouse{};
    int refreshRate = 60;
    std::vector<Touch> touches;
    int width = 1920;
    int height = 1080;
};

InputState& In() {
    static InputState state;
    return state;
}

bool ValidButton(int button) { return button >= 0 && button < kButtons; }

}  // namespace

namespace detail {

void ResetInput(int width, int height) {
    InputState& s = In();
    s = InputState{};
    // Each side falls back by itself: ResetInput(0, 720) gives 1920 by 720.
    s.width = width > 0 ? width : 1920;
    s.height = height > 0 ? height : 1080;
}

void BeginInputFrame() {
    InputState& s = In();
    s.current = std::move(s.pending);
    // Moving copies the bool arrays and leaves the set unspecified, so without this reset old
    // button events would repeat every frame.
    s.pending = InputEvents{};
}

}  // namespace detail

bool Input::GetKeyUp(std::string_view name) { return In().current.keysUp.contains(name); }

float Input::GetAxis(std::string_view name) {
    const auto& axes = In().axes;
    auto it = axes.find(name);
    return it == axes.end() ? 0.0f : it->second;
}

// The range check runs first and guards the array index; a bad button reads as false here, but
// throws when injected.
bool Input::GetMouseButtonDown(int button) { return ValidButton(button) && In().current.buttonDown[button]; }
bool Input::GetMouseButton(int button) { return ValidButton(button) && In().held[button]; }
bool Input::GetMouseButtonUp(int button) { return ValidButton(button) && In().current.buttonUp[button]; }
Vector3 Input::mousePosition() { return In().mouse; }

void Input::InjectKeyUp(std::string name) { In().pending.keysUp.insert(std::move(name)); }
void Input::SetAxis(std::string name, float value) { In().axes[std::move(name)] = value; }

void Input::InjectMouseButtonDown(int button, Vector3 position) {
    if (!ValidButton(button)) throw std::invalid_argument("Pointer button out of range");
    InputState& s = In();
    s.pending.buttonDown[button] = true;
    s.held[button] = true;
    s.mouse = position;
}

void Input::InjectMouseButtonUp(int button, Vector3 position) {
    if (!ValidButton(button)) throw std::invalid_argument("Pointer button out of range");
    InputState& s = In();
    s.pending.buttonUp[button] = true;
    s.held[button] = false;
    s.mouse = position;
}

void Input::SetMousePosition(Vector3 position) { In().mouse = position; }

int Input::touchCount() { return static_cast<int>(In().touches.size()); }

Touch Input::GetTouch(int index) {
    const auto& touches = In().touches;
    if (index < 0 || index >= static_cast<int>(touches.size())) throw std::out_of_range("Touch index out of range");
    return touches[static_cast<std::size_t>(index)];
}

void Input::SetTouches(std::vector<Touch> touches) { In().touches = std::move(touches); }

int Screen::width() { return In().width; }
int Screen::height() { return In().height; }

void Screen::SetResolution(int width, int height) {
    if (width <= 0 || height <= 0) throw std::invalid_argument("Screen size must be above 0");
    In().width = width;
    In().height = height;
}

int Screen::currentRefreshRate() { return In().refreshRate; }
void Screen::SetRefreshRate(int hz) { In().refreshRate = hz; }

}  // namespace engine
