#pragma once
// Keys, axes, the pointer and the screen. Nothing is read from a device: tests and the player
// inject what happened. Events injected between frames (or during one) are seen in the next
// frame and only in that frame; axis values and the pointer position stay until changed.
// Main thread only; reset by Engine::Start / Engine::Shutdown.

#include <string>
#include <string_view>
#include <vector>

#include "engine/Math.h"

namespace engine {

// One finger on the screen.
struct Touch {
    enum class Phase { Began = 0, Moved = 1, Stationary = 2, Ended = 3, Canceled = 4 };
    int fingerId = 0;
    // Screen pixels, origin bottom left.
    Vector2 position{};
    Phase phase = Phase::Began;
};

class Input {
public:
    // True during the frame in which the key with this name ("escape", "a", "space"...) was released.
    static bool GetKeyUp(std::string_view name);
    // The value of a named axis ("Horizontal", "Mouse ScrollWheel"...), 0 when never set.
    static float GetAxis(std::string_view name);
    // True during the frame in which pointer button `button` (0 primary) went down.
    static bool GetMouseButtonDown(int button);
    // True while the button is held.
    static bool GetMouseButton(int button);
    // True during the frame in which the button was released.
    static bool GetMouseButtonUp(int button);
    // Pointer position in screen pixels (origin bottom left).
    static Vector3 mousePosition();
    // The fingers on the screen now, in the order they touched (set by SetTouches; they stay
    // until changed, like the axes).
    static int touchCount();
    // Touch `index` of touchCount(); an index out of range throws std::out_of_range.
    static Touch GetTouch(int index);

    // ---- injection ----
    static void InjectKeyUp(std::string name);
    static void SetAxis(std::string name, float value);
    static void InjectMouseButtonDown(int button, Vector3 position);
    static void InjectMouseButtonUp(int button, Vector3 position);
    static void SetMousePosition(Vector3 position);
    // The fingers on the screen from now on (an empty list: none).
    static void SetTouches(std::vector<Touch> touches);
};

class Screen {
public:
    static int width();
    static int height();
    static void SetResolution(int width, int height);  // both above 0, else std::invalid_argument
    // The display's refresh rate in Hz (60 by default; a test may set any value).
    static int currentRefreshRate();
    static void SetRefreshRate(int hz);
};

}  // namespace engine
