// The version manager against the content server: check outcomes, roll-back, group download
// items and their progress, the preload set, clearing groups and the run-time re-check.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "vm_support/vm_fixture.h"

namespace {

using morvane::OperationStatus;

// Packs two content versions into a fresh temporary folder per test, then drives the version
// manager through real checks and downloads against a local content server. A test calls Prepare
// first, starts a vm_test::Server on the packed folder and an App, runs Init to its end, and only
// then sets the download URL and starts a check. App::Run steps the engine until the given
// coroutine finishes. Much of the state, such as isChecking and the download progress, is read
// through statics of VersionManager, so assertions read it there rather than on the instance.
class VmUpdate : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = vm_test::MakeTempDir("radav_vmupdate_");
        source_ = root_ + "/src";
        server_ = root_ + "/server";
        app_ = root_ + "/app";
    }
    void TearDown() override {
        // The error_code overload reports a failed removal through ec instead of throwing out of
        // TearDown.
        std::error_code ec;
        std::filesystem::remove_all(root_, ec);
    }
    // v1 built in, v2 on the server.
    void Prepare(bool completePkg = false) {
        // Both versions are written into the same source folder, so v1 has to be packed before v2
        // is written over it. The v1 pack goes to server-v1 and not to server_, so the server that
        // the tests start on server_ is handed the v2 pack.
        vm_test::WriteContent(source_, "v1", completePkg);
        vm_test::Pack(vm_test::Description(source_, 100), root_ + "/v1.json", app_ + "/streaming", root_ + "/server-v1");
        vm_test::WriteContent(source_, "v2", completePkg);
        vm_test::Pack(vm_test::Description(source_, 200), root_ + "/v2.json", "", server_);
    }
    std::string root_, source_, server_, app_;
};

TEST_F(VmUpdate, CheckOutcomesTable) {
    Prepare();
    vm_test::Server content(server_);
    // Both failing rows expect v1 to stay in use. They fail at different points: one address is
    // expected to refuse the connection, the other reaches the running server but asks for a
    // folder that was never packed.
    struct Case {
        const char* name;
        std::string url;
        OperationStatus check;
        bool rolledBack;
        std::string version;
    } cases[] = {
        {"new version", content.base() + "main/", OperationStatus::Success, false, "v2"},
        {"unreachable server", "http://127.0.0.1:9/main/", OperationStatus::Failed, true, "v1"},
        {"wrong folder", content.base() + "nothing/", OperationStatus::Failed, true, "v1"},
    };
    for (auto& c : cases) {
        std::error_code ec;
        // Drops what the previous row downloaded before the next App is built. Without this, the
        // v2 files of the first row would still be there when the later rows expect v1.
        std::filesystem::remove_all(app_ + "/persistent", ec);
        vm_test::App app(app_);
        ASSERT_TRUE(app.Run(app.vm->StartCoroutine(app.vm->Init()))) << c.name;
        EXPECT_TRUE(VersionManager::HasGroup(std::vector<std::string>{"Base", "Extra"})) << c.name;
        VersionManager::SetDownloadURL(c.url);
        vm_test::FlowResult result;
        ASSERT_TRUE(app.Run(app.vm->StartCoroutine(vm_test::UpdateFlow(app.vm, result, "s")))) << c.name;
        EXPECT_EQ(result.check, c.check) << c.name;
        EXPECT_EQ(VersionManager::SkipMainHotUpdateThisLaunch, c.rolledBack) << c.name;
        // A failed update must leave one complete version behind, not a mix, so wholeness is
        // checked apart from the version name.
        auto consistency = vm_test::CheckConsistency();
        EXPECT_TRUE(consistency.whole) << c.name << ": " << consistency.problem;
        EXPECT_EQ(consistency.version, c.version) << c.name;
        EXPECT_FALSE(VersionManager::isChecking) << c.name;
        // A second check once the manifests are current downloads nothing and succeeds.
        if (c.check == OperationStatus::Success) {
            // Idle is the starting value so that a callback that never runs cannot pass for
            // Success.
            OperationStatus again = OperationStatus::Idle;
            ASSERT_TRUE(app.Run(app.vm->UpdateVersionAsync([&](OperationStatus s) { again = s; })));
            EXPECT_EQ(again, OperationStatus::Success);
        }
    }
}

// A failed check lets go of the check before it calls back, so a callback that checks again is
// not held behind the check that called it.
TEST_F(VmUpdate, AFailedCheckReleasesTheCheckBeforeItsCallback) {
    Prepare();
    vm_test::Server content(server_);
    vm_test::App app(app_);
    ASSERT_TRUE(app.Run(app.vm->StartCoroutine(app.vm->Init())));
    VersionManager::SetDownloadURL("http://127.0.0.1:9/main/");
    // Starts as true, so the later EXPECT_FALSE holds only if the callback ran and saw the flag
    // already cleared.
    bool checkingInCallback = true;
    std::shared_ptr<engine::Coroutine> again;
    OperationStatus first = OperationStatus::Idle;
    OperationStatus second = OperationStatus::Idle;
    ASSERT_TRUE(app.Run(app.vm->UpdateVersionAsync([&](OperationStatus s) {
        first = s;
        checkingInCallback = VersionManager::isChecking;
        // The address is switched inside the callback, before the second check starts, so the same
        // manager fails first and then succeeds without a new App.
        VersionManager::SetDownloadURL(content.base() + "main/");
        again = app.vm->UpdateVersionAsync([&](OperationStatus s2) { second = s2; });
    })));
    EXPECT_EQ(first, OperationStatus::Failed);
    EXPECT_FALSE(checkingInCallback);
    ASSERT_NE(again, nullptr);
    // The first Run waits only for the first check. The second one was started from within its
    // callback and may still be under way, so it is run to its end separately.
    ASSERT_TRUE(app.Run(again));
    EXPECT_EQ(second, OperationStatus::Success);
    EXPECT_FALSE(VersionManager::isChecking);
}

TEST_F(VmUpdate, ItemProgressRisesToDoneInBatches) {
    Prepare();
    vm_test::Server content(server_);
    vm_test::App app(app_);
    ASSERT_TRUE(app.Run(app.vm->StartCoroutine(app.vm->Init())));
    VersionManager::SetDownloadURL(content.base() + "main/");
    OperationStatus check = OperationStatus::Idle;
    ASSERT_TRUE(app.Run(app.vm->StartCoroutine(app.vm->CheckUpdateVersionWithProgress([&](OperationStatus s) { check = s; }))));
    ASSERT_EQ(check, OperationStatus::Success);
    app.vm->InitDownloadStatus();
    EXPECT_FLOAT_EQ(VersionManager::GetDownloadProgress(std::string("Extra")), -1.0f) << "changed bundles: unknown";
    // Writes the -1 entry by hand, so that Create is seen to turn an existing negative entry into
    // 0.
    app.vm->downloadGroup["Extra"] = -1.0f;
    std::vector<std::string> changes;
    // Despite its name, this registers a handler that is called with the key of each group whose
    // state changes.
    VersionManager::AddDownloadStateChangeDelete([&](const std::string& key) { changes.push_back(key); });
    int completed = 0;
    auto item = VersionManager::DownloadItem::Create("Extra", [&](VersionManager::DownloadItem&) { ++completed; });
    EXPECT_FLOAT_EQ(VersionManager::GetDownloadProgress(std::string("Extra")), 0.0f) << "a failed entry starts again from 0";
    std::vector<std::size_t> batches;
    std::vector<float> seen;
    auto routine = app.vm->StartCoroutine(item->StartDownload());
    ASSERT_TRUE(app.Run(routine, 20000, [&] {
        seen.push_back(VersionManager::GetDownloadProgress(std::string("Extra")));
        if (item->DownloadFiles) {
            // The lambda runs repeatedly while the download goes on. The static pointer remembers
            // the last DownloadFiles object, so a batch is counted once, when a different object
            // appears, and not on every call.
            static const void* last = nullptr;
            if (last != item->DownloadFiles.get()) {
                last = item->DownloadFiles.get();
                batches.push_back(item->DownloadFiles->files.size());
            }
        }
    }));
    // Twelve files go out at most five at a time: 5 + 5 + 2.
    EXPECT_EQ(batches, (std::vector<std::size_t>{5, 5, 2}));
    for (std::size_t i = 1; i < seen.size(); ++i) {
        EXPECT_GE(seen[i], seen[i - 1]) << "progress never goes back";
        // Progress uses two scales: a fraction from 0 to 1 while downloading, and the value 100
        // once done. The last step therefore jumps from at most 1 to 100, which still counts as
        // rising.
        EXPECT_TRUE((seen[i] >= 0.0f && seen[i] <= 1.0f) || seen[i] == 100.0f) << seen[i];
    }
    EXPECT_FLOAT_EQ(VersionManager::GetDownloadProgress(std::string("Extra")), 100.0f);
    EXPECT_EQ(item->State(), VersionManager::DownloadStatus::Done);
    EXPECT_EQ(completed, 1);
    EXPECT_EQ(changes, (std::vector<std::string>{"Extra", "Extra"})) << "Progressing, then Done";
    // Cleared: the group's bundles go, the resource manager's files stay.
    const auto bundles = VersionManager::GetDownloadDataPath();
    // These two files sit in the same folder as the group's bundles but belong to no group, so a
    // clear that emptied the whole folder would be caught here.
    vm_test::Write(bundles + "/Info_Local.assetbundle", "resource manager's map");
    vm_test::Write(bundles + "/AssetBundle", "resource manager's manifest");
    app.vm->SaveDownloadData("status");
    // Read before the clear, because the test compares Base with its own earlier value and not
    // with a fixed number.
    const float base = VersionManager::GetDownloadProgress(std::string("Base"));
    ASSERT_TRUE(app.Run(app.vm->ClearResByGroupNames({"Extra"})));
    EXPECT_TRUE(morvane::FileExists(bundles + "/Info_Local.assetbundle"));
    EXPECT_TRUE(morvane::FileExists(bundles + "/AssetBundle"));
    EXPECT_EQ(app.vm->GetDownloadData(), "status");
    EXPECT_FLOAT_EQ(VersionManager::GetDownloadProgress(std::string("Extra")), -1.0f) << "no longer downloaded";
    EXPECT_FLOAT_EQ(VersionManager::GetDownloadProgress(std::string("Base")), base) << "the other group untouched";
}

TEST_F(VmUpdate, CompletePackageHasAnEmptyPreloadSet) {
    for (bool complete : {false, true}) {
        std::error_code ec;
        // Removes the whole root, server folder included, so the complete pass cannot pick up
        // packs or downloads of the pass before it. Prepare then builds everything again.
        std::filesystem::remove_all(root_, ec);
        Prepare(complete);
        vm_test::Server content(server_);
        vm_test::App app(app_);
        ASSERT_TRUE(app.Run(app.vm->StartCoroutine(app.vm->Init())));
        VersionManager::SetDownloadURL(content.base() + "main/");
        vm_test::FlowResult result;
        // The check has to finish before the preload size is asked for, since the size is worked
        // out against the version the check found.
        ASSERT_TRUE(app.Run(app.vm->StartCoroutine(app.vm->CheckUpdateVersionWithProgress([](OperationStatus) {}))));
        ASSERT_TRUE(app.Run(app.vm->GetPreloadResDownloadSize()));
        ASSERT_TRUE(app.vm->preloadResDownloadSize);
        if (complete) {
            EXPECT_TRUE(app.vm->preloadUpdateAssets.empty());
            EXPECT_EQ(app.vm->preloadResDownloadSize->downloadSize, 0);
            EXPECT_TRUE(app.vm->preloadResDownloadSize->changes.empty());
        } else {
            // The main script must be in the preload set of an incomplete package. This shows that
            // the empty set in the other pass comes from the package and not from a calculation
            // that yields nothing.
            EXPECT_NE(std::find(app.vm->preloadUpdateAssets.begin(), app.vm->preloadUpdateAssets.end(), vm_test::kMainLua),
                      app.vm->preloadUpdateAssets.end());
            EXPECT_GT(app.vm->preloadResDownloadSize->downloadSize, 0);
        }
    }
}

TEST_F(VmUpdate, ReCheckThatStopsAnEarlierOneReleasesTheCheck) {
    Prepare();
    vm_test::Server content(server_);
    vm_test::App app(app_);
    ASSERT_TRUE(app.Run(app.vm->StartCoroutine(app.vm->Init())));
    VersionManager::SetDownloadURL(content.base() + "main/");
    // The decision takes a few frames, then asks for a data update.
    VersionManager::SetRuntimeDecision([](bool& wants) -> engine::Routine {
        co_await engine::WaitForNextFrame{};
        wants = true;
    });
    app.vm->CheckHotUpdateStateInRunTime(false);
    // Run until the first re-check holds the check lock, then start a second one.
    for (int i = 0; i < 200 && !VersionManager::isChecking; ++i) app.Frame();
    ASSERT_TRUE(VersionManager::isChecking);
    // Started while the first re-check still holds the lock. If stopping the first one left
    // isChecking set, the new one would wait for a release that never comes.
    app.vm->CheckHotUpdateStateInRunTime(false);
    ASSERT_TRUE(app.Run(app.vm->runtimeCheckRoutine()));
    EXPECT_FALSE(VersionManager::isChecking);
    EXPECT_EQ(app.vm->runtimeCheckStatus(), OperationStatus::Success);
    OperationStatus later = OperationStatus::Idle;
    // The limit of 2000 turns a lock that was left behind into a failed assertion rather than a
    // hanging test.
    ASSERT_TRUE(app.Run(app.vm->UpdateVersionAsync([&](OperationStatus s) { later = s; }), 2000)) << "a later check never waits forever";
    EXPECT_EQ(later, OperationStatus::Success);
}

}  // namespace
