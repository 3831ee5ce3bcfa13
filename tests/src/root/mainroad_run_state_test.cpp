// The run state: what entering it does besides the modules, and a module whose initialisation
// raises an error.

#include "root_test_support.h"

#include "engine/Permission.h"

#include "root/AppRunState.h"
#include "core/PersistentDataMgr.h"
#include "root/RadavClientBoot.h"
#include "engine/Preferences.h"
#include "hotupdate/DownloadQueue.h"
#include "hotupdate/VersionManager.h"

namespace {

using namespace roottest;

constexpr float kDt = 1.0f / 16.0f;

// The fixture enters state 2 by hand: BootWith starts the root object and swaps its modules for
// fakes, the test calls ChangeState(2), and the checks compare the trace, the stored preferences
// and the permission requests. ChangeState does the entry work before it returns, so the tests
// check its results without stepping a frame first.
class RunStateTest : public RootEngineTest {
protected:
    // The static state of VersionManager is reset while its object is still held and the engine is
    // still up. The group map is reached through a static call, so entries left in it could show
    // up in the next test.
    void TearDown() override {
        VersionManager::ResetClassState();
        versionObject_ = nullptr;
        RootEngineTest::TearDown();
    }
    // Ten frames of 1/16 s give the root object 0.625 s of start-up before its own modules are
    // removed. The fakes are then added in the order given, which is the order the initialisation
    // walk is expected to follow. The trace is cleared last, so calls made during the boot cannot
    // enter a test's comparison.
    RadavClient* BootWith(std::vector<std::shared_ptr<FakeModule>> fakes) {
        CreateRootObject();
        for (int i = 0; i < 10; ++i) Step(kDt);
        RadavClient* root = RadavClient::Instance();
        root->RemoveAllModules();
        for (auto& m : fakes) root->AddModule(m);
        Trace::Clear();
        return root;
    }
    // The cast yields null if state 2 is of another type, and callers use the result without a
    // check.
    static AppRunState* Run(RadavClient* root) { return dynamic_cast<AppRunState*>(root->FSM()->GetStateByID(2)); }

    // The version manager with a group map of automatic and other groups, some downloaded: the
    // groups the run state must queue are "AutoA" and "AutoFailed", in that order.
    void GroupsForAutoDownload() {
        // An instance that already exists is reused; versionObject_ then stays null.
        if (VersionManager::Instance() == nullptr) {
            versionObject_ = engine::GameObject::Create("VersionManager");
            versionObject_->AddComponent<VersionManager>();
        }
        // A fatal assertion returns from this helper only, not from the calling test, and it
        // compiles only because the helper returns void.
        ASSERT_NE(VersionManager::Instance(), nullptr);
        auto& map = VersionManager::groupMap();
        map.clear();
        for (auto [name, automatic] : {std::pair{"AutoA", true}, std::pair{"Manual", false}, std::pair{"AutoDone", true},
                                       std::pair{"AutoFailed", true}}) {
            auto config = std::make_shared<morvane::Scripts::GroupAssetConfig>();
            config->GroupName = name;
            config->IsAutoDownload = automatic;
            map.emplace_back(name, config);
        }
        // AutoA has no entry here, AutoDone stands at 100 and AutoFailed at -1. With Manual ruled
        // out by its flag, two of the four groups are left to queue, so a negative value must
        // count as not downloaded.
        VersionManager::Instance()->downloadGroup = {{"AutoDone", 100.0f}, {"AutoFailed", -1.0f}};
    }
    // The keys the queue "None" holds, in the order they wait.
    static std::string AutoQueue() {
        // A missing queue becomes a text, so the comparison fails with a readable message instead
        // of a null access.
        auto queue = VersionManager::FindQueue("None");
        if (!queue) return "no queue";
        std::string keys;
        // Items in progress come before the prepared ones, so a group that has already started
        // still reads as first in line. The braces copy both lists; reading them leaves the queue
        // as it was.
        for (const auto& list : {queue->Progressing, queue->Prepared}) {
            for (const auto& item : list) keys += (keys.empty() ? "" : ",") + item->Key;
        }
        return keys + " cached " + std::to_string(queue->Cache.size());
    }

    std::shared_ptr<engine::GameObject> versionObject_;
};

TEST_F(RunStateTest, EnteringStoresTheRunningMarkShowsTheRunTextAndLogsTheStart) {
    std::vector<std::string> progress;
    RadavClient::updateProgress.Add(
        [&](const std::string& info, float p, bool, const std::string&, const std::string&) {
            progress.push_back(info + "@" + std::to_string(p));
        });
    RadavClient* root = BootWith({std::make_shared<FakeModule>("NativeModule")});
    // The mark must still be absent after the boot, or the 1 found below would prove nothing about
    // entering the state.
    ASSERT_EQ(engine::Preferences::GetInt("RunningKey", 0), 0);
    engine::Debug::SetFilterLogType(engine::LogType::Log);  // information lines pass
    ASSERT_TRUE(root->ChangeState(2));
    EXPECT_EQ(engine::Preferences::GetInt("RunningKey", 0), 1);
    ASSERT_FALSE(progress.empty());
    // The handler was connected before the boot and has start-up texts too, so only the last entry
    // is looked at. std::to_string prints six decimals: full progress reads "@1.000000", which
    // contains "@1.0".
    EXPECT_NE(progress.back().find("@1.0"), std::string::npos) << progress.back();
    EXPECT_TRUE(std::any_of(log.begin(), log.end(),
                            [](const std::string& line) { return line.find("游戏开始运行") != std::string::npos; }))
        << ::testing::PrintToString(log);
}

// A module that notes, when it is initialised, what entering the run state has stored and
// queued so far.
class RunningKeyProbe : public FakeModule {
public:
    using FakeModule::FakeModule;
    // Both facts are recorded before the base class is called, so they stand ahead of
    // "NativeModule.Initialize" in the trace and show that the mark and the queue precede the
    // first module.
    bool Initialize(Corlanix::IGameModuleManager& owner) override {
        Trace::Record("RunningKey=" + std::to_string(engine::Preferences::GetInt("RunningKey", 0)));
        auto queue = VersionManager::FindQueue("None");
        Trace::Record(std::string("auto downloads ") + (queue ? "queued" : "not queued"));
        return FakeModule::Initialize(owner);
    }
};

TEST_F(RunStateTest, EnteringMakesEachOfItsCallsOnceInItsOrder) {
    RadavClient::updateProgress.Add([](const std::string& info, float p, bool, const std::string&, const std::string&) {
        Trace::Record("progress:" + info + "@" + std::to_string(p));
    });
    auto native = std::make_shared<RunningKeyProbe>("NativeModule");
    auto failing = std::make_shared<FakeModule>("InputModule");
    failing->initResult = false;  // logged; the walk and the later steps go on
    auto net = std::make_shared<FakeModule>("NetModule");
    // Ticks are kept out of the trace for all three fakes; five frames run below, and their update
    // lines would break the exact comparison.
    net->recordUpdates = false;
    native->recordUpdates = false;
    failing->recordUpdates = false;
    RadavClient* root = BootWith({native, failing, net});
    GroupsForAutoDownload();
    // The notification permission (API level 33, not granted) is asked for after the modules.
    engine::Permission::ClearRequests();
    // 99 cannot be mistaken for a real count: if the answer below never runs, the check for 0
    // fails.
    std::size_t requestsAtNet = 99;
    // The count is taken while the last module initialises, so 0 there and one request afterwards
    // place the request behind the whole walk.
    Trace::Answer("NetModule.Initialize", [&] {
        requestsAtNet = engine::Permission::Requests().size();
        return 0;
    });
    ASSERT_TRUE(root->ChangeState(2));
    EXPECT_EQ(requestsAtNet, 0u);
    EXPECT_EQ(engine::Permission::Requests(), (Lines{"android.permission.POST_NOTIFICATIONS"}));
    EXPECT_EQ(AutoQueue(), "AutoA,AutoFailed cached 2") << "exactly the automatic groups not downloaded, in map order";
    for (int i = 0; i < 5; ++i) Step(kDt);  // frames of the run state make none of these calls again

    Lines expected;
    const Lines calls = Calls({"AppStartupState", "AppUpdateState", "ResourceManager.Update"});
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.front().rfind("progress:", 0), 0u) << "the run text comes first: " << ::testing::PrintToString(calls);
    EXPECT_NE(calls.front().find("@1.0"), std::string::npos) << "at full progress";
    // The wording of the run text is taken over from the trace itself. Only its prefix and
    // progress are tested, so a changed text does not fail here.
    expected.push_back(calls.front());
    expected.insert(expected.end(), {"RunningKey=1", "auto downloads queued", "NativeModule.Initialize", "InputModule.Initialize",
                                     "NetModule.Initialize"});
    EXPECT_EQ(calls, expected);
    // Done is reached although InputModule returned false; only a raised error stops the walk, as
    // the next test shows.
    EXPECT_EQ(Run(root)->isInitModules(), AppRunState::ModulesInitState::Done);
}

TEST_F(RunStateTest, AModuleRaisingOnInitialiseShowsTheFailureDialogAndNothingIsTickedAfterwards) {
    auto native = std::make_shared<FakeModule>("NativeModule");
    auto lua = std::make_shared<FakeModule>("LuaModule");
    lua->throwOnInit = true;
    auto net = std::make_shared<FakeModule>("NetModule");
    RadavClient* root = BootWith({native, lua, net});
    engine::Permission::ClearRequests();
    ASSERT_TRUE(root->ChangeState(2));
    const Lines calls = Calls();
    EXPECT_EQ(CountOf("NetModule.Initialize"), 0) << "the walk stops at the failing module";
    EXPECT_EQ(CountOf("InitErrorTipsHelper.ShowFromException:InitFaild,LuaModule init failed"), 1)
        << ::testing::PrintToString(calls);
    // The marker stays at Created, which tells a walk that broke off from one that ended with a
    // module reporting false.
    EXPECT_EQ(Run(root)->isInitModules(), AppRunState::ModulesInitState::Created);
    EXPECT_TRUE(engine::Permission::Requests().empty()) << "the steps after the failure do not run";

    // NativeModule was initialised before the error and still records its updates, so a tick in
    // these two frames would show.
    Trace::Clear();
    Step(kDt);
    Step(kDt);
    EXPECT_EQ(CountOf("NativeModule.OnUpdate"), 0) << "no module tick and no pump";
}

}  // namespace
