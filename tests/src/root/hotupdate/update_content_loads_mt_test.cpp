// The version manager's asset loading against packed content: typed loads, instantiation and
// its announcements, the template's release when its instance goes, legacy animation clips and
// the preload of whole groups, on bundles packed by the packer and shipped with the package.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "content_support/ContentFixture.h"
#include "engine/Animation.h"
#include "engine/Scene.h"
#include "hotupdate/RealTimeAnimation.h"
#include "hotupdate/ResourceManager.h"
#include "hotupdate/VersionManager.h"
#include "hotupdate/morvane/AssetManager.h"
#include "hotupdate/morvane/Files.h"
#include "pack/Packer.h"
#include "skeleton/Skeleton.h"
#include "support/Wav.h"
#include "uikit/UIKit.h"

namespace {

using Groups = std::vector<std::string>;

// Each path is used in three ways: Pack() writes a source file under it inside root_/source, the
// bundle list names it, and the tests hand the same string to the loaders as the asset's key. A
// path changed here changes in all three.
constexpr const char* kPanel = "Assets/T/panel.prefab.json";
constexpr const char* kAtlas = "Assets/T/atlas.prefab.json";
constexpr const char* kNote = "Assets/T/note.txt";
constexpr const char* kRaw = "Assets/T/raw.bytes";
constexpr const char* kPicture = "Assets/T/pic.tex";
constexpr const char* kBeep = "Assets/T/beep.wav";
constexpr const char* kSpin = "Assets/T/spin.anim.json";
constexpr const char* kSkeleton = "Assets/T/hero.asset.json";

// Packs three groups, starts the version manager on them and records its announcements in calls_.
// Tests compare the whole vector, so the order and number of announcements count as much as their
// content; clear calls_ before each new step.
class VersionManagerLoads : public content_test::ContentFixture {
protected:
    VersionManagerLoads() : ContentFixture("radav_vmloads_") {}

    void Pack() override {
        const std::string source = root_ + "/source";
        auto write = [&source](const std::string& path, const std::string& bytes) { morvane::WriteFileAtomic(source + "/" + path, bytes); };
        // The panel carries a UITexture but no UIAtlas, and the atlas template below is the
        // reverse. The wrong-type cases depend on this: adding either component to the other
        // template would turn an expected null into a hit.
        write(kPanel, R"({"name":"Panel","components":[{"type":"UITexture"}],"children":[{"name":"Child"}]})");
        write(kAtlas, R"({"name":"atlas","components":[{"type":"UIAtlas","fields":{"sprites":[{"name":"gem","width":8,"height":8}]}}]})");
        write(kNote, "a note");
        // The length is given because the first byte is zero: built from the literal alone, the
        // string would end there and be empty.
        write(kRaw, std::string("\x00\x01\x02", 3));
        // One RGBA32 pixel takes four bytes, which follow the header's newline directly. The count
        // of 4 keeps the two zero bytes inside; without it the string would stop after \xFF and
        // leave one byte of pixel data.
        write(kPicture, std::string("RTEX 1\n{\"width\":1,\"height\":1,\"format\":\"RGBA32\"}\n") + std::string("\xFF\x00\x00\xFF", 4));
        write(kBeep, testsupport::SilentWav(4));
        write(kSpin, R"({"length":1.0,"curves":[{"property":"localScale.x","keys":[{"time":0,"value":1},{"time":1,"value":2}]}]})");
        write(kSkeleton, R"({"$type":"SkeletonDataAsset","animations":{"idle":{"duration":1}}})");
        // The preload groups: templates, sounds and scripts count; other extensions, and paths
        // whose first "." is not where the file's extension starts, do not.
        const Groups pre = {"Assets/P/a.prefab", "Assets/P/b.mp3", "Assets/P/c.png", "Assets/P/d.lua", "Assets/P/name.part.prefab",
                            "Assets/P.v2/e.prefab"};
        const Groups pre2 = {"Assets/Q/f.PREFAB", "Assets/Q/g.Lua", "Assets/Q/h.ogg"};
        for (const auto& list : {pre, pre2}) {
            // The search is case-sensitive, hence the two spellings: f.PREFAB would otherwise be
            // packed as "x" and not as a template.
            for (const auto& p : list) write(p, p.find("prefab") != std::string::npos || p.find("PREFAB") != std::string::npos ? R"({"name":"P"})" : "x");
        }
        radav::pack::PackOptions o = RootPackOptions();
        o.main.bundles.push_back({"t/loads.ab", "Loads", {kPanel, kAtlas, kNote, kRaw, kPicture, kBeep, kSpin, kSkeleton}, {}, false, true});
        o.main.bundles.push_back({"t/pre.ab", "Pre", pre, {}, false, true});
        o.main.bundles.push_back({"t/pre2.ab", "Pre2", pre2, {}, false, true});
        radav::pack::PackGroupConfig config;
        config.groups = {{"Loads", false, true}, {"Pre", false, true}, {"Pre2", false, true}};
        o.main.groupConfig = config;
        radav::pack::Pack(o);
    }

    void SetUp() override {
        ContentFixture::SetUp();
        uikit::RegisterComponents();
        StartEngine(FolderConfig());
        ASSERT_TRUE(StartVersionManager(2000));
        ASSERT_TRUE(VersionManager::HasGroup(Groups{"Loads", "Pre", "Pre2"}));
        // A group of the configuration whose bundles the manifest no longer lists.
        VersionManager::groupMap().emplace_back("Empty", std::make_shared<morvane::Scripts::GroupAssetConfig>());
        // An entry reads path|name|parent as they are at the moment of the call, with "?" for
        // something that is no GameObject and "-" for no parent. One instance announced before and
        // after its placement therefore leaves two different entries, ending in "|Panel|-" and
        // "|Panel|Holder".
        VersionManager::InitCallBack.Add([this](const std::string& path, const ScriptObject& o) {
            auto* go = dynamic_cast<engine::GameObject*>(o.object());
            calls_.push_back(path + "|" + (go ? go->name() : "?") + "|" + (go && go->parent() ? go->parent()->name() : "-"));
        });
    }

    std::vector<std::string> calls_;
};

TEST_F(VersionManagerLoads, TypedLoadsGiveTheAssetOfTheirTypeAndNothingForAnotherType) {
    EXPECT_EQ(VersionManager::LoadTextAsset(kNote).value_or("?"), "a note");
    EXPECT_EQ(VersionManager::LoadBytes(kRaw).value_or("?"), std::string("\x00\x01\x02", 3));
    EXPECT_NE(VersionManager::LoadAudioClip(kBeep), nullptr);
    EXPECT_NE(VersionManager::LoadTexture(kPicture), nullptr);
    EXPECT_NE(VersionManager::LoadUITexture(kPanel), nullptr);
    ASSERT_NE(VersionManager::LoadUIAtlas(kAtlas), nullptr);
    EXPECT_EQ(VersionManager::LoadUIAtlas(kAtlas)->sprites.at(0).name, "gem");
    auto hero = VersionManager::LoadScriptableObject<skeleton::SkeletonDataAsset>(kSkeleton);
    ASSERT_NE(hero, nullptr);
    EXPECT_NE(hero->GetSkeletonData()->FindAnimation("idle"), nullptr);

    // Each typed load given an asset of another type.
    struct Case {
        const char* what;
        bool gotSomething;
    };
    // The calls run in order while the array is built, and the loop below then reports each
    // failure by its text. In every row but the last the asset exists and the requested type is
    // wrong; the last path is in no bundle, so it covers the lookup itself.
    const Case wrong[] = {
        {"audio clip of a text", VersionManager::LoadAudioClip(kNote) != nullptr},
        {"texture of a sound", VersionManager::LoadTexture(kBeep) != nullptr},
        {"UI texture widget of an atlas template", VersionManager::LoadUITexture(kAtlas) != nullptr},
        {"UI texture widget of a texture", VersionManager::LoadUITexture(kPicture) != nullptr},
        {"atlas of a template without one", VersionManager::LoadUIAtlas(kPanel) != nullptr},
        {"atlas of a text", VersionManager::LoadUIAtlas(kNote) != nullptr},
        {"data object of a template", VersionManager::LoadScriptableObject<skeleton::SkeletonDataAsset>(kPanel) != nullptr},
        {"text of a texture", VersionManager::LoadTextAsset(kPicture).has_value()},
        {"anything of a path no manifest lists", VersionManager::LoadTexture("Assets/T/none.tex") != nullptr},
    };
    for (const auto& c : wrong) EXPECT_FALSE(c.gotSomething) << c.what;
}

TEST_F(VersionManagerLoads, EachInstantiationFormAnnouncesItsInstanceOnceOrTwiceInOrder) {
    auto parent = engine::GameObject::Create("Holder");
    // The holder stands away from the origin so that a placed instance can be told from one that
    // kept its world position: at world x 0 under this parent the local x would be -5, whereas the
    // test expects 0.
    parent->localPosition = {5.0f, 5.0f, 0.0f};

    engine::GameObject* plain = VersionManager::LoadAndInstance(kPanel);
    ASSERT_NE(plain, nullptr);
    EXPECT_EQ(plain->name(), "Panel");
    EXPECT_TRUE(plain->activeSelf());
    ASSERT_NE(plain->GetComponent<morvane::Scripts::DestroyBehaviour>(), nullptr);
    EXPECT_EQ(plain->GetComponent<morvane::Scripts::DestroyBehaviour>()->assetPath, kPanel);
    EXPECT_EQ(calls_, (std::vector<std::string>{std::string(kPanel) + "|Panel|-"}));

    calls_.clear();
    engine::GameObject* under = VersionManager::LoadAndInstance(kPanel, parent.get());
    ASSERT_NE(under, nullptr);
    EXPECT_EQ(under->parent(), parent.get());
    EXPECT_EQ(under->localPosition.x, 0.0f);
    EXPECT_EQ(under->localScale.x, 1.0f);
    // First as made, then again once placed.
    EXPECT_EQ(calls_, (std::vector<std::string>{std::string(kPanel) + "|Panel|-", std::string(kPanel) + "|Panel|Holder"}));

    calls_.clear();
    engine::GameObject* named = VersionManager::LoadAndInstance(kPanel, std::string("Renamed"));
    ASSERT_NE(named, nullptr);
    EXPECT_EQ(calls_, (std::vector<std::string>{std::string(kPanel) + "|Panel|-", std::string(kPanel) + "|Renamed|-"}));

    calls_.clear();
    engine::GameObject* both = VersionManager::LoadAndInstance(kPanel, "Both", parent.get());
    ASSERT_NE(both, nullptr);
    // The rename and the new parent are announced together: two entries, not three, with no step
    // in between that shows the name "Both" without its holder.
    EXPECT_EQ(calls_, (std::vector<std::string>{std::string(kPanel) + "|Panel|-", std::string(kPanel) + "|Both|Holder"}));

    calls_.clear();
    engine::GameObject* keepName = VersionManager::LoadAndInstance(kPanel, std::string(""));
    ASSERT_NE(keepName, nullptr);
    EXPECT_EQ(keepName->name(), "Panel");
    EXPECT_EQ(calls_.size(), 2u);

    // No template: nothing made, nothing announced.
    calls_.clear();
    // kNote exists but is a text, while the second path is not packed at all. Both failures must
    // end before the callback is raised, or listeners would get an announcement with no instance
    // behind it.
    EXPECT_EQ(VersionManager::LoadAndInstance(kNote, parent.get()), nullptr);
    EXPECT_EQ(VersionManager::LoadAndInstance("Assets/T/missing.prefab.json"), nullptr);
    EXPECT_TRUE(calls_.empty());
}

TEST_F(VersionManagerLoads, DestroyingTheInstanceReleasesItsTemplate) {
    auto& assets = morvane::Scripts::AssetManager::Instance();
    engine::GameObject* go = VersionManager::LoadAndInstance(kPanel);
    ASSERT_NE(go, nullptr);
    ASSERT_EQ(assets.assetReferences.count(kPanel), 1u);
    // A copy of the handle, kept so that the count can still be read at the end, when the map no
    // longer has the entry.
    auto handle = assets.assetReferences.at(kPanel);
    EXPECT_EQ(handle->referenceCount(), 1);

    // A second DestroyBehaviour is never added.
    VersionManager::AddDestoyComponet(go, "other/path");
    EXPECT_EQ(go->GetComponents<morvane::Scripts::DestroyBehaviour>().size(), 1u);

    engine::DestroyImmediate(go);
    EXPECT_EQ(assets.delayedUnloadTimers.count(kPanel), 1u);
    // One second more than the delay, so the timer runs out in a single step whatever the delay is
    // set to. The update after it adds no time; it gives the manager one more pass, and the entry
    // is checked after both.
    assets.Update(assets.delayedUnloadTime + 1.0f);
    assets.Update(0.0f);
    EXPECT_EQ(assets.assetReferences.count(kPanel), 0u);
    EXPECT_EQ(handle->referenceCount(), 0);
}

TEST_F(VersionManagerLoads, PlayAnimationLoadsTheClipOnceAndRestartsTheRealTimePlayback) {
    auto& assets = morvane::Scripts::AssetManager::Instance();
    auto go = engine::GameObject::Create("Spinner");
    const std::size_t before = assets.cachedAsset.size();
    VersionManager::PlayAnimation(go.get(), "spin", kSpin, true);
    auto anim = go->GetComponent<engine::Animation>();
    ASSERT_NE(anim, nullptr);
    EXPECT_TRUE(anim->IsPlaying("spin"));
    auto realTime = go->GetComponent<RealTimeAnimation>();
    ASSERT_NE(realTime, nullptr);
    EXPECT_EQ(assets.cachedAsset.size(), before + 1);

    // A marker value: a playback that restarts puts it back to 0, and one that leaves the
    // component alone keeps it. The 0.5 below shows the other branch in the same way.
    realTime->time = 0.75f;
    VersionManager::PlayAnimation(go.get(), "spin", kSpin, true);
    EXPECT_EQ(assets.cachedAsset.size(), before + 1) << "the key already has its clip";
    EXPECT_EQ(realTime->time, 0.0f);
    EXPECT_TRUE(realTime->enabled());
    EXPECT_EQ(go->GetComponents<RealTimeAnimation>().size(), 1u);

    // Without ignoreTimeScale the real-time component is left alone.
    realTime->time = 0.5f;
    VersionManager::PlayAnimation(go.get(), "spin", kSpin, false);
    EXPECT_EQ(realTime->time, 0.5f);
}

TEST_F(VersionManagerLoads, GroupPreloadCountsTemplatesSoundsAndScriptsByTheirFirstDot) {
    EXPECT_EQ(VersionManager::GetGroupAssetTotalCount("Pre"), 0);
    EXPECT_EQ(VersionManager::GetLoadedGroupAssetCount("Pre"), 0);

    // The total is known as soon as the call returns, while the loaded count moves as frames run.
    // Right after the call the group therefore stands at 0 of 3, and RunUntil() then drives it to
    // 3 of 3.
    VersionManager::PreLoadGroupAsset("Pre", {});
    // a.prefab, b.mp3 and d.lua; not c.png, name.part.prefab ("part.prefab") or P.v2/e.prefab.
    EXPECT_EQ(VersionManager::GetGroupAssetTotalCount("Pre"), 3);
    EXPECT_EQ(VersionManager::GetLoadedGroupAssetCount("Pre"), 0);
    ASSERT_TRUE(RunUntil([] { return VersionManager::GetLoadedGroupAssetCount("Pre") == 3; }, 500));

    // The extension in any letter case; the paths behind an excluded one are still scanned.
    VersionManager::PreLoadGroupAsset("Pre2", {"Assets/Q/f.PREFAB"});
    EXPECT_EQ(VersionManager::GetGroupAssetTotalCount("Pre2"), 2);
    ASSERT_TRUE(RunUntil([] { return VersionManager::GetLoadedGroupAssetCount("Pre2") == 2; }, 500));
    // A second preload of the same group sets the total anew and does not add to it: 3, not 2 + 3
    // = 5.
    VersionManager::PreLoadGroupAsset("Pre2", {});
    EXPECT_EQ(VersionManager::GetGroupAssetTotalCount("Pre2"), 3);

    // A group without assets: total 0, its loaded count as it was.
    VersionManager::LoadedGroupAssetCountDict["Empty"] = 7;
    VersionManager::PreLoadGroupAsset("Empty", {});
    EXPECT_EQ(VersionManager::GetGroupAssetTotalCount("Empty"), 0);
    EXPECT_EQ(VersionManager::GetLoadedGroupAssetCount("Empty"), 7);

    // A group that is not in the group map: nothing at all.
    VersionManager::PreLoadGroupAsset("Nowhere", {});
    // The map is asked directly because the getter answers 0 for a group that has not been
    // preloaded, which would look the same as a stored total of 0.
    EXPECT_EQ(VersionManager::LoadGroupAssetTotalCountDict.count("Nowhere"), 0u);
}

TEST_F(VersionManagerLoads, APreloadCompletionWithoutItsGroupsCountOnlyLogs) {
    morvane::Scripts::AssetManager::Instance().Reset();
    VersionManager::PreLoadGroupAsset("Pre", {});
    // The order matters: the preload enters the group's count, and removing it before a frame runs
    // means that the three loads finish with no count to raise. They must log this and not create
    // a new entry.
    VersionManager::LoadedGroupAssetCountDict.clear();
    RunUntil([this] { return LogCount("加载GroupAsset 设置已加载数量失败Path:") >= 3; }, 500);
    EXPECT_EQ(LogCount("加载GroupAsset 设置已加载数量失败Path:"), 3);
    EXPECT_TRUE(Logged(" GroupName:Pre"));
    EXPECT_EQ(VersionManager::LoadedGroupAssetCountDict.count("Pre"), 0u);
}

TEST_F(VersionManagerLoads, AsynchronousLoadInstantiatesInactiveAndAnnouncesThroughTheResourceManager) {
    std::vector<std::string> announced;
    // The list of handlers is static and this one writes to a local vector, so the token is kept
    // to take the handler out again at the end.
    auto token = ResourceManager::InitCallBack.Add([&announced](const std::string& path, const ScriptObject& o) {
        auto* go = dynamic_cast<engine::GameObject*>(o.object());
        announced.push_back(path + (go ? (go->activeSelf() ? "|active" : "|inactive") : "|asset"));
    });
    VersionManager::LoadAsync(kPanel, engine::AssetType::Template);
    VersionManager::LoadUITextureAsync(kPanel);
    VersionManager::LoadAndInstanceAsync(kPanel);
    VersionManager::LoadAudioClipAsync(kBeep);
    ASSERT_TRUE(RunUntil([&announced] { return announced.size() >= 2; }, 200));
    // The wait ends at the second announcement; these extra frames give a third one, for example
    // from the sound, time to appear and break the comparison.
    for (int i = 0; i < 5; ++i) Frame();
    EXPECT_EQ(announced, (std::vector<std::string>{std::string(kPanel) + "|inactive", std::string(kPanel) + "|inactive"}));
    EXPECT_TRUE(calls_.empty()) << "the version manager's own callback is not raised";
    ResourceManager::InitCallBack.Remove(token);
}

}  // namespace

#include "root/LuaModuleBindings.h"
#include "lua/State.h"

namespace {

TEST_F(VersionManagerLoads, ScriptsLoadInstantiateAndPreloadThroughTheBindings) {
    lua::State state;
    RegisterBindings(state);
    auto holder = engine::GameObject::Create("Holder");
    state.Set("Holder", holder.get());
    state.Set("PANEL", std::string(kPanel));
    state.Set("NOTE", std::string(kNote));
    state.Set("PIC", std::string(kPicture));
    state.Set("SPIN", std::string(kSpin));
    state.DoString(R"(
        local go = VersionManager.LoadAndInstance(PANEL, Holder)
        assert(go ~= nil and go.activeSelf, "an active instance")
        Spinner = go
        assert(VersionManager.LoadAndInstance(PANEL, "ByScript") ~= nil, "the named form")
        assert(VersionManager.LoadAndInstance(PANEL, "Both", Holder) ~= nil, "the named form with a parent")
        assert(VersionManager.LoadTextAsset(NOTE) == "a note", "text")
        assert(VersionManager.LoadAudioClip(NOTE) == nil, "a text is no audio clip")
        assert(VersionManager.LoadTexture(PIC).width == 1, "texture")
        assert(VersionManager.LoadUIAtlas(PANEL) == nil, "no atlas on the panel")
        VersionManager.PreLoadGroupAsset("Pre")
        assert(VersionManager.GetGroupAssetTotalCount("Pre") == 3, "three preloaded")
        assert(VersionManager.GetLoadedGroupAssetCount("Nowhere") == 0, "never preloaded")
        VersionManager.PlayAnimation(go, "spin", SPIN, true)
        local ok = pcall(VersionManager.LoadAsync, PANEL, "NoSuchType")
        assert(not ok, "an unknown type name is refused")
        VersionManager.LoadAsync(PANEL, "Template")
        VersionManager.ReleaseCachedAssets()
    )", "loads_lua");
    EXPECT_EQ(holder->childCount(), 2);
    EXPECT_EQ(calls_.size(), 6u) << "each of the three forms announces its instance twice";
    // PlayAnimation put its clip into this cache, so it is ReleaseCachedAssets(), the script's
    // last call, that leaves it empty.
    EXPECT_TRUE(morvane::Scripts::AssetManager::Instance().cachedAsset.empty());
}

}  // namespace
