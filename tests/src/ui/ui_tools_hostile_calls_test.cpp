// UITools calls that once took the app down, made by a real LuaJIT script through the real
// bindings: huge debug texts and keys (a matcher whose stack grew with the text), skeletal
// animations with unknown names or tracks (the playing animation was lost, or a track index sized
// the track list). Each case works or ends in a clear Lua error; the next frame runs and a
// following good call works.

#include "ui_test_support.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/Fps.h"
#include "engine/Resources.h"
#include "lua/State.h"
#include "skeleton/Skeleton.h"
#include "platform/lua/support/LuaTry.h"
#include "ui/UITools_lua.h"

namespace {

using engine::GameObject;

// Runs Lua chunks against the bound UITools functions and checks the result or error text of each,
// the state left behind and a good call made afterwards. Both tests walk a table of cases,
// stepping a frame within each pass, so damage that appears only in the next update is caught in
// the case that caused it. The Debug helper stores a text and reads one key back, which gives the
// C++ side a single function to call as the follow-up.
constexpr const char* kHelpers = R"(
function Debug(text, key)
  UITools.UIDebugStringUpdate(text)
  return UITools.GetDebugData(key)
end
)";

class UIToolsHostileCallsTest : public uitest::UIEngineTest {
protected:
    // The engine has to run before components are registered, and the Lua state must exist before
    // the bindings, the Try support and the helpers are put into it.
    void SetUp() override {
        UIEngineTest::SetUp();
        skeleton::RegisterComponents();
        lua_ = std::make_unique<lua::State>();
        BindUI(*lua_);
        luatry::Install(*lua_);
        lua_->DoString(kHelpers, "helpers");
    }
    // The Lua state goes first, while the engine its bindings refer to is still up. The debug text
    // and the IP region are static and would otherwise carry over into the next test.
    void TearDown() override {
        lua_.reset();
        UITools::debugString().clear();
        Fps::UpdateIPRegion("");
        UIEngineTest::TearDown();
    }
    // Gives "ok" when the chunk ran through, and otherwise a text containing the Lua error.
    std::string Try(const std::string& chunk) { return luatry::Try(*lua_, chunk); }
    std::unique_ptr<lua::State> lua_;
};

TEST_F(UIToolsHostileCallsTest, DebugTextsAndKeysOfAnyLength) {
    const std::string longValue(35000, 'v');
    const std::string longKey(100000, 'k');
    // Passed in as Lua globals, so that the chunks can name the long strings without spelling them
    // out.
    lua_->Set("longValue", longValue);
    lua_->Set("longKey", longKey);
    // The repeated-quote case repeats six characters 35,000 times, a text of 210,000 characters in
    // which no IP value can be read.
    struct Case {
        std::string what;
        std::string chunk;
        std::string ip;  // what the frame-rate overlay shows afterwards
    } cases[] = {
        {"a value of 35,000 characters", R"(UITools.UIDebugStringUpdate('{"IP": "' .. longValue .. '"}'))", longValue},
        {"a text of 35,000 quotes", R"(UITools.UIDebugStringUpdate(string.rep('"IP":"', 35000)))", ""},
        {"a key of 100,000 characters", R"(UITools.UIDebugStringUpdate('{"IP": "1.2.3.4"}'); assert(UITools.GetDebugData(longKey) == ""))",
         "1.2.3.4"},
        {"the key of 100,000 characters present",
         R"(UITools.UIDebugStringUpdate('{"' .. longKey .. '":   "found", "IP":"5.6.7.8"}'); assert(UITools.GetDebugData(longKey) == "found"))",
         "5.6.7.8"},
        {"an opening quote without its end", R"(UITools.UIDebugStringUpdate('"IP": "' .. longValue))", ""},
        {"pattern characters are the key's own", R"(UITools.UIDebugStringUpdate('{"I.": "x", "(": "y"}'); assert(UITools.GetDebugData("(") == "y"); assert(UITools.GetDebugData("I.") == "x"))",
         ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Try(c.chunk), "ok");
        EXPECT_EQ(Fps::IPRegion, c.ip);
        Step();
        EXPECT_EQ(lua_->GetFunction("Debug").Invoke<std::string>(R"({"IP": "10.0.0.1"})", "IP"), "10.0.0.1")
            << "a following call works";
        Step();
    }
}

TEST_F(UIToolsHostileCallsTest, SkeletalAnimationsKeepPlayingWhenACallIsRefused) {
    auto hero = GameObject::Create("Hero");
    auto sa = hero->AddComponent<skeleton::SkeletonAnimation>();
    auto asset = engine::Resources::Load<engine::DataObject>("Skeletons/Hero");
    sa->skeletonData = engine::DataObject::As<skeleton::SkeletonDataAsset>(asset)->GetSkeletonData();
    lua_->Set("hero", hero.get());
    ASSERT_EQ(Try(R"(UITools.PlaySkeletonAnim(hero, 0, "idle", true))"), "ok");
    // An ASSERT inside a lambda leaves only the lambda, so after a failure here the loop still
    // goes on to its next checks.
    const auto stillIdle = [&] {
        ASSERT_NE(sa->state()->GetCurrent(0), nullptr);
        EXPECT_EQ(sa->state()->GetCurrent(0)->animation()->name, "idle");
        // Catches a track list that was sized by the index: 2147483647 is the largest signed
        // 32-bit value, and a refused call must not grow the list towards it.
        EXPECT_LE(sa->state()->trackCount(), skeleton::AnimationState::kMaxTracks);
    };
    // The error is matched as a part of the message, so text that Lua adds around it, such as a
    // position, does not matter.
    struct Case {
        std::string what;
        std::string chunk;
        std::string error;
    } cases[] = {
        {"an unknown name", R"(UITools.PlaySkeletonAnim(hero, 0, "nosuch", true))", "Animation not found: nosuch"},
        {"an empty name", R"(UITools.PlaySkeletonAnim(hero, 0, "", false))", "Animation not found"},
        {"a negative track", R"(UITools.PlaySkeletonAnim(hero, -1, "attack", false))", "negative track index"},
        {"the highest track", R"(UITools.PlaySkeletonAnim(hero, 2147483647, "attack", false))", "above the last track"},
        {"a queue on the highest track", R"(UITools.AddSkeletonAnim(hero, 2147483647, "attack", false, 0))", "above the last track"},
        {"a stop on the highest track", R"(UITools.StopSkeletonAnim(hero, 2147483647, 0.1))", "above the last track"},
        {"an unknown name with data", R"(UITools.PlaySkeletonAnimWithSkeletonData(hero, "", 0, "nosuch", true))",
         "Animation not found: nosuch"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string got = Try(c.chunk);
        EXPECT_NE(got.find(c.error), std::string::npos) << got;
        stillIdle();
        // Checked before and after a frame, because a refused call could leave track 0 intact at
        // first and lose it only in the update.
        Step();
        stillIdle();
        // The good call queues on track 1, so track 0 keeps playing idle and the same check holds
        // in the next pass.
        EXPECT_EQ(Try(R"(UITools.AddSkeletonAnim(hero, 1, "attack", false, 0))"), "ok") << "a following call works";
        Step();
    }
    // Replacing the animation on track 0 must still work after all the refusals; otherwise
    // stillIdle would also pass on a state that had stopped accepting changes.
    EXPECT_EQ(Try(R"(UITools.PlaySkeletonAnim(hero, 0, "attack", false))"), "ok");
    EXPECT_EQ(sa->state()->GetCurrent(0)->animation()->name, "attack");
}

}  // namespace
