// The root object's frame in the run state: modules in creation order, then the resource
// manager's step; a module whose update fails cuts that frame short, and only that frame.

#include "root_test_support.h"

#include "root/AppRunState.h"
#include "root/RadavClientBoot.h"

namespace {

using namespace roottest;

// Drives whole engine frames over a root object whose modules are fakes, and compares the calls
// each frame leaves in the shared record. Start-up runs for ten ticks, the real modules are
// swapped for fakes, and only then does ChangeState(2) initialise whatever the registry holds, so
// fakes must be added and configured before that call. Update failures are switched on later
// through the fixture's own pointers, and LastFrame isolates the newest frame from the ones before
// it.
constexpr float kDt = 1.0f / 16.0f;

class FrameTest : public RootEngineTest {
protected:
    // Start-up up to state 0, fake modules in place of the real ones, then the run state.
    RadavClient* BootIntoRun() {
        CreateRootObject();
        for (int i = 0; i < 10; ++i) Step(kDt);
        RadavClient* root = RadavClient::Instance();
        root->RemoveAllModules();
        for (const char* name : {"NativeModule", "InputModule", "LuaModule", "NetModule"}) {
            auto module = std::make_shared<FakeModule>(name);
            modules.push_back(module);
            root->AddModule(module);
        }
        EXPECT_TRUE(root->ChangeState(2));
        Trace::Clear();
        return root;
    }
    // The record without the run state's call into the push bridge (its order is the run
    // state's test).
    static Lines ModuleCalls() { return Calls({"FirebaseMessageUtil."}); }
    // The record of the last frame only.
    static Lines LastFrame() {
        // A line starting with "frame " opens a new frame and discards what was gathered so far:
        // "frame 1", "A", "frame 2", "B" gives just "B". With no such line in the record, the
        // whole record comes back.
        Lines out;
        for (const auto& call : Trace::Calls()) {
            if (call.rfind("frame ", 0) == 0) {
                out.clear();
            } else {
                out.push_back(call);
            }
        }
        return out;
    }

    // Held in creation order beside the registry, so an index picks a fake: 2 is LuaModule.
    std::vector<std::shared_ptr<FakeModule>> modules;
};

TEST_F(FrameTest, EnteringTheRunStateInitialisesTheModulesOnceInCreationOrder) {
    CreateRootObject();
    for (int i = 0; i < 10; ++i) Step(kDt);
    RadavClient* root = RadavClient::Instance();
    root->RemoveAllModules();
    auto native = std::make_shared<FakeModule>("NativeModule");
    auto input = std::make_shared<FakeModule>("InputModule");
    input->initResult = false;  // logged; the others go on
    auto lua = std::make_shared<FakeModule>("LuaModule");
    for (auto& m : {native, input, lua}) root->AddModule(m);
    Trace::Clear();

    ASSERT_TRUE(root->ChangeState(2));
    EXPECT_EQ(ModuleCalls(), (Lines{"NativeModule.Initialize", "InputModule.Initialize", "LuaModule.Initialize"}));
    EXPECT_TRUE(Logged("Error: Error : GameModule(InputModule) Initialize false."));
    EXPECT_EQ(lua->owner_, root) << "each module gets the root object as its registry";
    // The cast checks that the current state really is the run state before its progress is read.
    // Done is reached although InputModule returned false, so a false result does not hold up the
    // modules.
    auto* run = dynamic_cast<AppRunState*>(root->FSM()->CurState());
    ASSERT_NE(run, nullptr);
    EXPECT_EQ(run->isInitModules(), AppRunState::ModulesInitState::Done);

    Step(kDt);
    EXPECT_EQ(LastFrame(), (Lines{"NativeModule.OnUpdate", "InputModule.OnUpdate", "LuaModule.OnUpdate",
                                  "ResourceManager.Update"}));
}

TEST_F(FrameTest, AModuleInitialisationErrorShowsTheFailureDialogAndNothingIsTickedAfterwards) {
    CreateRootObject();
    for (int i = 0; i < 10; ++i) Step(kDt);
    RadavClient* root = RadavClient::Instance();
    root->RemoveAllModules();
    auto native = std::make_shared<FakeModule>("NativeModule");
    auto lua = std::make_shared<FakeModule>("LuaModule");
    // Throwing is treated differently from returning false: it ends the initialisation, so
    // NetModule, added after LuaModule, is not initialised at all.
    lua->throwOnInit = true;
    auto net = std::make_shared<FakeModule>("NetModule");
    for (auto& m : {native, lua, net}) root->AddModule(m);
    Trace::Clear();

    ASSERT_TRUE(root->ChangeState(2));
    EXPECT_EQ(ModuleCalls(), (Lines{"NativeModule.Initialize", "LuaModule.Initialize",
                              "InitErrorTipsHelper.ShowFromException:InitFaild,LuaModule init failed"}));
    Step(kDt);
    Step(kDt);
    EXPECT_EQ(LastFrame(), (Lines{"ResourceManager.Update"})) << "no module tick, no pump";
}

TEST_F(FrameTest, AFailingModuleUpdateSkipsTheRestOfThatFrameOnly) {
    BootIntoRun();
    Step(kDt);
    EXPECT_EQ(LastFrame(), (Lines{"NativeModule.OnUpdate", "InputModule.OnUpdate", "LuaModule.OnUpdate",
                                  "NetModule.OnUpdate", "ResourceManager.Update"}));

    modules[2]->throwOnUpdate = true;  // LuaModule
    // Emptied so that the error found below can only come from the failing frame.
    log.clear();
    Step(kDt);
    // LuaModule.OnUpdate is still in the list because the fake records its call before it throws;
    // NetModule.OnUpdate and ResourceManager.Update are missing.
    EXPECT_EQ(LastFrame(), (Lines{"NativeModule.OnUpdate", "InputModule.OnUpdate", "LuaModule.OnUpdate"}))
        << "the later module and the resource manager's step are skipped";
    bool reported = false;
    for (const auto& line : log) {
        reported = reported || (line.rfind("Exception: ", 0) == 0 && line.find("LuaModule update failed") != std::string::npos);
    }
    EXPECT_TRUE(reported) << "the error goes to the engine log";

    modules[2]->throwOnUpdate = false;
    Step(kDt);
    EXPECT_EQ(LastFrame(), (Lines{"NativeModule.OnUpdate", "InputModule.OnUpdate", "LuaModule.OnUpdate",
                                  "NetModule.OnUpdate", "ResourceManager.Update"}))
        << "the next frame starts again with the first module";
}

TEST_F(FrameTest, EnteringTheRunStateASecondTimeNeitherCreatesNorInitialisesAgain) {
    RadavClient* root = BootIntoRun();
    // Going back to state 1 empties the registry, which makes the second entry into state 2 start
    // with zero modules. A count above zero afterwards would mean that the run state had built
    // them itself.
    ASSERT_TRUE(root->ChangeState(1));
    EXPECT_EQ(root->ModuleCount(), 0) << "leaving the run state releases the modules";
    Trace::Clear();
    ASSERT_TRUE(root->ChangeState(2));
    EXPECT_EQ(root->ModuleCount(), 0);
    // No module is made or initialised; leaving the update state reports its end milestone.
    EXPECT_EQ(ModuleCalls(), (Lines{"AppUpdateState.OnLeave:AppRun", "Facebook.LogAppEvent:vx_hot_update_end,0,",
                                    "HalcyraAnalyseSystem.ReportEvent:vx_hot_update_end"}));
}

}  // namespace
