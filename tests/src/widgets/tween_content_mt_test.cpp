// Tween configurations as the app gets them: data assets packed by the packer into a bundle
// group that the content server on 127.0.0.1 serves, downloaded by the version manager's queue,
// then loaded by key through the tween player's configuration cache and played.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "src/hotupdate/content_support/ContentFixture.h"
#include "engine/GameObject.h"
#include "hotupdate/VersionManager.h"
#include "hotupdate/morvane/AssetManager.h"
#include "hotupdate/morvane/Download.h"
#include "hotupdate/morvane/Files.h"
#include "pack/Packer.h"
#include "tween/Tween.h"
#include "widgets/AnimPlayer.h"
#include "widgets/GameConfig.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using Groups = std::vector<std::string>;

// Ends in a slash because file names are appended directly. The source files, the bundle's asset
// list and the cache paths checked in the test are built from it and have to agree.
const std::string kFolder = "Assets/Arts/Config/Runtime/TweenAnimation/";

class TweenContent : public content_test::ContentFixture {
protected:
    TweenContent() : ContentFixture("radav_tween_content_") {}

    // The source files are written before the packer runs at the end, since the bundle lists name
    // them by path.
    void Pack() override {
        const std::string source = root_ + "/source";
        radav::pack::PackOptions o;
        o.sourceDir = source;
        o.builtInDir = root_ + "/streaming";
        o.serverDir = root_ + "/server";
        o.platform = "Android";
        o.timestamp = 100;
        o.slotsTimestamp = 100;
        o.version = 100;
        morvane::WriteFileAtomic(source + "/Assets/Base/base.txt", "base");
        // Two animations with different timing, so that the test can tell which one decides the
        // length: the first takes 0.25 + 1.5 s, the second 0.5 s with no delay.
        const json fly = {{"$type", "RadavTween.TAnimData"},
                          {"id", "Fly"},
                          {"anims", json::array({{{"animationType", 0},
                                                  {"duration", 1.5},
                                                  {"delay", 0.25},
                                                  {"easeType", 37},
                                                  {"easeCurve", json::array({json::array({0, 0, 0, 0}), json::array({1, 1, 0, 0})})},
                                                  {"wps", json::array({json::array({0, 0, 0}), json::array({1, 2, 0}),
                                                                       json::array({4, 0, 0})})}},
                                                 {{"animationType", 5}, {"duration", 0.5}, {"endValue", json::array({2, 2, 2})}}})},
                          {"childAnims", json::array()}};
        // The easeType of 99 is what makes this asset fail to read; the test looks for that field
        // name in the log.
        const json broken = {{"$type", "RadavTween.TAnimData"}, {"anims", json::array({{{"animationType", 1}, {"easeType", 99}}})}};
        // The group carries a full copy of fly inside its default animation, while its single node
        // has a delay and no animData.
        const json wave = {{"$type", "RadavTween.TGroupAnimData"},
                           {"defaultAnim", {{"delay", 0.5}, {"delayInterval", 0.1}, {"animData", fly}}},
                           {"animNodes", json::array({{{"delay", 1.0}}})}};
        morvane::WriteFileAtomic(source + "/" + kFolder + "Fly.asset", fly.dump());
        morvane::WriteFileAtomic(source + "/" + kFolder + "Broken.asset", broken.dump());
        morvane::WriteFileAtomic(source + "/" + kFolder + "GroupAnimation/Wave.asset", wave.dump());
        o.main.bundles.push_back({"base.ab", "Base", {"Assets/Base/base.txt"}, {}, false, true});
        o.main.bundles.push_back({"config/tween.ab",
                                  "Tween",
                                  {kFolder + "Fly.asset", kFolder + "Broken.asset", kFolder + "GroupAnimation/Wave.asset"},
                                  {},
                                  false,
                                  false});
        radav::pack::PackGroupConfig config;
        // Tween has to be missing on the device at first, as StartAndDownload asserts; its last
        // flag differs from that of Base.
        config.groups = {{"Base", false, true}, {"Tween", false, false}};
        o.main.groupConfig = config;
        o.slots = radav::pack::PackStream{"SlotsBuild", {}, radav::pack::PackGroupConfig{}};
        radav::pack::Pack(o);
    }

    void ResetProcess() override {
        ContentFixture::ResetProcess();
        // Set after the base class has reset its state, so that the reset cannot overwrite it.
        morvane::Download::MaxRetryTimes = 1;
    }

    // The assertions in here end this helper, not the test that called it.
    void StartAndDownload() {
        StopApp();
        ResetProcess();
        std::error_code ignored;
        // Files left from an earlier run could make the group count as downloaded already, and
        // nothing would be fetched. The app is stopped first so that it is not using the folder,
        // and the IsDownloaded check below confirms the clean start.
        fs::remove_all(root_ + "/persistent", ignored);
        StartEngine(FolderConfig());
        ASSERT_TRUE(StartVersionManager(2000));
        VersionManager::SetDownloadURL(server_->StreamUrl("main"));
        ASSERT_FALSE(VersionManager::IsDownloaded(Groups{"Tween"}));
        VersionManager::Download(Groups{"Tween"}, "Tween");
        ASSERT_TRUE(RunUntil([] { return VersionManager::IsDownloaded(Groups{"Tween"}); }));
        // One request shows both that the bundle came over the network and that it was not fetched
        // twice.
        EXPECT_EQ(RequestsFor("tween"), 1) << "fetched from the server";
    }
};

TEST_F(TweenContent, ConfigurationsComeFromTheServerAndPlayByKey) {
    StartAndDownload();
    // Switched on before Play, because the checks below read the created tweens from the log by
    // position.
    tween::Tweens::SetLogEnabled(true);
    auto holder = engine::GameObject::Create("GameConfig");
    auto* config = holder->AddComponent<GameConfig>().get();
    ASSERT_EQ(GameConfig::Instance(), config);

    auto fly = config->GetTweenConfig("Fly");
    ASSERT_TRUE(fly);
    EXPECT_EQ(fly->id, "Fly");
    ASSERT_EQ(fly->anims.size(), 2u);
    EXPECT_EQ(fly->anims[0].wps.size(), 3u);
    // Compares the pointers, so a second object with equal contents would fail.
    EXPECT_EQ(config->GetTweenConfig("Fly"), fly) << "served from the cache";

    auto mover = engine::GameObject::Create("Mover");
    // A start away from the origin makes it visible that the waypoints are taken relative to the
    // object.
    mover->localPosition = {10, 0, 0};
    auto player = mover->AddComponent<RadavTween::AnimPlayer>();
    // The result matches the animation that ends last: 0.5 passed in + 0.25 delay + 1.5 duration =
    // 2.25, while the scale ends at 0.5 + 0.5 = 1.0.
    EXPECT_FLOAT_EQ(player->Play("Fly", 0.5f), 2.25f);
    ASSERT_EQ(tween::Tweens::Log().size(), 2u);
    // Each waypoint is added to the start position: (1, 2, 0) becomes (11, 2, 0) and (4, 0, 0)
    // becomes (14, 0, 0). The first waypoint falls on the start itself and is not in the path.
    EXPECT_EQ(tween::Tweens::Log()[0]->pathPoints(), (std::vector<engine::Vector3>{{11, 2, 0}, {14, 0, 0}}));
    EXPECT_EQ(tween::Tweens::Log()[0]->ease(), tween::Ease::Custom);
    // The delay given to Play adds to the animation's own: 0.5 + 0.25.
    EXPECT_FLOAT_EQ(tween::Tweens::Log()[0]->delay(), 0.75f);
    EXPECT_EQ(tween::Tweens::Log()[1]->kind(), tween::TweenKind::LocalScale);

    // A configuration that does not read is reported and not cached.
    EXPECT_FLOAT_EQ(player->Play("Broken", 0.0f), 0.0f);
    // Two messages are expected for one failure: one names the key, the other the field that could
    // not be read.
    EXPECT_TRUE(Logged("找不到动画数据=Broken"));
    EXPECT_TRUE(Logged("easeType"));
    EXPECT_EQ(config->tweenAnimsCache().count("Broken"), 0u);
    EXPECT_FALSE(config->GetTweenConfig("Missing"));

    // Groups share the cache by bare key; a key of the other kind gives none.
    auto wave = config->GetGroupConfig("Wave");
    ASSERT_TRUE(wave);
    EXPECT_FLOAT_EQ(wave->defaultAnim.delayInterval, 0.1f);
    ASSERT_TRUE(wave->defaultAnim.animData);
    EXPECT_EQ(wave->defaultAnim.animData->anims.size(), 2u);
    ASSERT_EQ(wave->animNodes.size(), 1u);
    // A node without its own animData stays empty after reading; the default is not copied into
    // it.
    EXPECT_FALSE(wave->animNodes[0].animData);
    // Both keys are already cached at this point, so these calls check that a cached entry of the
    // other kind gives null.
    EXPECT_FALSE(config->GetTweenConfig("Wave"));
    EXPECT_FALSE(config->GetGroupConfig("Fly"));

    // Clearing gives back the references the loads took.
    const auto& cached = morvane::Scripts::AssetManager::Instance().cachedAsset;
    // Reads the asset manager's list through a reference, so the same lambda sees the state before
    // and after clearing. Empty slots are skipped.
    auto held = [&](const std::string& path) {
        return std::count_if(cached.begin(), cached.end(), [&](const auto& a) { return a && a->pathOrURL == path; });
    };
    // Fly was requested several times by now, directly and through Play, yet a single entry is
    // held.
    EXPECT_EQ(held(kFolder + "Fly.asset"), 1);
    config->ClearTweenCache();
    EXPECT_TRUE(config->tweenAnimsCache().empty());
    EXPECT_EQ(held(kFolder + "Fly.asset"), 0);
    EXPECT_EQ(held(kFolder + "GroupAnimation/Wave.asset"), 0);
    EXPECT_EQ(held(kFolder + "Broken.asset"), 0) << "a failed read keeps nothing either";
    // Clearing drops the cached objects but leaves the downloaded group usable, so the key can be
    // loaded anew.
    EXPECT_TRUE(config->GetTweenConfig("Fly")) << "loads again";
}

}  // namespace
