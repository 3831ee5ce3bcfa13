// The animation components with real scripts: the scripts bind "OnFrameAnimFinish",
// "OnTraceAnimFinish" and "PathTweenOnComplete" and receive them through "LuaAPI.UI.OnEvent"
// from the real frame player, flight and path-tween library; they drive the components through
// their bindings.

#include "src/widgets/support/anim_test_support.h"

#include "core/YarrowhallDelegates_lua.h"
#include "lua/State.h"
#include "tween/PathTween.h"
#include "ui/UIEventHandle.h"
#include "ui/UITools.h"
#include "ui/UITools_lua.h"
#include "uikit/Widgets.h"
#include "widgets/AnimationComponents_lua.h"
#include "widgets/CrashLiner.h"
#include "widgets/FrameAnimPlayer.h"
#include "widgets/TargetTrace.h"

namespace {

using animtest::json;
using engine::GameObject;

// Runs animation.lua in a real Lua state and checks that the finishes of components reach it as
// events. A C++ handler on UIEventHandle::objectHandle passes each binding id and its argument to
// "LuaAPI.UI.OnEvent"; the script records what arrives, and Events reads that record back. The
// script must bind its objects before the animations run, since a finish raised earlier would have
// no binding to go to. The handler and the binding map are static, so both are emptied around each
// test.
class AnimationLuaTest : public animtest::AnimTest {
protected:
    void SetUp() override {
        AnimTest::SetUp();
        UITools::UIEventHandleMap().clear();
        lua_ = std::make_unique<lua::State>();
        BindUI(*lua_);
        BindAnimationComponents(*lua_);
        lua_->AddSearchPath(std::string(RADAV_SOURCE_DIR) + "/tests/src/widgets/scripts");
        lua_->DoFile("animation.lua");
        // The handler captures the fixture and calls into lua_, so it may not outlive either of
        // them; TearDown clears it.
        UIEventHandle::objectHandle.Add([this](std::int32_t id, const ScriptObject& o) {
            lua_->GetFunction("LuaAPI.UI.OnEvent").Call(static_cast<double>(id), o);
        });
        WriteJson("FrameEffect/Boom.prefab.json",
                  {{"name", "Boom"},
                   {"components", json::array({{{"type", "UIAtlas"}, {"fields", {{"sprites", json::array({{{"name", "a"}}, {{"name", "b"}}})}}}}})}});
    }
    // The handler goes first, so that nothing raised during the base teardown can reach the
    // script. The Lua state is released last, once the base teardown has run.
    void TearDown() override {
        UIEventHandle::objectHandle.Clear();
        UITools::UIEventHandleMap().clear();
        AnimTest::TearDown();
        lua_.reset();
    }
    // The script counts from 1, as Lua does, so the loop runs from 1 up to and including the
    // count.
    std::vector<std::string> Events() {
        std::vector<std::string> out;
        const int n = lua_->GetFunction("EventCount").Invoke<int>();
        for (int i = 1; i <= n; ++i) out.push_back(lua_->GetFunction("Event").Invoke<std::string>(i));
        return out;
    }
    std::unique_ptr<lua::State> lua_;
};

TEST_F(AnimationLuaTest, ScriptsReceiveTheFinishesOfFramesFlightsAndPaths) {
    auto fx = GameObject::Create("Fx");
    // The object stays inactive while the player gets its name and config, because the player sets
    // itself up on activation. Active from the start, it would do so without them.
    fx->SetActive(false);
    fx->AddComponent<uikit::UISprite>();
    auto player = fx->AddComponent<FrameAnimPlayer>();
    player->AnimationName = "Boom";
    player->IsAutoPlay = false;
    player->ConfigText = std::make_shared<engine::TextAsset>(
        "boom", R"({"Frames":[{"Name":"a","Delta":0.1},{"Name":"b","Delta":0.1}],"LoopTimes":1})");
    fx->SetActive(true);
    ASSERT_TRUE(player->isInited);

    auto start = GameObject::Create("Start");
    start->localPosition = {0, -1, 0};
    auto target = GameObject::Create("Target");
    target->localPosition = {1, -1, 0};
    auto flyer = GameObject::Create("Flyer");
    auto trace = flyer->AddComponent<TargetTrace>();
    auto mover = GameObject::Create("Mover");

    lua_->GetFunction("BindAll").Call(fx.get(), flyer.get(), mover.get());
    lua_->GetFunction("PlayFrames").Call(player.get());
    lua_->GetFunction("StartFlight").Call(trace.get(), start.get(), target.get());
    tween::PathTween::MoveTo(*mover, {{"path", std::vector<engine::Vector3>{{3, 0, 0}}},
                                      {"time", 0.2f},
                                      {"oncomplete", std::string("OnComplete")},
                                      {"oncompleteparams", static_cast<engine::Object*>(mover.get())}});
    // The loop waits for the flight and the frames, at most 600 steps of 0.02 or 12 seconds, so a
    // stuck animation fails the checks instead of hanging. The path is not in the condition, yet
    // its 0.2 seconds must fit in the same steps, as no more follow.
    for (int i = 0; i < 600 && (trace->isTracing() || player->state != FrameAnimPlayState::End); ++i) Step(0.02f);
    const auto events = Events();
    auto has = [&](const std::string& e) { return std::count(events.begin(), events.end(), e); };
    EXPECT_EQ(has("frame|obj:Fx"), 1);
    EXPECT_EQ(has("trace|number:1"), 1);
    EXPECT_EQ(has("trace|number:0"), 1);
    EXPECT_EQ(has("path|obj:Mover"), 1);
    // One from the frames, two from the flight, one from the path. The total shows that no finish
    // arrived twice or under another name.
    EXPECT_EQ(events.size(), 4u);
    lua_->DoString("assert(finishedBy == 'Fx', 'the script callback ran')", "finished");
}

TEST_F(AnimationLuaTest, ScriptsRollNumbersAndDrawLines) {
    auto go = GameObject::Create("Coins");
    auto label = go->AddComponent<uikit::UILabel>();
    // The roll starts from the number the label shows, so the text has to be there before Roll is
    // called.
    label->set_text("20");
    lua_->GetFunction("Roll").Call(go.get());
    Step(0.25f);
    EXPECT_EQ(label->text(), "30");
    auto lineObject = GameObject::Create("Line");
    lineObject->AddComponent<engine::LineRenderer>();
    auto liner = lineObject->AddComponent<CrashLiner>();
    EXPECT_EQ(lua_->GetFunction("Draw").Invoke<int>(liner.get()), 20);
    // A script error names the script; the component is untouched.
    EXPECT_THROW(lua_->DoString("UITools.NumLabelChange(nil, 1, 1)", "bad"), std::exception);
}

}  // namespace
