// The resource manager against bundle files written into a temporary download folder: the
// bundle map, dependency order, the asset cache, the script callback and the text reader.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/AppConst.h"
#include "engine/Application.h"
#include "engine/AssetBundle.h"
#include "engine/Assets.h"
#include "engine/Debug.h"
#include "engine/Engine.h"
#include "engine/GameObject.h"
#include "hotupdate/BundleMap.h"
#include "hotupdate/ResourceManager.h"
#include "uikit/UIKit.h"

namespace {

// Throws on failure because the ASSERT macros need a function returning void. mkdtemp fills in the
// name in place, so pattern holds the real folder afterwards.
std::string TempDir() {
    auto base = std::filesystem::temp_directory_path() / "radav_resmgr_XXXXXX";
    std::string pattern = base.string();
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    return pattern;
}

void WriteFile(const std::string& path, const std::string& bytes) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

// The child is there so that a test can see that the whole tree is instantiated, not just the
// root.
const char* kTemplate = R"({"name": "Panel", "children": [{"name": "Title"}]})";

// Starts an engine on an empty temporary root but writes no bundles: each test writes its own
// files before it first fetches the map or the manager, which read them on first use. TearDown
// resets both, so nothing read in one test is seen by the next.
class ResourceManagerBundles : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = TempDir();
        engine::EngineConfig config;
        config.persistentRoot = root_ + "/persistent";
        config.temporaryRoot = root_ + "/temporary";
        config.streamingRoot = root_ + "/streaming";
        config.platform = engine::RuntimePlatform::Android;
        engine::Engine::Start(config);
        engine::Debug::SetConsoleOutput(false);
        engine::Debug::AddMessageHandler([this](engine::LogType, const std::string& m, const std::string&) { log_.push_back(m); });
        ScriptFramework::AppConst::SetDebugMode(false);
        Corlanix::YarrowhallAssetbundleConfig::Reset();
        bundles_ = engine::Application::persistentDataPath() + "/Bundles/";
        // Where built-in bundles are looked for with the platform set to Android above. A bundle
        // missing from the download folder is taken from here.
        streaming_ = engine::Application::streamingAssetsPath() + "/android/zip/ab/";
    }
    void TearDown() override {
        // Release needs the running engine because it unloads bundles, so it comes before
        // Shutdown. The folder is deleted last.
        ResourceManager::getInstance().OnRelease();
        ResourceManager::InitCallBack.Clear();
        Corlanix::YarrowhallAssetbundleConfig::Reset();
        engine::Engine::Shutdown();
        std::error_code ec;
        std::filesystem::remove_all(root_, ec);
    }

    // The map: "ui" (depends on "base"), "base", "extra" (lists "Assets/shared.txt" again).
    void WriteMap(bool withManifest = true) {
        engine::AssetBundleWriter info;
        info.Add("AssetBundles", engine::AssetType::Text, R"({"assetbundle": {
            "ui": {"name": "ui", "isbase": false, "depend": ["base"], "assets": ["Assets/UI/Panel.prefab", "Assets/shared.txt"]},
            "base": {"name": "base", "isbase": true, "depend": [], "assets": ["Assets/base.txt"]},
            "extra": {"name": "extra", "isbase": false, "depend": [], "assets": ["Assets/shared.txt", "Assets/extra.txt"]}}})");
        WriteFile(bundles_ + "Info_Local.assetbundle", info.Build());
        if (withManifest) {
            engine::AssetBundleWriter manifest;
            manifest.Add("AssetBundleManifest", engine::AssetType::BundleManifest,
                         R"({"bundles": [{"name": "ui", "deps": ["base"]}, {"name": "base", "deps": []}, {"name": "extra", "deps": []}]})");
            WriteFile(bundles_ + "AssetBundle", manifest.Build());
        }
        engine::AssetBundleWriter ui;
        ui.Add("Assets/UI/Panel.prefab", engine::AssetType::Template, kTemplate);
        ui.Add("Assets/shared.txt", engine::AssetType::Text, "from ui");
        WriteFile(bundles_ + "ui", ui.Build());
        engine::AssetBundleWriter base;
        base.Add("Assets/base.txt", engine::AssetType::Text, "base text");
        // Built in only: found in the streaming folder.
        WriteFile(streaming_ + "base", base.Build());
        engine::AssetBundleWriter extra;
        extra.Add("Assets/shared.txt", engine::AssetType::Text, "from extra");
        extra.Add("Assets/extra.txt", engine::AssetType::Text, "extra text");
        WriteFile(bundles_ + "extra", extra.Build());
    }

    // Looks through all messages since log_ was last cleared, so a test that expects a message a
    // second time has to clear it first.
    bool Logged(const std::string& part) const {
        for (auto& l : log_) {
            if (l.find(part) != std::string::npos) return true;
        }
        return false;
    }
    // Asks the engine, not the manager, which bundles are open. The two can differ: a bundle whose
    // file is missing is still recorded in the manager's loadedAssetbundles().
    static int OpenBundles() { return static_cast<int>(engine::AssetBundle::GetAllLoadedAssetBundles().size()); }

    std::string root_, bundles_, streaming_;
    std::vector<std::string> log_;
};

TEST_F(ResourceManagerBundles, MapQueriesFirstListingBundleOwnsAnAsset) {
    WriteMap();
    auto& map = Corlanix::YarrowhallAssetbundleConfig::getInstance();
    struct Case {
        std::string asset, bundle;
        bool has;
    } cases[] = {
        {"Assets/shared.txt", "ui", true},
        {"Assets/extra.txt", "extra", true},
        {"Assets/base.txt", "base", true},
        {"Assets/none.txt", "", false},
    };
    for (auto& c : cases) {
        // An asset that no bundle lists gives an empty bundle name, not an error.
        EXPECT_EQ(map.GetAssetBundleName(c.asset), c.bundle) << c.asset;
        EXPECT_EQ(map.HasPrefab(c.asset), c.has) << c.asset;
    }
    EXPECT_TRUE(map.IsBaseBundle("base"));
    EXPECT_FALSE(map.IsBaseBundle("ui"));
    // A bundle the map does not know counts as not base.
    EXPECT_FALSE(map.IsBaseBundle("unknown"));
    // The list is given as written in the map, so "extra" still shows the shared asset although
    // lookups give that asset to "ui".
    EXPECT_EQ(map.GetAssetsList("extra"), (std::vector<std::string>{"Assets/shared.txt", "Assets/extra.txt"}));
    EXPECT_TRUE(map.GetAssetsList("unknown").empty());
    EXPECT_EQ(map.GetAllDependencies("ui"), (std::vector<std::string>{"base"}));
    EXPECT_EQ(OpenBundles(), 0) << "the map's bundle files are closed after reading";
}

TEST_F(ResourceManagerBundles, LoadTakesDependenciesFirstAndInstantiatesEachTime) {
    WriteMap();
    std::vector<std::string> notified;
    ResourceManager::InitCallBack.Add([&](const std::string& id, const ScriptObject& o) {
        notified.push_back(id + (o.object() ? ":" + o.object()->name() : ":nil"));
    });
    auto& rm = ResourceManager::getInstance();
    auto* first = rm.LoadAsync("Assets/UI/Panel.prefab");
    ASSERT_NE(first, nullptr);
    auto* go = dynamic_cast<engine::GameObject*>(first);
    ASSERT_NE(go, nullptr);
    EXPECT_EQ(go->name(), "Panel");
    EXPECT_NE(go->FindChild("Title"), nullptr);
    // The dependency was loaded and its listed assets taken.
    EXPECT_EQ(rm.loadedAssetbundles().count("base"), 1u);
    EXPECT_EQ(rm.loadedAssets().count("Assets/base.txt"), 1u);
    auto* second = rm.LoadAsync("Assets/UI/Panel.prefab");
    ASSERT_NE(second, nullptr);
    EXPECT_NE(first, second) << "each load instantiates the stored template";
    // Only the requested asset is announced. "Assets/base.txt" was taken along with the
    // dependency, yet it has no entry here.
    EXPECT_EQ(notified, (std::vector<std::string>{"Assets/UI/Panel.prefab:Panel", "Assets/UI/Panel.prefab:Panel"}));
    // Checked before "extra" is asked for below, which opens a third bundle.
    EXPECT_EQ(rm.loadedAssetbundles().size(), 2u) << "ui and base, each opened once";
    // The shared asset belongs to the first bundle that lists it.
    auto* shared = dynamic_cast<engine::TextAsset*>(rm.LoadAsync("Assets/shared.txt"));
    ASSERT_NE(shared, nullptr);
    EXPECT_EQ(shared->text(), "from ui");
    auto* text = dynamic_cast<engine::TextAsset*>(rm.LoadAsync("Assets/extra.txt"));
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->text(), "extra text");
}

TEST_F(ResourceManagerBundles, UnknownAssetsAndMissingMapLogAndGiveNothing) {
    WriteMap();
    // Removed after the map was written, so the map still lists the bundle and the load gets as
    // far as looking for its file.
    std::filesystem::remove(bundles_ + "extra");
    auto& rm = ResourceManager::getInstance();
    EXPECT_EQ(rm.LoadAsync("Assets/none.txt"), nullptr);
    EXPECT_TRUE(Logged("LoadAsync error: no found =Assets/none.txt"));
    // A missing bundle file: recorded, its assets not found.
    EXPECT_EQ(rm.LoadAsync("Assets/extra.txt"), nullptr);
    // The failed bundle keeps an entry, so a count of 1 here does not mean that a bundle is open.
    EXPECT_EQ(rm.loadedAssetbundles().count("extra"), 1u);
    EXPECT_TRUE(Logged("LoadAsync error: no found =Assets/extra.txt"));
    rm.OnRelease();
    EXPECT_EQ(OpenBundles(), 0) << "release unloads every bundle";

    // No map at all: an error, an empty map, loads report the asset missing.
    Corlanix::YarrowhallAssetbundleConfig::Reset();
    std::filesystem::remove(bundles_ + "Info_Local.assetbundle");
    log_.clear();
    EXPECT_EQ(ResourceManager::getInstance().LoadAsync("Assets/UI/Panel.prefab"), nullptr);
    EXPECT_TRUE(Logged("bundle map not loaded"));
    EXPECT_TRUE(Logged("LoadAsync error: no found =Assets/UI/Panel.prefab"));
}

// A listed asset takes every asset of its bundle that shares its name (file name without
// extension): one is taken; of several, the first template with a UI widget on or below it;
// several without such a template give nothing.
TEST_F(ResourceManagerBundles, SameNamedAssetsTakeTheTemplateWithAWidget) {
    // Makes the "UIWidget" type in the template below known to the engine before the template is
    // loaded.
    uikit::RegisterComponents();
    engine::AssetBundleWriter info;
    info.Add("AssetBundles", engine::AssetType::Text, R"({"assetbundle": {
        "icons": {"name": "icons", "isbase": false, "depend": [], "assets": ["Assets/Icons/Star.txt", "Assets/Icons/Moon.txt"]},
        "plain": {"name": "plain", "isbase": false, "depend": [], "assets": ["Assets/P/Dup.txt"]}}})");
    WriteFile(bundles_ + "Info_Local.assetbundle", info.Build());
    engine::AssetBundleWriter manifest;
    manifest.Add("AssetBundleManifest", engine::AssetType::BundleManifest,
                 R"({"bundles": [{"name": "icons", "deps": []}, {"name": "plain", "deps": []}]})");
    WriteFile(bundles_ + "AssetBundle", manifest.Build());
    engine::AssetBundleWriter icons;
    icons.Add("Assets/Icons/Star.txt", engine::AssetType::Text, "star text");
    // Three assets in this bundle are called "Star". This template is not listed in the map and
    // comes before the one with the widget, so picking simply the first template would give
    // "PlainStar".
    icons.Add("Assets/Old/Star.prefab", engine::AssetType::Template, R"({"name": "PlainStar", "children": [{"name": "Dot"}]})");
    icons.Add("Assets/Icons/Star.prefab", engine::AssetType::Template,
              R"({"name": "StarView", "children": [{"name": "Icon", "components": [{"type": "UIWidget"}]}]})");
    icons.Add("Assets/Icons/Moon.txt", engine::AssetType::Text, "moon text");
    WriteFile(bundles_ + "icons", icons.Build());
    engine::AssetBundleWriter plain;
    plain.Add("Assets/P/Dup.txt", engine::AssetType::Text, "dup text");
    // A second "Dup" without a widget makes the name ambiguous, so even the listed text is not
    // returned.
    plain.Add("Assets/Q/Dup.prefab", engine::AssetType::Template, R"({"name": "NoWidgets"})");
    WriteFile(bundles_ + "plain", plain.Build());

    auto& rm = ResourceManager::getInstance();
    auto* star = dynamic_cast<engine::GameObject*>(rm.LoadAsync("Assets/Icons/Star.txt"));
    ASSERT_NE(star, nullptr) << "the listed text is passed over for the template with a widget";
    EXPECT_EQ(star->name(), "StarView");
    auto* moon = dynamic_cast<engine::TextAsset*>(rm.LoadAsync("Assets/Icons/Moon.txt"));
    ASSERT_NE(moon, nullptr) << "a name held once is taken as it is";
    EXPECT_EQ(moon->text(), "moon text");
    log_.clear();
    EXPECT_EQ(rm.LoadAsync("Assets/P/Dup.txt"), nullptr);
    EXPECT_TRUE(Logged("LoadAsync error: no found =Assets/P/Dup.txt"));
}

TEST_F(ResourceManagerBundles, MalformedMapIsEmptyNotACrash) {
    // Four ways to be wrong: an array at the top, a number in place of the bundle table, a number
    // in place of an asset path, and text that is not JSON. Each must leave a map that answers
    // queries as if it were empty.
    for (const char* json : {"[1,2]", "{\"assetbundle\": 3}", "{\"assetbundle\": {\"a\": {\"assets\": [1]}}}", "not json"}) {
        // Drops the map read in the previous round; otherwise the new file would not be read.
        Corlanix::YarrowhallAssetbundleConfig::Reset();
        engine::AssetBundleWriter info;
        info.Add("AssetBundles", engine::AssetType::Text, json);
        WriteFile(bundles_ + "Info_Local.assetbundle", info.Build());
        auto& map = Corlanix::YarrowhallAssetbundleConfig::getInstance();
        EXPECT_FALSE(map.HasPrefab("Assets/a.txt")) << json;
        EXPECT_TRUE(map.GetAssetsList("a").empty()) << json;
    }
}

TEST_F(ResourceManagerBundles, TextFromABundleFileClosesTheBundle) {
    engine::AssetBundleWriter w;
    w.Add("Assets/Config/a.txt", engine::AssetType::Text, "alpha");
    const auto path = root_ + "/texts.bundle";
    WriteFile(path, w.Build());
    auto& rm = ResourceManager::getInstance();
    // The asset is asked for by its file name without folder or extension, and the bundle by its
    // full path, so the bundle map plays no part.
    EXPECT_EQ(rm.LoadTextAssetBundle(path, "a"), "alpha");
    EXPECT_EQ(OpenBundles(), 0);
    // A missing asset and a missing file both give an empty string, so a caller can tell them from
    // an empty text only by the log.
    EXPECT_EQ(rm.LoadTextAssetBundle(path, "missing"), "");
    EXPECT_TRUE(Logged("找不到文本资源missing!"));
    // The failing path has to close the bundle as well as the successful one does.
    EXPECT_EQ(OpenBundles(), 0) << "the bundle is not left open";
    EXPECT_EQ(rm.LoadTextAssetBundle(root_ + "/absent.bundle", "a"), "");
    EXPECT_TRUE(Logged("[ResourceManager.LoadTextAssetBundle]"));
}

TEST_F(ResourceManagerBundles, UnloadQueueIsDrainedByUpdate) {
    engine::AssetBundleWriter w;
    w.Add("x", engine::AssetType::Text, "x");
    // Built in memory and handed straight to the queue, so no file or map is needed.
    auto bundle = engine::AssetBundle::LoadFromMemory(w.Build(), "queued");
    auto text = bundle->LoadAsset<engine::TextAsset>("x");
    auto& rm = ResourceManager::getInstance();
    rm.unloadAssetbundles().push_back(bundle);
    // One Update unloads what is queued and empties the queue.
    rm.Update();
    EXPECT_TRUE(bundle->isUnloaded());
    EXPECT_TRUE(rm.unloadAssetbundles().empty());
    ASSERT_TRUE(text);
    // The unload closes the bundle but leaves the objects already loaded from it alive, so a
    // bundle can be queued while its assets are still in use.
    EXPECT_EQ(text->text(), "x") << "objects taken from it stay usable";
}

}  // namespace
