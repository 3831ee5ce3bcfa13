// Real LuaJIT scripts drive the components through their bindings: a real-time wait routine, a
// play with a completion function, the depth offset, a line, a follower, the guide mask and the
// screen blur.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "engine/Animation.h"
#include "engine/AnimationClip.h"
#include "engine/Input.h"
#include "engine/RenderTexture.h"
#include "engine/Rendering.h"
#include "lua/Class.h"
#include "lua/Routines.h"
#include "lua/State.h"
#include "support/ui_test_support.h"
#include "widgets/DepthUnifier.h"
#include "widgets/GuideMask.h"
#include "widgets/LineComponents.h"
#include "widgets/SelmoraBlurEffect1.h"
#include "widgets/TimeScaleIndependent.h"
#include "widgets/ClipFeeders.h"
#include "widgets/WidgetComponents_lua.h"

namespace {

using uitest::Comp;
using uitest::json;
using uitest::Object;

// It adds nothing of its own: coroutines have to be started on a component, and this one is there
// to own the routines that scripts start.
class Host : public engine::GameBehaviour {};

// Scripts and C++ meet in the Lua globals: a test stores component pointers with Set, runs a chunk
// that works on them, and reads results back with Get. Script routines run as coroutines of the
// host component, so they advance only when the test steps the engine.
class ScriptsTest : public uitest::UITest {
public:
    void SetUp() override {
        UITest::SetUp();
        hostObject_ = engine::GameObject::Create("Host");
        host_ = hostObject_->AddComponent<Host>();
        lua_ = std::make_unique<lua::State>();
        // The follower script handles a plain game object as its aim, so that class is registered
        // here in addition to the widget bindings.
        lua::Class<engine::GameObject, engine::Object>(*lua_, "engine.GameObject");
        BindWidgetComponents(*lua_);
        lua::InstallRoutines(*lua_, [this](engine::Routine r) { return host_->StartCoroutine(std::move(r)); });
    }
    void TearDown() override {
        // The Lua state goes first, while the engine objects its values refer to have not yet been
        // torn down by the base class.
        lua_.reset();
        UITest::TearDown();
    }
    void Run(const std::string& chunk) { lua_->DoString(chunk, "component_scripts"); }
    template <class T>
    T Get(const char* name) {
        return lua_->Get(name).As<T>();
    }

    std::shared_ptr<engine::GameObject> hostObject_;
    std::shared_ptr<Host> host_;
    std::unique_ptr<lua::State> lua_;
};

TEST_F(ScriptsTest, AScriptRoutineWaitsOnTheRealClockAndAPlayCallsItsFunction) {
    auto go = engine::GameObject::Create("Card");
    auto clip = std::make_shared<engine::AnimationClip>("pop");
    clip->set_length(0.5f);
    go->AddComponent<engine::Animation>()->AddClip(clip, "pop");
    auto player = go->AddComponent<TimeScaleIndependentAnimation>();
    lua_->Set("player", player.get());
    // With the time scale at zero, engine time stands still. The wait and the clip can then finish
    // only if they run on real time.
    engine::Time::SetTimeScale(0.0f);
    // The chunk runs to its end before the first Step. The pause switch is therefore already off
    // when the first frame is played, although it is set after Play.
    Run(R"(
        finished, waited, reversed = 0, false, 0
        player:Play("pop", function() finished = finished + 1 end)
        coroutine.start(function()
            coroutine.waitFor(player:TimeScaleIndependentWaitForSeconds(0.25))
            waited = true
            seenDelta = player.deltaTime
        end)
        player.pauseWhenGameIsPaused = false
    )");
    // After 14 frames the quarter second is not yet over, and two frames later it is. The check
    // between them shows that the routine really waits instead of resuming at once.
    Step(14);
    Run(R"(
        player.playOnStart = true
        player.playOnStartStateName = "pop"
        name = player.playOnStartStateName
    )");
    EXPECT_EQ(Get<std::string>("name"), "pop");
    EXPECT_FALSE(Get<bool>("waited"));
    Step(2);
    EXPECT_TRUE(Get<bool>("waited"));
    EXPECT_NEAR(Get<double>("seenDelta"), uitest::kFrame, 1e-5);
    // 14 + 2 + 16 = 32 frames cover the half-second clip, so the completion function has run by
    // now, and exactly once.
    Step(16);
    EXPECT_EQ(Get<int>("finished"), 1);
    // The unknown name only draws a warning. The reverse play started just before it goes on and
    // calls its function within the next 32 frames.
    Run(R"(
        player:PlayReverse("pop", function() reversed = reversed + 1 end)
        player:Play("nope", nil)
    )");
    EXPECT_TRUE(Warned("\"nope\""));
    Step(32);
    EXPECT_EQ(Get<int>("reversed"), 1);
    // Stopping a clip discards its completion function. Had it been called, finished would be 11
    // after these 40 frames, which is more than the clip needs.
    Run(R"(player:Play("pop", function() finished = finished + 10 end); player:Stop("pop"))");
    Step(40);
    EXPECT_EQ(Get<int>("finished"), 1);
}

TEST_F(ScriptsTest, AScriptRaisesAGroupAndPutsItBack) {
    // The script provokes one error on purpose, so the fixture's general check is turned off and
    // the test counts the errors itself.
    expectNoErrors = false;
    auto group = engine::GameObject::Create("Group");
    auto w = group->AddComponent<uikit::UIWidget>();
    w->set_depth(3);
    lua_->Set("unifier", group->AddComponent<DepthUnifier>().get());
    // The offset is locked while the group is raised: writing 7 logs an error naming the object
    // and leaves 40 in place. Recover can therefore take back exactly what was added, from 3 to 43
    // and back to 3.
    Run(R"(
        unifier.DepthOffset = 40
        unifier:AdjustOffset()
        adjusted = unifier.IsAdjusted
        unifier.DepthOffset = 7
        kept = unifier.DepthOffset
    )");
    EXPECT_TRUE(Get<bool>("adjusted"));
    EXPECT_EQ(Get<int>("kept"), 40);
    EXPECT_EQ(w->depth(), 43);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0].find("SceneNode: Group"), std::string::npos);
    Run("unifier:Recover(); after = unifier.IsAdjusted");
    EXPECT_FALSE(Get<bool>("after"));
    EXPECT_EQ(w->depth(), 3);
}

TEST_F(ScriptsTest, AScriptDrawsALineAndSetsAFollower) {
    // The line's two references name the object and the component type, and both point to
    // components on the same object as LineItem itself.
    engine::GameObject& root = Spawn(Object("UI", json::array({Comp("UIRoot"), Comp("UIPanel")}),
                                            json::array({Object("Line", json::array({Comp("UITexture"), Comp("TweenAlpha", {{"from", 0}, {"to", 1}}),
                                                                                      Comp("LineItem", {{"line", {{"$ref", "Line"}, {"component", "UITexture"}}},
                                                                                                        {"lineTweenAlpha", {{"$ref", "Line"}, {"component", "TweenAlpha"}}}})})),
                                                         Object("Follower", json::array({Comp("TestFollow")})), Object("Aim")})));
    root.FindChild("Aim")->localPosition = {7, 8, 0};
    lua_->Set("line", root.FindChild("Line")->GetComponent<LineItem>().get());
    lua_->Set("follow", root.FindChild("Follower")->GetComponent<TestFollow>().get());
    lua_->Set("aim", root.FindChild("Aim"));
    Run(R"(
        line:DrawLine({x = 0, y = 0, z = 0}, {x = 0, y = -100, z = 0}, {r = 0, g = 1, b = 0, a = 1}, 2, 9)
        line:BeginTweenAlpha()
        width = line.line.width
        endY = line.endPosition.y
        follow.aim = aim
        follow.offset = {x = 1, y = 0, z = 0}
        offsetX = follow.offset.x
        sameAim = follow.aim == aim
    )");
    auto& lineItem = *root.FindChild("Line")->GetComponent<LineItem>();
    // The line runs from the origin straight down to y = -100, so the texture is turned by -90
    // degrees about z.
    EXPECT_NEAR(lineItem.gameObject()->localEulerAngles.z, -90.0f, 1e-3f);
    // The distance of 100 divided by the 2 passed to DrawLine gives the width of 50. The 9 is
    // passed on as the depth.
    EXPECT_EQ(lineItem.line->width(), 50);
    EXPECT_EQ(lineItem.line->depth(), 9);
    EXPECT_EQ(Get<double>("endY"), -100.0);
    EXPECT_TRUE(lineItem.lineTweenAlpha->enabled());
    EXPECT_EQ(Get<double>("offsetX"), 1.0);
    // The aim read back must compare equal to the object that was assigned, so scripts can test
    // objects for identity with a plain comparison.
    EXPECT_TRUE(Get<bool>("sameAim"));
    Step();
    // The follower moves in its update, hence the step before this. The aim at (7, 8, 0) plus the
    // offset (1, 0, 0) gives (8, 8, 0).
    EXPECT_EQ(root.FindChild("Follower")->position(), (engine::Vector3{8, 8, 0}));
}

TEST_F(ScriptsTest, AScriptShowsAndResetsTheGuideMask) {
    // The texture has to exist before the scene is spawned, because the overlay refers to it as an
    // asset.
    WriteTexture("Tex/Dark", 1, 1);
    json overlay = Object("Overlay", json::array({Comp("UITexture", {{"mainTexture", {{"$asset", "Tex/Dark"}, {"type", "Texture2D"}}}})}));
    engine::GameObject& root = Spawn(Object("UIRoot", json::array({Comp("UIRoot"), Comp("UIPanel")}),
                                            json::array({Object("Mask", json::array({Comp("GuideMask")}), json::array({overlay})),
                                                         Object("Box", json::array({Comp("UIWidget")}))})));
    auto mask = root.FindChild("Mask")->GetComponent<GuideMask>();
    lua_->Set("mask", mask.get());
    lua_->Set("box", root.FindChild("Box")->GetComponent<uikit::UIWidget>().get());
    Step();
    Run(R"(mask:ShowMask(0.4, box, 0, 0.7, -1, 1.5, {x = 2, y = 3, z = 0}))");
    Step();
    // The values are read from the material of the overlay's draw call, so a frame has to be drawn
    // first. The reference is used again after the reset and relies on the draw call keeping the
    // same material.
    engine::Material& m = *mask->overlay()->drawCall()->dynamicMaterial();
    // The first number is the 0.4 passed to ShowMask. The second is 1 while the mask is shown and
    // 0 after a reset, when the first returns to 0.5.
    EXPECT_EQ(m.GetVector(engine::PropertyToID("internalClipAtten")), (engine::Vector4{0.4f, 1, 0, 0}));
    EXPECT_EQ(m.GetVector(engine::PropertyToID("vertexOffset")), (engine::Vector4{2, 3, 0, 0}));
    EXPECT_FLOAT_EQ(mask->scale(), 1.5f);
    EXPECT_TRUE(mask->alwaysFollow());
    // No frame is stepped before the next check, so ResetMask has to write to the live material at
    // once.
    Run("mask:ResetMask()");
    EXPECT_EQ(m.GetVector(engine::PropertyToID("internalClipAtten")), (engine::Vector4{0.5f, 0, 0, 0}));
}

TEST_F(ScriptsTest, AScriptSwitchesTheBlurAndReadsItsImage) {
    engine::Screen::SetResolution(160, 80);
    auto cam = engine::GameObject::Create("Camera");
    cam->AddComponent<engine::Camera>();
    auto blur = cam->AddComponent<SelmoraBlurEffect1>();
    blur->blurShader = engine::Shader::Create({"Hidden/FastBlur", 1, true, 2000, {"_MainTex"}});
    lua_->Set("blur", blur.get());
    Run(R"(
        blur.iterations = 2
        blur.aniDuration = 0
        blur.blurSpread = 1.5
        SelmoraBlurEffect1.blurIndex = 4
        SelmoraBlurEffect1.SwitchBlur = true
        on = SelmoraBlurEffect1.SwitchBlur
        index = SelmoraBlurEffect1.blurIndex
        hasShader = blur.blurShader ~= nil
    )");
    EXPECT_TRUE(Get<bool>("on"));
    // The script wrote 4 before it turned the blur on, so the 0 read here shows that switching on
    // starts the index again.
    EXPECT_EQ(Get<int>("index"), 0);
    EXPECT_TRUE(Get<bool>("hasShader"));
    // The script below reads the buffer's size, so a frame has to run with the blur on before it.
    Step();
    // Recording covers only the script's own call. The frame before it also draws, and its copies
    // would spoil the count of one.
    engine::Graphics::RecordBlits(true);
    Run(R"(
        local image = SelmoraBlurEffect1.cacheBuffer
        w, h = image.width, image.height
        blur:FourTapCone(image, nil, 2)
    )");
    const auto records = engine::Graphics::blitRecords();
    engine::Graphics::RecordBlits(false);
    // The buffer is a quarter of the screen in each direction: 160 by 80 becomes 40 by 20.
    EXPECT_EQ(Get<int>("w"), 40);
    EXPECT_EQ(Get<int>("h"), 20);
    ASSERT_EQ(records.size(), 1u);
    // The script passed nil as the target, and that means the screen.
    EXPECT_TRUE(records[0].toScreen);
    // Tap offsets are fractions of the texture, so multiplying by the width of 40 turns them into
    // pixels: 0.075 x 40 = 3.
    EXPECT_NEAR(-records[0].taps[0].x * 40.0f, 3.0f, 1e-4f) << "spread 1.5 x pass 2";
    Run("SelmoraBlurEffect1.SwitchBlur = false; gone = SelmoraBlurEffect1.cacheBuffer == nil");
    // Switching off releases the buffer within the setter, without waiting for a frame, and no
    // temporary texture is left behind.
    EXPECT_TRUE(Get<bool>("gone"));
    EXPECT_EQ(engine::RenderTexture::liveTemporaryCount(), 0);
}

TEST_F(ScriptsTest, AScriptSetsTheRenderClipAndTheNextUpdateUsesIt) {
    auto go = engine::GameObject::Create("Fx");
    go->localScale = {0.01f, 0.01f, 1.0f};
    auto own = go->AddComponent<uikit::UIWidget>();
    own->set_width(200);
    own->set_height(100);
    auto sprite = engine::GameObject::Create("Window")->AddComponent<uikit::UISprite>();
    auto r = go->AddComponent<engine::MeshRenderer>();
    r->set_sharedMaterial(std::make_shared<engine::Material>(nullptr, "Fx"));
    auto clip = go->AddComponent<ModifyRenderClip>();
    lua_->Set("clip", clip.get());
    // The cast makes the script see the sprite under the widget type, which is the type the clip's
    // widget field is given in the other steps.
    lua_->Set("window", static_cast<uikit::UIWidget*>(sprite.get()));
    // The test sets neither the clip kind nor the widget. By the end of this frame the component
    // has both, taking the widget found on its own object.
    Step();
    Run(R"(
        kind = clip.m_clipType
        own = clip.m_widget ~= nil
        clip.centerX = 10
        clip.reduceSize = {x = 4, y = 2}
    )");
    EXPECT_EQ(Get<int>("kind"), 2);
    EXPECT_TRUE(Get<bool>("own"));
    Step();
    // The area is passed through the renderer's property block, so it applies to this renderer
    // without altering the shared material.
    engine::MaterialPropertyBlock block;
    r->GetPropertyBlock(block);
    const engine::Vector4 area = block.GetVector(engine::PropertyToID("_WorldPanelClipArea"));
    // The first two numbers are the left and right edges: (10 - 100) x 0.01 = -0.9 and (10 + 100)
    // x 0.01 = 1.1, from the centre, half the width of 200 and the object's scale. The reduced
    // size of 4 has no part in them here.
    EXPECT_NEAR(area.x, -0.9f, 1e-5f);
    EXPECT_NEAR(area.y, 1.1f, 1e-5f);
    // Assigning nil empties the reference on the C++ side too, while the other fields keep what
    // the script gave them earlier.
    Run("clip.m_widget = nil; gone = clip.m_widget == nil; x = clip.centerX; rx = clip.reduceSize.x");
    EXPECT_TRUE(Get<bool>("gone"));
    EXPECT_FLOAT_EQ(Get<float>("x"), 10.0f);
    EXPECT_FLOAT_EQ(Get<float>("rx"), 4.0f);
    EXPECT_EQ(clip->m_widget.get(), nullptr);
    // The sprite kind on an object without a sprite: its error, once.
    Run("clip.m_widget = window; clip.m_clipType = 3");
    // The window is a sprite, but it sits on another object and so does not satisfy the check.
    // Three frames show that the error is not repeated with each update.
    Step(3);
    EXPECT_EQ(std::count(errors.begin(), errors.end(), std::string(ModifyRenderClip::kNoSpriteError)), 1);
    // The general check for errors stays on in this test, so the expected one is removed from the
    // list before teardown.
    errors.clear();
}

}  // namespace
