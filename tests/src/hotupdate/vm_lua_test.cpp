// The scripts' view of the version manager and the resource manager, through real LuaJIT.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "engine/Debug.h"
#include "engine/Engine.h"
#include "engine/GameObject.h"
#include "hotupdate/HotUpdateBindings.h"
#include "hotupdate/ResourceManager.h"
#include "hotupdate/VersionManager.h"
#include "hotupdate/morvane/Versions.h"
#include "lua/Class.h"
#include "lua/State.h"
#include "vm_support/vm_fixture.h"

namespace {

// Binds the version and resource managers into a Lua state and runs script chunks against a live
// engine in a temporary folder. C++ seeds the download map and the script asserts on what the
// bound queries return, then a state change raised in C++ must reach a callback the script
// registered. Both chunks run in one state, so a global set by the first is still there for the
// second.
class HotUpdateLua : public ::testing::Test {
protected:
    void SetUp() override {
        app_ = std::make_unique<vm_test::App>(root_);
        vm_ = app_->vm;
        lua::Class<engine::Component, engine::Object>(state_, "engine.Component");
        BindVersionManagerLua(state_);
        BindResourceManagerLua(state_);
    }
    void TearDown() override {
        // The resource manager is a singleton that outlives the fixture, so it is released while
        // the engine still runs; resetting app_ then shuts the engine down.
        ResourceManager::getInstance().OnRelease();
        app_.reset();
        std::error_code ec;
        std::filesystem::remove_all(root_, ec);
    }
    std::string root_ = vm_test::MakeTempDir("radav_vmlua_");
    std::unique_ptr<vm_test::App> app_;
    VersionManager* vm_ = nullptr;
    lua::State state_;
};

TEST_F(HotUpdateLua, ScriptsReadTheStatusMapAndTheStatusFile) {
    vm_->downloadGroup = {{"a", 100.0f}, {"b", 0.5f}};
    state_.DoString(R"(
        local vm = VersionManager.Instance
        assert(vm ~= nil, "instance")
        assert(math.abs(VersionManager.GetDownloadProgress({"a", "b"}) - 0.75) < 1e-6, "combined")
        assert(VersionManager.GetDownloadProgress("missing") == -1, "missing")
        assert(VersionManager.IsDownloaded("a") == true and VersionManager.IsDownloaded({"a", "b"}) == false, "downloaded")
        assert(VersionManager.HasGroup({}) == true, "no groups")
        assert(VersionManager.GroupConfigPath == "Assets/Arts/Config/Runtime/GroupInfoConfig.asset", "constant")
        vm:SaveDownloadData("from the scripts")
        assert(vm:GetDownloadData() == "from the scripts", "status file")
        local seen = nil
        VersionManager.AddDownloadStateChangeDelete(function(key) seen = key end)
        Seen = function() return seen end
        assert(Corlanix.ResourceManager.getInstance():LoadTextAsset("Nothing/There") == "", "empty text")
    )", "vm_lua");
    // The callback keeps the key in a local of the first chunk, which the next chunk reads through
    // the global function Seen.
    VersionManager::OnDownloadStateChange("Extra");
    state_.DoString("assert(Seen() == 'Extra', 'state change reached the script')", "vm_lua2");
    EXPECT_EQ(vm_->GetDownloadData(), "from the scripts");
}

}  // namespace
