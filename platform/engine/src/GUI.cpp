/*
 * Implements an immediate-mode interface whose calls record what they would draw. Press queues a
 * button text, and a later Button call with that text takes it and returns true.
 */
#include "engine/GUI.h"

#include <algorithm>

namespace engine {

namespace {
struct PassState {
    std::vector<GUI::Item> items;
    std::vector<std::string> pressed;
};
PassState& P() {
    static PassState state;
    return state;
}
}  // namespace

bool GUI::Button(Rect rect, const std::string& text) {
    P().items.push_back({Item::Kind::Button, rect, text, {}});
    auto& pressed = P().pressed;
    // One press answers one call: of two buttons with the same text, the first one called gets it.
    const auto found = std::find(pressed.begin(), pressed.end(), text);
    if (found == pressed.end()) return false;
    pressed.erase(found);
    return true;
}

void GUI::Label(Rect rect, const std::string& text, const GUIStyle& style) {
    P().items.push_back({Item::Kind::Label, rect, text, style});
}

const std::vector<GUI::Item>& GUI::Items() { return P().items; }
void GUI::Press(const std::string& text) { P().pressed.push_back(text); }
// Queued presses survive, so one made between passes reaches the next pass.
void GUI::BeginPass() { P().items.clear(); }
void GUI::Reset() { P() = PassState{}; }

}  // namespace engine
