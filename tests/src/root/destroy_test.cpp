// The root object's destruction: the order of its steps, and every step running even when an
// earlier one fails.

#include "root_test_support.h"
#include "ui/RedPointManager.h"

#include "core/GameLogUtil.h"
#include "root/RadavClientBoot.h"
#include "engine/Scene.h"

namespace {

using namespace roottest;

// Destroys a booted root object and reads the shared call record to see which teardown steps ran,
// and in what order. BootInto brings the root to a chosen state with four fake modules, an open
// log file and an empty record; a test may then attach answers to named calls before DestroyRoot
// runs the teardown in a single call. An answer runs while its step is running, so it can sample
// the log file or the red-dot tree at that moment, or throw to make the step fail.
constexpr float kDt = 1.0f / 16.0f;

class DestroyTest : public RootEngineTest {
protected:
    // Start-up up to the first tick of the state machine, with fake modules in the registry and
    // the machine in state `state`; the record is empty afterwards.
    RadavClient* BootInto(std::uint32_t state) {
        CreateRootObject();
        for (int i = 0; i < 10; ++i) Step(kDt);
        RadavClient* root = RadavClient::Instance();
        EXPECT_NE(root, nullptr);
        EXPECT_TRUE(root->FSM()->IsInit());
        root->RemoveAllModules();  // the real modules make way for fakes
        for (const char* name : {"NativeModule", "InputModule", "LuaModule", "NetModule"}) {
            auto module = std::make_shared<FakeModule>(name);
            module->recordUpdates = false;
            modules.push_back(module);
            root->AddModule(module);
        }
        // Start-up has already reached state 0 by itself, so a change is requested for the other
        // states alone.
        if (state != 0) {
            EXPECT_TRUE(root->ChangeState(state));
        }
        // Without an open file the later checks that the log is closed would hold even if the
        // teardown never touched it.
        GameLogUtil::WriteLogicLog("a line so the day file is open");
        EXPECT_TRUE(GameLogUtil::IsLogFileOpen());
        Trace::Clear();
        return root;
    }

    void DestroyRoot(RadavClient* root) { engine::DestroyImmediate(root->gameObject()); }

    std::vector<std::shared_ptr<FakeModule>> modules;
};

TEST_F(DestroyTest, StepsRunInOrderFromTheRedDotTreeToTheBridges) {
    RadavClient* root = BootInto(1);
    bool logOpenWhenStateLeft = false;
    bool logClosedForBridges = false;
    // The answer samples the log file in the middle of the teardown; once DestroyRoot has
    // returned, the file is closed and the order could no longer be told.
    Trace::Answer("AppUpdateState.OnLeave", [&] {
        logOpenWhenStateLeft = GameLogUtil::IsLogFileOpen();
        return 0;
    });
    Trace::Answer("AdjustToolKit.OnDestroy", [&] {
        logClosedForBridges = !GameLogUtil::IsLogFileOpen();
        return 0;
    });

    // The red-dot tree goes first: it is gone when the modules are released.
    RedPointManager::Instance().RootNode()->AddChild(5, false);
    // The value is moved away from 10000, so that finding 10000 again during the module release
    // proves a reset and not an untouched counter.
    RedPointManager::dynamicID = 10042;
    bool treeReleasedForModules = false;
    Trace::Answer("NativeModule.OnRelease", [&] {
        treeReleasedForModules = !RedPointManager::HasInstance() && RedPointManager::dynamicID == 10000;
        return 0;
    });
    DestroyRoot(root);
    EXPECT_TRUE(treeReleasedForModules);
    EXPECT_EQ(Calls(), (Lines{"NativeModule.OnRelease", "InputModule.OnRelease",
                              "LuaModule.OnRelease", "NetModule.OnRelease", "AppUpdateState.OnLeave:none",
                              "Facebook.LogAppEvent:vx_hot_update_end,0,",
                              "HalcyraAnalyseSystem.ReportEvent:vx_hot_update_end", "AdjustToolKit.OnDestroy", "FirebaseUtils.OnDestroy", "TrtcUtil.OnDestroy",
                              "FBToolKit.OnDestroy"}));
    EXPECT_TRUE(logOpenWhenStateLeft);
    EXPECT_TRUE(logClosedForBridges) << "the log file is closed before the bridges are told";
    EXPECT_FALSE(GameLogUtil::IsLogFileOpen());
    EXPECT_EQ(RadavClient::Instance(), nullptr) << "no dangling root object";
}

TEST_F(DestroyTest, InTheRunStateTheModulesAreReleasedOnceTheStateFindsTheRegistryEmpty) {
    RadavClient* root = BootInto(2);
    Trace::Clear();  // the run state initialised the fakes
    DestroyRoot(root);
    for (const char* name : {"NativeModule", "InputModule", "LuaModule", "NetModule"}) {
        // Both the root's teardown and leaving the run state release modules. A count of 2 here
        // would mean that the state still found them in the registry.
        EXPECT_EQ(CountOf(std::string(name) + ".OnRelease"), 1) << name;
    }
    EXPECT_EQ(CountOf("FBToolKit.OnDestroy"), 1);
}

TEST_F(DestroyTest, AFailingStepDoesNotSkipTheLaterOnes) {
    struct Case {
        const char* failing;
    };
    // One failure from each stage of the teardown: a module's release, the state's leaving and a
    // bridge.
    const Case cases[] = {{"InputModule.OnRelease"}, {"AppUpdateState.OnLeave"},
                          {"FirebaseUtils.OnDestroy"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.failing);
        StartEngine(engine::RuntimePlatform::Android);
        // The fakes of the previous case are dropped, since BootInto appends four more to the same
        // vector on each call.
        modules.clear();

        RadavClient* root = BootInto(1);
        const std::string failing = c.failing;
        Trace::Answer(failing, [failing]() -> int { throw std::runtime_error(failing + " broke"); });
        DestroyRoot(root);

        EXPECT_FALSE(GameLogUtil::IsLogFileOpen()) << "the log file is closed all the same";
        for (const char* bridge : {"AdjustToolKit", "FirebaseUtils", "TrtcUtil", "FBToolKit"}) {
            // The count is 1 for FirebaseUtils even when it is the failing bridge, because a call
            // is recorded although its answer throws.
            EXPECT_EQ(CountOf(std::string(bridge) + ".OnDestroy"), 1) << bridge;
        }
        bool reported = false;
        for (const auto& line : log) reported = reported || line.find(failing + " broke") != std::string::npos;
        EXPECT_TRUE(reported) << "the failure is logged";
        if (failing != "AppUpdateState.OnLeave") {
            EXPECT_EQ(CountOf("AppUpdateState.OnLeave:none"), 1);
        }
    }
}

}  // namespace
