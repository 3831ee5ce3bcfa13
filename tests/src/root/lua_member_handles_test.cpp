// Handles the scripts keep to members of objects that end before them: a delegate field of a
// destroyed component, the resource manager after its release. Real LuaJIT through the Lua host's
// bindings: each use after the end is harmless (no crash under the sanitizers), and the app goes
// on (a following frame and call work).

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "core/LuaModule.h"
#include "root/RadavClientBoot.h"
#include "engine/ComponentFactory.h"
#include "engine/Debug.h"
#include "engine/Engine.h"
#include "engine/GameObject.h"
#include "engine/Scene.h"
#include "lua/State.h"

namespace {

// Each test gets a freshly started engine and a Lua host that is constructed but not initialised,
// so no Main.lua has to be found; the tests define their own script functions through Lua().
class MemberHandlesTest : public ::testing::Test {
protected:
    void SetUp() override {
        engine::Engine::Start();
        engine::Debug::SetConsoleOutput(false);
        // The component cases below are created by type name, so the names must be registered
        // before any test body runs.
        RegisterAppComponentTypes();
        module_ = std::make_unique<LuaModule>();
    }
    void TearDown() override {
        // The host is destroyed while the engine still runs, the reverse of the order in SetUp.
        module_.reset();
        engine::Engine::Shutdown();
    }
    lua::State& Lua() { return *module_->lua(); }
    std::unique_ptr<LuaModule> module_;
};

// Keep leaves the delegate field in the global `held` and adds one function; UseLater works on
// that same handle after the component is gone.
TEST_F(MemberHandlesTest, ADelegateOfADestroyedComponentStaysSafeToUse) {
    Lua().DoString(R"(
        function Keep(component, field)
            held = component[field]
            held:Add(function() end)
            return held.count
        end
        function UseLater()
            held:Add(function() end)
            local n = held.count
            held:Clear()
            return n .. "," .. held.count
        end
    )", "handles");
    struct Case {
        const char* type;
        const char* field;
    } cases[] = {
        {"FrameAnimPlayer", "onFinish"},
        {"TargetTrace", "onFinish"},
        {"SlotsReel", "stopedCallBack"},
        {"SlotsReel", "initCallBack"},
        {"SlotsController", "spinEndCallBack"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.type) + "." + c.field);
        {
            // The inner scope also ends the C++ handles, so later uses go through what the script
            // holds.
            auto object = engine::GameObject::Create("holder");
            auto component = engine::ComponentFactory::Create(c.type, *object);
            EXPECT_EQ(Lua().GetFunction("Keep").Invoke<int>(component.get(), std::string(c.field)), 1);
            engine::DestroyImmediate(object.get());
        }
        // A frame and a full collection come before the next use, so anything waiting to be freed
        // has been freed by then.
        engine::Engine::Get().Step(0.02f);
        Lua().DoString("collectgarbage('collect')", "gc");
        // One function from Keep plus one added now gives 2, and Clear brings it to 0: the held
        // delegate keeps its contents and still works.
        EXPECT_EQ(Lua().GetFunction("UseLater").Invoke<std::string>(), "2,0");
        // Dropping the handle and collecting here makes its clean-up run inside this case's trace,
        // not during a later one.
        Lua().DoString("held = nil collectgarbage('collect')", "drop");
    }
}

TEST_F(MemberHandlesTest, TheResourceManagerAScriptHoldsOutlivesItsRelease) {
    Lua().DoString(R"(
        function ReleaseTwice()
            local r = Corlanix.ResourceManager.getInstance()
            r:OnRelease()
            r:OnRelease()  -- the handle still answers: the released instance, emptied
            r:Update()
            r:UnloadAssetbundles()
            local again = Corlanix.ResourceManager.getInstance()
            again:Update()
            return rawequal(r, again) and "same" or "fresh"
        end
    )", "release");
    // The released instance and the one fetched afterwards are different objects, so rawequal is
    // false.
    EXPECT_EQ(Lua().GetFunction("ReleaseTwice").Invoke<std::string>(), "fresh");
    engine::Engine::Get().Step(0.02f);
    Lua().DoString("collectgarbage('collect')", "gc");
    // The second round releases the instance that the first round left behind, after a frame and a
    // collection.
    EXPECT_EQ(Lua().GetFunction("ReleaseTwice").Invoke<std::string>(), "fresh");
}

}  // namespace
