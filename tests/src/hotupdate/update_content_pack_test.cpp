// The packer's group configuration: what it writes for the version manager (read back through
// the versioning module's asset loading, as the version manager reads it) and the descriptions
// it refuses.

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include <unistd.h>

#include "engine/Assets.h"
#include "engine/Debug.h"
#include "engine/Engine.h"
#include "engine/GameObject.h"
#include "engine/Scene.h"
#include "hotupdate/VersionManager.h"
#include "hotupdate/morvane/AssetManager.h"
#include "hotupdate/morvane/Download.h"
#include "hotupdate/morvane/Downloader.h"
#include "hotupdate/morvane/Files.h"
#include "hotupdate/morvane/GroupInfo.h"
#include "hotupdate/morvane/Loadable.h"
#include "hotupdate/morvane/Operation.h"
#include "hotupdate/morvane/PathManager.h"
#include "hotupdate/morvane/Versions.h"
#include "pack/Packer.h"

namespace {

namespace fs = std::filesystem;
using radav::pack::PackError;
using radav::pack::PackGroupConfig;
using radav::pack::PackOptions;
using radav::pack::PackStream;

// Packs small source trees under a temporary folder and checks the group configuration both as
// JSON and through a started version manager. The usual path is Options(), a test's edits to it,
// Pack(), then StartOnBuiltIn(), which boots the engine on the tree that Pack() wrote into
// root_/streaming; packing therefore has to come first. Other tests stop earlier: one expects
// Pack() to throw PackError and leave no version file, and one only parses a description file. The
// versioning module keeps static state, so it is reset around every engine run.
class PackGroups : public ::testing::Test {
protected:
    // The process id and the test name make root_ distinct, so tests running in parallel processes
    // do not share a tree. Each source file holds "-- " and its own path, which gives every asset
    // different content.
    void SetUp() override {
        root_ = (fs::temp_directory_path() / ("radav_pack_groups_" + std::to_string(::getpid()) + "_" +
                                              ::testing::UnitTest::GetInstance()->current_test_info()->name()))
                    .string();
        fs::remove_all(root_);
        for (const char* file : {"Assets/Lua/Main.lua", "Assets/Lua/ui/Panel.lua", "Assets/Cards/a.txt", "Assets/Slots/s.txt"}) {
            morvane::WriteFileAtomic(root_ + "/src/" + file, std::string("-- ") + file);
        }
    }
    // Tests that only pack or parse never start the engine, hence the check. The reset comes
    // before the shutdown, so the static state is cleared while the engine is still running.
    void TearDown() override {
        if (engine::Engine::IsStarted()) {
            Reset();
            engine::Engine::Shutdown();
        }
        // The error_code overload does not throw on a file system error, so a failed cleanup
        // cannot fail the test.
        std::error_code ignored;
        fs::remove_all(root_, ignored);
    }
    // Clears the process-wide state that would otherwise carry over from one test to the next. It
    // runs before each start-up as well as at tear-down, so a start does not depend on what ran
    // earlier in the process.
    static void Reset() {
        morvane::Download::ClearAll();
        morvane::Loadable::ClearAll();
        morvane::Operation::ClearAll();
        morvane::Versions::Reset();
        morvane::Scripts::AssetManager::Instance().Reset();
        morvane::Downloader::SetDownloadDataPath(std::nullopt);
        morvane::PathManager::SetPlatformName(std::nullopt);
        VersionManager::ResetClassState();
    }

    // A valid description with two built-in groups, no configuration, no slots stream and no
    // server folder; tests add those. The order of the bundles matters, because the refusal cases
    // reach cards.ab as bundles[1].
    PackOptions Options() const {
        PackOptions o;
        o.sourceDir = root_ + "/src";
        o.builtInDir = root_ + "/streaming";
        o.platform = "Android";
        o.main.bundles = {{"lua/main.ab", "Lua", {"Assets/Lua/Main.lua", "Assets/Lua/ui/Panel.lua"}, {}, false, true},
                          {"cards.ab", "Cards", {"Assets/Cards/a.txt"}, {}, false, true}};
        return o;
    }

    // Starts an engine on the packed built-in tree and runs the version manager's start-up.
    VersionManager& StartOnBuiltIn() {
        engine::EngineConfig config;
        config.persistentRoot = root_ + "/persistent";
        config.temporaryRoot = root_ + "/temporary";
        // This has to be the same folder as builtInDir in Options(), as it is how the engine finds
        // what Pack() wrote.
        config.streamingRoot = root_ + "/streaming";
        engine::Engine::Start(config);
        engine::Debug::SetConsoleOutput(false);
        Reset();
        object_ = engine::GameObject::Create("VersionManager");
        engine::DontDestroyOnLoad(object_.get());
        auto* vm = object_->AddComponent<VersionManager>().get();
        auto init = vm->StartCoroutine(vm->Init());
        // The limit turns a start-up that hangs into a failure: 2000 steps of 0.02 s are at most
        // 40 s of engine time.
        for (int i = 0; i < 2000 && !init->isDone(); ++i) engine::Engine::Get().Step(0.02f);
        // EXPECT and not ASSERT, since a fatal assertion returns without a value and this method
        // has to return a reference.
        EXPECT_TRUE(init->isDone());
        return *vm;
    }

    std::string root_;
    // Keeps the game object that owns the version manager, so the reference returned by
    // StartOnBuiltIn() stays usable until the test ends.
    std::shared_ptr<engine::GameObject> object_;
};

TEST_F(PackGroups, TheConfigurationListsEveryGroupAndTheVersionManagerLoadsIt) {
    auto o = Options();
    PackGroupConfig c;
    // Cards comes first here but second among the bundles, so the order checked below can only
    // come from the configuration. The flags are autoDownload, then preload: only Lua has them
    // set.
    c.groups = {{"Cards", false, false}, {"Lua", true, true}};
    c.preloadAssets = {"Assets/Cards"};
    c.backDownload = std::vector<std::string>{"Assets/Cards/a.txt"};
    o.main.groupConfig = c;
    auto result = radav::pack::Pack(o);
    // The configuration travels in a bundle of its own, built in like the rest.
    const auto* carrier = result.Find("config/groupinfo.ab");
    ASSERT_NE(carrier, nullptr);
    EXPECT_TRUE(carrier->builtIn);

    auto& vm = StartOnBuiltIn();
    ASSERT_NE(vm.groupInfo, nullptr);
    // The named groups first, in their order, then the configuration's own group.
    std::vector<std::pair<std::string, bool>> groups;
    for (auto& g : vm.groupInfo->allGroup) groups.emplace_back(g->GroupName, g->IsAutoDownload);
    EXPECT_EQ(groups, (std::vector<std::pair<std::string, bool>>{{"Cards", false}, {"Lua", true}, {"GroupConfig", false}}));
    EXPECT_EQ(vm.groupInfo->preloadGroup, std::vector<std::string>{"Lua"});
    // The folder is stored as it was written; it is not expanded to Assets/Cards/a.txt.
    EXPECT_EQ(vm.groupInfo->preloadAsset, std::vector<std::string>{"Assets/Cards"});
    EXPECT_FALSE(vm.groupInfo->isCompletePkg);
    // Both groups' bundles are built in, so the different answers for Lua and Cards do not come
    // from where the bundles lie.
    EXPECT_TRUE(vm.IsPackageInnerGroup("Lua"));
    EXPECT_FALSE(vm.IsPackageInnerGroup("Cards"));
    EXPECT_TRUE(VersionManager::IsAutoDownloadGroup("Lua"));
    EXPECT_EQ(VersionManager::GetBackDownloadConfig(), std::vector<std::string>{"Assets/Cards/a.txt"});
    // With neither bundle nor group set in the configuration, its asset goes into a group of its
    // own named GroupConfig.
    EXPECT_EQ(VersionManager::GetGroup(VersionManager::GroupConfigPath), "GroupConfig");
    // Everything is built in, so every group reads as downloaded.
    EXPECT_TRUE(VersionManager::IsDownloaded(std::vector<std::string>{"Cards", "Lua", "GroupConfig"}));
}

TEST_F(PackGroups, ACarrierBundleOfTheStreamAndTheSlotsConfiguration) {
    auto o = Options();
    PackGroupConfig c;
    c.groups = {{"Lua", true, true}};
    // Naming an existing bundle puts the configuration inside it, so the asset takes that bundle's
    // group, Lua, as the last check of this test confirms.
    c.bundle = "lua/main.ab";
    c.completePackage = true;
    o.main.groupConfig = c;
    PackGroupConfig s;
    s.groups = {{"Reels", true, false}};
    o.slots = PackStream{"SlotsBuild", {{"reels.ab", "Reels", {"Assets/Slots/s.txt"}, {}, false, true}}, s};
    o.serverDir = root_ + "/server";
    auto result = radav::pack::Pack(o);
    EXPECT_EQ(result.Find("config/groupinfo.ab"), nullptr);
    // The carrier holds the configuration beside its own assets; the main stream has no
    // configuration group then.
    auto assets = radav::pack::GroupConfigAssets(o.main, false);
    // Fatal, because the lookup by path on the next line would throw on an empty map.
    ASSERT_EQ(assets.size(), 1u);
    auto fields = nlohmann::json::parse(assets.at(VersionManager::GroupConfigPath));
    EXPECT_EQ(fields.at("$type"), "GroupInfo");
    // The configuration names only Lua; Cards is added because a bundle of the stream belongs to
    // it.
    EXPECT_EQ(fields.at("allGroup").size(), 2u);  // Lua, Cards
    EXPECT_EQ(fields.at("isCompletePkg"), true);
    // The slots stream's configuration, in a bundle of the slots stream (never built in).
    const auto* slotsCarrier = result.Find("config/slotsgroupinfo.ab");
    ASSERT_NE(slotsCarrier, nullptr);
    EXPECT_EQ(slotsCarrier->stream, "slots");
    EXPECT_FALSE(slotsCarrier->builtIn);
    auto slotsFields = nlohmann::json::parse(radav::pack::GroupConfigAssets(*o.slots, true).at(VersionManager::SlotsGroupConfigPath));
    // Comparing text works because the JSON library sorts object keys by default and dump() writes
    // no spaces, while the array keeps the order of the groups.
    EXPECT_EQ(slotsFields.at("allGroup").dump(),
              R"([{"GroupName":"Reels","IsAutoDownload":true},{"GroupName":"SlotsGroupConfig","IsAutoDownload":false}])");
    EXPECT_TRUE(slotsFields.at("preloadGroup").empty());

    auto& vm = StartOnBuiltIn();
    ASSERT_NE(vm.groupInfo, nullptr);
    EXPECT_EQ(VersionManager::GetGroup(VersionManager::GroupConfigPath), "Lua");
}

// The configuration is optional: without one, start-up still completes and groupInfo stays null.
TEST_F(PackGroups, ContentWithoutAConfigurationCarriesNone) {
    auto o = Options();
    auto result = radav::pack::Pack(o);
    EXPECT_EQ(result.Find("config/groupinfo.ab"), nullptr);
    auto& vm = StartOnBuiltIn();
    EXPECT_EQ(vm.groupInfo, nullptr);
    EXPECT_FALSE(VersionManager::Contains(VersionManager::GroupConfigPath));
}

TEST_F(PackGroups, DescriptionsThatCannotMakeAConfigurationAreRefused) {
    struct Case {
        const char* name;
        // Applied to a valid description whose groupConfig is already set, so the cases may
        // dereference it without a check.
        std::function<void(PackOptions&)> change;
        const char* message;
    } cases[] = {
        {"group listed twice", [](PackOptions& o) { o.main.groupConfig->groups = {{"Lua", true, true}, {"Lua", false, false}}; },
         "listed twice"},
        {"group of no bundle", [](PackOptions& o) { o.main.groupConfig->groups = {{"Luo", true, true}}; },
         "no bundle belongs to the group Luo"},
        {"group without a name", [](PackOptions& o) { o.main.groupConfig->groups = {{"", true, true}}; }, "without a name"},
        {"preload asset of no bundle", [](PackOptions& o) { o.main.groupConfig->preloadAssets = {"Assets/Lua/Nothing.lua"}; },
         "preload asset Assets/Lua/Nothing.lua"},
        {"folder prefix is not a folder", [](PackOptions& o) { o.main.groupConfig->preloadAssets = {"Assets/Lu"}; },
         "preload asset Assets/Lu"},
        {"background asset of no bundle", [](PackOptions& o) { o.main.groupConfig->backDownload = std::vector<std::string>{"x"}; },
         "background-download asset x"},
        {"configuration also a source file",
         [](PackOptions& o) { o.main.bundles[1].assets.push_back(VersionManager::GroupConfigPath); }, "as a source file"},
        {"raw carrier",
         [](PackOptions& o) {
             o.main.bundles[1].raw = true;
             o.main.groupConfig->bundle = "cards.ab";
         },
         "is raw"},
        {"carrier of another group",
         [](PackOptions& o) {
             o.main.groupConfig->bundle = "cards.ab";
             // cards.ab belongs to Cards, so asking for the group Lua contradicts the carrier
             // chosen on the line above.
             o.main.groupConfig->group = "Lua";
         },
         "belongs to the group Cards"},
        {"background list in the slots stream",
         [](PackOptions& o) {
             PackGroupConfig s;
             // An empty list still counts as given, since the optional then holds a value; that
             // alone is enough for the refusal.
             s.backDownload = std::vector<std::string>{};
             o.slots = PackStream{"SlotsBuild", {{"s.ab", "Reels", {"Assets/Slots/s.txt"}, {}, false, false}}, s};
         },
         "belongs to the main stream"},
        {"group in both streams",
         [](PackOptions& o) {
             // Cards is already the group of cards.ab in the main stream; the slots configuration
             // itself is empty and plays no part.
             o.slots = PackStream{"SlotsBuild", {{"s.ab", "Cards", {"Assets/Slots/s.txt"}, {}, false, false}}, PackGroupConfig{}};
         },
         "the group Cards is in both"},
    };
    for (auto& c : cases) {
        auto o = Options();
        // All cases share this folder and nothing empties it between them, so a tree written by
        // one case would also fail the check in those after it.
        o.builtInDir = root_ + "/refused";
        o.main.groupConfig = PackGroupConfig{};
        c.change(o);
        try {
            radav::pack::Pack(o);
            // Not fatal, so the remaining cases still run. An exception of another type is not
            // caught here and ends the test.
            ADD_FAILURE() << c.name << ": packed";
        } catch (const PackError& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << c.name << ": " << e.what();
        }
        EXPECT_FALSE(fs::exists(root_ + "/refused/Bundles/versions.json")) << c.name << ": wrote a tree";
    }
}

// Only parsing is tested: the text names a group Cards that has no bundle, which Pack() would
// refuse but loading accepts.
TEST_F(PackGroups, TheDescriptionCarriesTheConfiguration) {
    const std::string path = root_ + "/pack.json";
    morvane::WriteFileAtomic(path, R"({"source": "src", "platform": "Android",
      "main": {"bundles": [{"name": "lua/main.ab", "group": "Lua", "assets": ["Assets/Lua/Main.lua"]}],
               "groupConfig": {"groups": [{"name": "Lua", "autoDownload": true, "preload": true}, {"name": "Cards"}],
                               "preloadAssets": ["Assets/Lua"], "completePackage": true,
                               "backDownload": [], "bundle": "cfg.ab", "group": "Config"}},
      "slots": {"bundles": [], "groupConfig": {}}})");
    auto o = radav::pack::LoadPackDescription(path);
    ASSERT_TRUE(o.main.groupConfig);
    const auto& c = *o.main.groupConfig;
    ASSERT_EQ(c.groups.size(), 2u);
    EXPECT_EQ(c.groups[0].name, "Lua");
    EXPECT_TRUE(c.groups[0].autoDownload);
    EXPECT_TRUE(c.groups[0].preload);
    // The second entry gives only a name, so both of its flags fall back to false.
    EXPECT_EQ(c.groups[1].name, "Cards");
    EXPECT_FALSE(c.groups[1].autoDownload);
    EXPECT_FALSE(c.groups[1].preload);
    EXPECT_EQ(c.preloadAssets, std::vector<std::string>{"Assets/Lua"});
    EXPECT_TRUE(c.completePackage);
    // "backDownload": [] has to load as a present but empty list, which differs from leaving the
    // key out.
    ASSERT_TRUE(c.backDownload);
    EXPECT_TRUE(c.backDownload->empty());
    EXPECT_EQ(c.bundle, "cfg.ab");
    EXPECT_EQ(c.group, "Config");
    // An empty object likewise yields a configuration with no groups, not an absent one.
    ASSERT_TRUE(o.slots && o.slots->groupConfig);
    EXPECT_TRUE(o.slots->groupConfig->groups.empty());

    // A configuration that is not an object, and a group entry without its name.
    for (const char* bad : {R"({"main": {"bundles": [], "groupConfig": []}})",
                            R"({"main": {"bundles": [], "groupConfig": {"groups": [{"autoDownload": true}]}}})"}) {
        // Overwrites the description loaded above. Both texts are valid JSON of the wrong shape,
        // and the error has to arrive as PackError, not as an exception of the JSON library.
        morvane::WriteFileAtomic(path, bad);
        EXPECT_THROW(radav::pack::LoadPackDescription(path), PackError) << bad;
    }
}

}  // namespace
