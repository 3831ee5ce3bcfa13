// Real scripts calling TweenUtil and UITools through the Lua host's bindings: the tween
// functions, colour states, the number functions' errors, debug data, and HotLoadLua.

#include "ui_test_support.h"

#include <limits>

#include "core/LuaModule.h"
#include "lua/State.h"
#include "ui/TweenUtil.h"
#include "uikit/Widgets.h"
#include "widgets/TweenEventRelay.h"
#include "root/RadavClientBoot.h"

namespace {

// The Lua host, the log uploads and localisation reach the subsystems as in the app.
[[maybe_unused]] const bool kRootServices = (InstallRootServices(), true);

using engine::GameObject;
using engine::Vector3;

// Each global wraps one or two bound calls, so C++ values pass through the real argument
// conversion. GuardedFloor uses pcall to hand a raised error back as text. HotLoad returns its
// string only after HotLoadLua has returned, so receiving "went on" proves that nothing was raised
// into the script.
constexpr const char* kScript = R"(
function Tween(go)
    TweenUtil.PositionLocalWD(go, 1, 2, 30, 40, 0.1, 0.05)
    TweenUtil.ScaleTo(go, 2, 2, 0.1)
    TweenUtil.RotationYToWD(go, 90, 0.1, 0)
    TweenUtil.BeginTweenAlpha(go, 0.5, 0.25, 0.1, 0)
end
function Path(go)
    TweenUtil.ClearPathTweenPoints()
    TweenUtil.AddPathTweenPoint(5, 0, 0)
    TweenUtil.AddPathTweenPoint(5, 5, 0)
    TweenUtil.AddPathTweenMove(go, 0.1, 0, true, "", false, false, true)
end
function Grey(go) UITools.SetRootGrey(go) end
function Floor(x) return UITools.EngineMathFloor(x) end
function Ceil(x) return UITools.EngineMathCeil(x) end
function GuardedFloor(x)
    local ok, err = pcall(UITools.EngineMathFloor, x)
    return ok and "ok" or tostring(err)
end
function Debug(text, key)
    UITools.UIDebugStringUpdate(text)
    return UITools.GetDebugData(key)
end
function Blank(s) return UITools.IsNullOrWhiteSpace(s) end
function HotValue() return hotValue end
function HotLoad(chunk)
    UITools.HotLoadLua(chunk)
    return "went on"
end
)";

// go_ and sprite_ are borrowed pointers; the fixture keeps no reference that would hold the
// objects alive.
class UIToolsLuaTest : public uitest::UIEngineTest {
protected:
    void SetUp() override {
        UIEngineTest::SetUp();
        module_ = std::make_unique<LuaModule>();
        std::string error;
        // A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs against
        // half-loaded scripts.
        ASSERT_TRUE(LuaModule::EditorTryDoString(kScript, error)) << error;
        go_ = GameObject::Create("Target").get();
        sprite_ = go_->AddComponent<uikit::UISprite>().get();
    }
    void TearDown() override {
        // Path points are kept in static state that outlives a test, so they are dropped here.
        TweenUtil::ClearPathTweenPoints();
        module_.reset();
        UIEngineTest::TearDown();
    }
    // Needs a live module_, so it can't be used after module_.reset().
    lua::Function Fn(const char* name) { return module_->lua()->GetFunction(name); }
    void Run(float seconds) {
        // The 1e-4 margin absorbs float drift: 0.3 s is 15 steps of 0.02, and a sum just under 0.3
        // would otherwise add a sixteenth.
        for (float t = 0.0f; t < seconds - 1e-4f; t += 0.02f) Step(0.02f);
    }
    std::unique_ptr<LuaModule> module_;
    GameObject* go_ = nullptr;
    uikit::UISprite* sprite_ = nullptr;
};

TEST_F(UIToolsLuaTest, ScriptsStartTweensAndPathMoves) {
    Fn("Tween").Call(go_);
    // No frame has run yet, so the call itself must apply the start values (1, 2) and alpha 0.5.
    EXPECT_EQ(go_->localPosition, (Vector3{1, 2, 0}));
    EXPECT_FLOAT_EQ(sprite_->alpha(), 0.5f);
    Run(0.3f);
    EXPECT_EQ(go_->localPosition, (Vector3{30, 40, 0}));
    EXPECT_EQ(go_->localScale, (Vector3{2, 2, 0}));
    EXPECT_NEAR(go_->forward().x, 1.0f, 1e-4f);
    EXPECT_FLOAT_EQ(sprite_->alpha(), 0.25f);

    auto relay = go_->AddComponent<TweenEventRelay>();
    int completes = 0;
    // Adding 100 for a foreign object means a total of 1 proves both a single completion and the
    // right target.
    relay->PathTweenOnComplete.Add([&](GameObject* g) { completes += g == go_ ? 1 : 100; });
    go_->localPosition = {};
    Fn("Path").Call(go_);
    Run(0.2f);
    EXPECT_EQ(go_->localPosition, (Vector3{5, 5, 0}));
    EXPECT_EQ(completes, 1);
}

TEST_F(UIToolsLuaTest, ScriptsCallTheUIToolsFunctions) {
    sprite_->set_color({1, 1, 1, 0.5f});
    Fn("Grey").Call(go_);
    EXPECT_EQ(sprite_->color(), (engine::Color{0, 0, 1, 0.5f}));
    // The results fit rounding to 15 significant digits before the floor: this value becomes 3,
    // where a plain floor gives 2, and 123456789012345.67 below becomes 123456789012346.
    EXPECT_EQ(Fn("Floor").Invoke<double>(2.9999999999999996), 3.0);
    EXPECT_EQ(Fn("Ceil").Invoke<double>(-0.5), 0.0);
    EXPECT_EQ(Fn("Floor").Invoke<double>(123456789012345.67), 123456789012346.0);
    const std::string err = Fn("GuardedFloor").Invoke<std::string>(std::numeric_limits<double>::infinity());
    EXPECT_NE(err.find("EngineMathFloor: an infinity has no decimal value"), std::string::npos) << err;
    EXPECT_EQ(Fn("Debug").Invoke<std::string>(std::string(R"({"IP": "1.2.3.4"})"), std::string("IP")), "1.2.3.4");
    // A key that is not in the text, even one malformed as a regular expression, yields an empty
    // string instead of an error.
    EXPECT_EQ(Fn("Debug").Invoke<std::string>(std::string(R"({"IP": "1.2.3.4"})"), std::string("(")), "");
    EXPECT_TRUE(Fn("Blank").Invoke<bool>(nullptr));
    EXPECT_TRUE(Fn("Blank").Invoke<bool>(std::string("  ")));
    EXPECT_FALSE(Fn("Blank").Invoke<bool>(std::string("x")));
    // The debug text is static, so it would leak into later tests.
    UITools::debugString().clear();
}

TEST_F(UIToolsLuaTest, HotLoadLuaRunsChunksAndNeverRaises) {
    EXPECT_EQ(Fn("HotLoad").Invoke<std::string>(std::string("hotValue = 41 + 1")), "went on");
    EXPECT_EQ(Fn("HotValue").Invoke<double>(), 42.0);
    EXPECT_EQ(Fn("HotLoad").Invoke<std::string>(std::string("hotValue = = 3")), "went on") << "a syntax error goes no further";
    // The failure must still leave a trace: a log line that starts with the prefix and contains
    // the chunk label.
    EXPECT_TRUE(std::any_of(log.begin(), log.end(), [](const std::string& l) {
        return l.rfind("Error: UITools.HotLoadLua:", 0) == 0 && l.find("EditorGMWindow") != std::string::npos;
    }));
    EXPECT_EQ(Fn("HotLoad").Invoke<std::string>(std::string("error('boom')")), "went on");
    EXPECT_EQ(Fn("HotLoad").Invoke<std::string>(std::string("")), "went on");
    // With the state gone Fn is unusable, so the function is called directly from C++. The second
    // reset in TearDown then acts on a null pointer, which is harmless.
    module_.reset();
    EXPECT_NO_THROW(UITools::HotLoadLua("x = 1")) << "no Lua state: logged";
}

}  // namespace
