// The game-master button: drawn only in debug or local-hot-update mode; a press runs the menu
// request in the real script state (against script stand-ins of the protocol tables), and a
// press whose chunk cannot run, or fails, is a warning.

#include <filesystem>
#include <memory>
#include <optional>

#include "root/GMFloatBtn.h"
#include "core/LuaModule.h"
#include "lua/State.h"
#include "no_modules.h"
#include "script_folder.h"
#include "engine/GUI.h"
#include "engine/GameObject.h"
#include "engine/Input.h"
#include "util_test_env.h"
#include "root/RadavClientBoot.h"

namespace {

// The Lua host with the root's wiring (binding list, hook-ups, script readers), as in the app.
[[maybe_unused]] const bool kRootServices = (InstallRootServices(), true);

using coretest::EngineEnv;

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
    for (const Case c : {Case{false, false, 0}, Case{true, false, 1}, Case{false, true, 1}, Case{true, true, 1}}) {
        SCOPED_TRACE(std::to_string(c.debug) + "," + std::to_string(c.local));
        ScriptFramework::AppConst::SetDebugMode(c.debug);
        LocalHotfix::isLocalHotfix = c.local;
        engine::Engine::Get().Step(0.05f);
        EXPECT_EQ(Buttons(), c.buttons);
    }
    const auto& item = engine::GUI::Items().at(0);
    EXPECT_EQ(item.text, "测");
    EXPECT_FLOAT_EQ(item.rect.x, static_cast<float>(engine::Screen::width()) - 80.0f);
    EXPECT_FLOAT_EQ(item.rect.y, static_cast<float>(engine::Screen::height()) * 0.42f);
    EXPECT_FLOAT_EQ(item.rect.width, 64.0f);
    EXPECT_FLOAT_EQ(item.rect.height, 64.0f);
}

TEST_F(GMButtonTest, APressWithoutARunningScriptStateIsAWarning) {
    ScriptFramework::AppConst::SetDebugMode(true);
    engine::GUI::Press("测");
    engine::Engine::Get().Step(0.05f);
    EXPECT_TRUE(HasMessageContaining(engine::LogType::Warning, "[GMFloatBtn] OpenGM failed: "));
}

TEST_F(GMButtonTest, APressSendsTheMenuRequestThroughTheScripts) {
    ScriptFolder folder("gm_button_test");
    std::filesystem::copy(std::filesystem::path(RADAV_SOURCE_DIR) / "tests/src/core/scripts/gm_button", folder.Scripts(),
                          std::filesystem::copy_options::overwrite_existing | std::filesystem::copy_options::recursive);
    NoModules registry;
    auto module = std::make_shared<LuaModule>();
    ASSERT_TRUE(module->Initialize(registry));
    lua::State& state = *module->lua();

    ScriptFramework::AppConst::SetDebugMode(true);
    engine::Engine::Get().Step(0.05f);  // drawn, not pressed: nothing sent
    EXPECT_TRUE(state.Get("Sent").As<std::vector<std::string>>().empty());
    engine::GUI::Press("测");
    engine::Engine::Get().Step(0.05f);
    EXPECT_EQ(state.Get("Sent").As<std::vector<std::string>>(), std::vector<std::string>{"10301|gm_menu_quest"});
    engine::Engine::Get().Step(0.05f);  // a press counts once
    EXPECT_EQ(state.Get("Sent").As<std::vector<std::string>>().size(), 1u);
    EXPECT_FALSE(HasMessageContaining(engine::LogType::Warning, "[GMFloatBtn]"));

    // The send fails in the script: a warning with the script's error, the next frame goes on.
    state.DoString("SendFails = 'not connected'", "=test");
    engine::GUI::Press("测");
    engine::Engine::Get().Step(0.05f);
    EXPECT_TRUE(HasMessageContaining(engine::LogType::Warning, "[GMFloatBtn] OpenGM failed: "));
    EXPECT_TRUE(HasMessageContaining(engine::LogType::Warning, "not connected"));
    engine::Engine::Get().Step(0.05f);
    EXPECT_EQ(state.Get("Sent").As<std::vector<std::string>>().size(), 1u);

    // Outside debug and local mode a press of the button that is not drawn does nothing.
    ScriptFramework::AppConst::SetDebugMode(false);
    state.DoString("SendFails = nil", "=test");
    engine::GUI::Press("测");
    engine::Engine::Get().Step(0.05f);
    EXPECT_EQ(state.Get("Sent").As<std::vector<std::string>>().size(), 1u);
    module->OnRelease();
}

}  // namespace
