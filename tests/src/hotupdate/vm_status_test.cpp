// The version manager's download-status map read through its queries.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "engine/Engine.h"
#include "engine/GameObject.h"
#include "engine/Debug.h"
#include "hotupdate/VersionManager.h"
#include "hotupdate/morvane/Versions.h"
#include "sdk/NativeUtils.h"
#include "vm_support/vm_fixture.h"

namespace {

// Fills the download map by hand and checks what the progress, downloaded and group queries make
// of it, without downloading anything. Another test covers the saved status text and the JSON
// events passed to a sink. The queries are static but the map is reached through the instance, so
// each test starts its own engine and version manager in a temporary folder.
class VersionManagerStatus : public ::testing::Test {
protected:
    void SetUp() override {
        app_ = std::make_unique<vm_test::App>(root_);
        vm_ = app_->vm;
    }
    void TearDown() override {
        // The sink captures a vector local to the test body, which is gone by now, so it is
        // dropped before the shutdown below.
        NativeUtils::SetSink(nullptr);
        app_.reset();
        std::error_code ec;
        std::filesystem::remove_all(root_, ec);
    }
    std::string root_ = vm_test::MakeTempDir("radav_vmstatus_");
    std::unique_ptr<vm_test::App> app_;
    VersionManager* vm_ = nullptr;
};

struct ProgressCase {
    const char* name;
    std::vector<std::pair<std::string, float>> entries;
    std::vector<std::string> query;
    float expected;
};

TEST_F(VersionManagerStatus, CombinedProgressTable) {
    // A finished group counts as 1 and a missing one as 0: "half and missing" gives (0.5 + 0) / 2
    // = 0.25. When all are done the result is 100, not 1. It is -1 when one failed, when none has
    // an entry or when the list is empty.
    const ProgressCase cases[] = {
        {"done and half", {{"a", 100}, {"b", 0.5f}}, {"a", "b"}, 0.75f},
        {"both done", {{"a", 100}, {"b", 100}}, {"a", "b"}, 100.0f},
        {"one failed", {{"a", 100}, {"b", -1}}, {"a", "b"}, -1.0f},
        {"failed first", {{"a", -1}, {"b", 0.5f}}, {"a", "b"}, -1.0f},
        {"no entries", {}, {"a", "b"}, -1.0f},
        {"half and missing", {{"a", 0.5f}}, {"a", "b"}, 0.25f},
        {"empty list", {{"a", 100}}, {}, -1.0f},
        {"zero", {{"a", 0}}, {"a"}, 0.0f},
        {"above 100 counts as done", {{"a", 150}, {"b", 0}}, {"a", "b"}, 0.5f},
    };
    for (auto& c : cases) {
        // All rows share one map, so entries left from the row before would turn a missing group
        // into a known one.
        vm_->downloadGroup.clear();
        for (auto& [k, v] : c.entries) vm_->downloadGroup[k] = v;
        EXPECT_FLOAT_EQ(VersionManager::GetDownloadProgress(c.query), c.expected) << c.name;
    }
}

TEST_F(VersionManagerStatus, SingleGroupReadsAndDownloadedFlags) {
    vm_->downloadGroup = {{"done", 100.0f}, {"half", 0.4f}, {"failed", -1.0f}};
    struct Case {
        const char* group;
        float progress;
        bool downloaded;
    } cases[] = {{"done", 100.0f, true}, {"half", 0.4f, false}, {"failed", -1.0f, false}, {"unknown", -1.0f, false}};
    for (auto& c : cases) {
        EXPECT_FLOAT_EQ(VersionManager::GetDownloadProgress(std::string(c.group)), c.progress) << c.group;
        EXPECT_EQ(VersionManager::IsDownloaded(std::string(c.group)), c.downloaded) << c.group;
    }
    // An empty list counts as downloaded, although its combined progress is -1.
    EXPECT_TRUE(VersionManager::IsDownloaded(std::vector<std::string>{}));
    EXPECT_TRUE(VersionManager::HasGroup(std::vector<std::string>{}));
    EXPECT_FALSE(VersionManager::IsDownloaded(std::vector<std::string>{"done", "half"}));
    // The flag is static. A failed EXPECT does not leave the test, so the line that clears it
    // still runs.
    morvane::Versions::SimulationMode = true;
    EXPECT_TRUE(VersionManager::IsDownloaded(std::string("unknown"))) << "simulation mode reads everything as downloaded";
    morvane::Versions::SimulationMode = false;
}

TEST_F(VersionManagerStatus, StatusFileIsReplacedWholeAndEventNeedsMethod) {
    std::vector<std::string> events;
    NativeUtils::SetSink([&](const std::string& json) { events.push_back(json); });
    EXPECT_EQ(vm_->GetDownloadData(), "");
    vm_->SaveDownloadData("{\"a\":1}");
    vm_->SaveDownloadData("second");
    EXPECT_EQ(vm_->GetDownloadData(), "second");
    // No temporary file is left beside it.
    int files = 0;
    for (auto& e : std::filesystem::directory_iterator(VersionManager::GetDownloadDataPath())) {
        (void)e;
        ++files;
    }
    EXPECT_EQ(files, 1);
    VersionManager::DownloadInitFinishCallBackToLua();
    // An event without a "Method" key must not reach the sink, so the list below holds just the
    // one sent before it.
    NativeUtils::CallBackToLua({{"NoMethod", 1}});
    EXPECT_EQ(events, (std::vector<std::string>{"{\"Method\":\"DownloadInitFinish\"}"}));
}

}  // namespace
