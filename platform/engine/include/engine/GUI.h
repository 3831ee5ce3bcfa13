#pragma once
// The interface pass (step 6 of the frame, OnGUI): immediate-mode buttons and labels. Nothing
// is drawn; each pass's calls are recorded in order and kept until the next pass starts, so
// tests read what a pass showed. A test presses a button by its text: the next pass's Button
// call with that text answers true (once). Main thread only; emptied at the engine's shutdown.

#include <string>
#include <vector>

#include "engine/Math.h"

namespace engine {

struct GUIStyle {
    int fontSize = 0;
    Color textColor = Color::white();
};

class GUI {
public:
    GUI() = delete;
    struct Item {
        enum class Kind { Button, Label } kind;
        Rect rect;
        std::string text;
        GUIStyle style;
    };

    // A button; true in the pass after a test pressed it.
    static bool Button(Rect rect, const std::string& text);
    static void Label(Rect rect, const std::string& text, const GUIStyle& style = {});

    // The calls of the last pass (the one running, during a pass).
    static const std::vector<Item>& Items();
    // Presses the button with this text in the next pass.
    static void Press(const std::string& text);

    // The engine calls these.
    static void BeginPass();
    static void Reset();
};

}  // namespace engine
