// The game-master button: drawn only in debug or local-hot-update mode, and a press whose chunk
// cannot run is a warning.

#include "core/GMFloatBtn.h"
#include "engine/GUI.h"
#include "engine/GameObject.h"
#include "engine/Input.h"
#include "util_test_env.h"

namespace {

using coretest::EngineEnv;

// Runs the button on a started engine. Each test sets the mode flags, steps a frame and then reads
// the GUI items or log messages that the frame left.
class GMButtonTest : public EngineEnv {
protected:
    void SetUp() override {
        EngineEnv::SetUp();
        StartEngine();
        engine::GameObject::Create("Root")->AddComponent<GMFloatBtn>();
    }
    int Buttons() {
        int n = 0;
        for (const auto& item : engine::GUI::Items()) n += item.kind == engine::GUI::Item::Kind::Button ? 1 : 0;
        return n;
    }
};

TEST_F(GMButtonTest, OnlyInDebugOrLocalModeAtTheRightEdge) {
    struct Case {
        bool debug, local;
        int buttons;
    };
    // Either flag is enough, and both together still give one button, not two.
    for (const Case c : {Case{false, false, 0}, Case{true, false, 1}, Case{false, true, 1}, Case{true, true, 1}}) {
        SCOPED_TRACE(std::to_string(c.debug) + "," + std::to_string(c.local));
        ScriptFramework::AppConst::SetDebugMode(c.debug);
        LocalHotfix::isLocalHotfix = c.local;
        engine::Engine::Get().Step(0.05f);
        EXPECT_EQ(Buttons(), c.buttons);
    }
    // This reads the items left by the last case's frame, so the list must end with a case that
    // draws the button.
    const auto& item = engine::GUI::Items().at(0);
    EXPECT_EQ(item.text, "测");
    // With a width of 64, starting 80 from the right leaves a margin of 16.
    EXPECT_FLOAT_EQ(item.rect.x, static_cast<float>(engine::Screen::width()) - 80.0f);
    EXPECT_FLOAT_EQ(item.rect.y, static_cast<float>(engine::Screen::height()) * 0.42f);
    EXPECT_FLOAT_EQ(item.rect.width, 64.0f);
    EXPECT_FLOAT_EQ(item.rect.height, 64.0f);
}

TEST_F(GMButtonTest, APressWithoutARunningScriptStateIsAWarning) {
    ScriptFramework::AppConst::SetDebugMode(true);
    // The press is made before the step, because the button reacts to it while that frame runs.
    engine::GUI::Press("测");
    engine::Engine::Get().Step(0.05f);
    EXPECT_TRUE(HasMessageContaining(engine::LogType::Warning, "[GMFloatBtn] OpenGM failed: "));
}

}  // namespace
