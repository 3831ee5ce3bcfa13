/*
 * Draws the debug button on each interface pass and runs its fixed Lua chunk when pressed.
 */
#include "root/GMFloatBtn.h"

#include "core/AppConst.h"
#include "core/LuaModule.h"
#include "engine/Debug.h"
#include "engine/GUI.h"
#include "engine/Input.h"
#include "core/LocalHotfix.h"

void GMFloatBtn::OnGUI() {
    if (!ScriptFramework::AppConst::DebugMode() && !LocalHotfix::isLocalHotfix) return;
    const float width = static_cast<float>(engine::Screen::width());
    const float height = static_cast<float>(engine::Screen::height());
    // On a 1280 x 720 screen the button starts at x 1200, y 302.4, leaving 16 units free on the
    // right.
    if (engine::GUI::Button({width - 80.0f, height * 0.42f, 64.0f, 64.0f}, kLabel)) OpenGM();
}

void GMFloatBtn::OpenGM() {
    std::string error;
    if (!LuaModule::EditorTryDoString(kChunk, error)) {
        engine::Debug::LogWarning("[GMFloatBtn] OpenGM failed: " + error);
    }
}
