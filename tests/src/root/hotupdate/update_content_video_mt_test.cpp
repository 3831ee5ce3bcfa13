// The video component against real sources: named clips in bundles packed by the packer (one
// group shipped with the package, one only on the content server), web videos and video
// bundles served by the content server on 127.0.0.1 and fetched into the video cache, and the
// engine's video player driven frame by frame. Script events are read from the event sink.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "content_server/ContentServer.h"
#include "root/LuaModuleBindings.h"
#include "lua/State.h"
#include "content_support/ContentFixture.h"
#include "engine/AssetBundle.h"
#include "engine/Scene.h"
#include "engine/Video.h"
#include "hotupdate/DownloadQueue.h"
#include "hotupdate/VersionManager.h"
#include "hotupdate/VideoBlaster.h"
#include "hotupdate/VideoDownloadManager.h"
#include "hotupdate/morvane/Files.h"
#include "pack/Packer.h"
#include "sdk/NativeUtils.h"
#include "uikit/UIKit.h"

namespace {

namespace fs = std::filesystem;
using radav::content::FaultKind;
using radav::content::FaultRule;

constexpr const char* kIntro = "Assets/Video/intro.video";  // group "Clips", in the package
constexpr const char* kFar = "Assets/Video/far.video";      // group "FarClips", on the server only
constexpr const char* kNotVideo = "Assets/Video/notes.txt";

// Makes a file that the engine's player accepts: a description with size, length and tracks,
// followed by 2048 filler bytes in place of pictures. The length of 0.3 that the callers pass is
// 7.5 frames at 25 a second, so a playback reaches its end after a short run.
std::string VideoBytes(int w, int h, double length, int tracks) {
    engine::VideoFileInfo info;
    info.width = w;
    info.height = h;
    info.length = length;
    info.frameRate = 25.0;
    for (int i = 0; i < tracks; ++i) info.audioTracks.push_back({2, 48000});
    return info.Encode(std::string(2048, 'v'));
}

std::string VideoBundle(int w, int h) {
    engine::AssetBundleWriter writer;
    // The text goes in before the clip, so code that took the bundle's first asset, and not its
    // first video clip, would find nothing to play.
    writer.Add("Assets/Web/readme.txt", engine::AssetType::Text, "hello");
    writer.Add("Assets/Web/clip.video", engine::AssetType::VideoClip, VideoBytes(w, h, 0.3, 1));
    return writer.Build();
}

class VideoPlayback : public content_test::ContentFixture {
protected:
    VideoPlayback() : ContentFixture("radav_video_") {}

    void Pack() override {
        const std::string source = root_ + "/source";
        morvane::WriteFileAtomic(source + "/" + kIntro, VideoBytes(1920, 1080, 0.3, 2));
        morvane::WriteFileAtomic(source + "/" + kFar, VideoBytes(640, 360, 0.3, 1));
        morvane::WriteFileAtomic(source + "/" + kNotVideo, "not a video");
        radav::pack::PackOptions o = RootPackOptions();
        o.main.bundles.push_back({"v/clips.ab", "Clips", {kIntro, kNotVideo}, {}, false, true});
        // The last flag sets this bundle apart from the one above: false keeps it out of the
        // package, so kFar has to be fetched from the content server before it can play. The
        // group's own last flag below agrees with it.
        o.main.bundles.push_back({"v/far.ab", "FarClips", {kFar}, {}, false, false});
        radav::pack::PackGroupConfig config;
        config.groups = {{"Clips", false, true}, {"FarClips", false, false}};
        o.main.groupConfig = config;
        radav::pack::Pack(o);
        // Web videos.
        morvane::WriteFileAtomic(root_ + "/server/web/stream.video", VideoBytes(1280, 720, 0.3, 1));
        morvane::WriteFileAtomic(root_ + "/server/web/clip.bundle", VideoBundle(720, 1280));
    }

    void SetUp() override {
        ContentFixture::SetUp();
        uikit::RegisterComponents();
        ASSERT_TRUE(StartFresh());
        NativeUtils::SetSink([this](const std::string& json) { events_.push_back(nlohmann::json::parse(json)); });
    }
    void TearDown() override {
        // Removed before the base class tears down, since the sink writes to this fixture's
        // events_ and must not be called once the fixture is going away.
        NativeUtils::SetSink(nullptr);
        ContentFixture::TearDown();
    }

    // go holds the object; the three plain pointers lead to components on it and on its "Screen"
    // child. They are valid as long as the object is, so a test may not use them after
    // DestroyImmediate(p.go.get()).
    struct Player {
        std::shared_ptr<engine::GameObject> go;
        engine::VideoPlayer* player = nullptr;
        uikit::UITexture* texture = nullptr;
        VideoBlaster* blaster = nullptr;
    };

    Player MakePlayer(bool isLoop = false, const std::string& name = "Video") {
        Player p;
        p.go = engine::GameObject::Create(name);
        auto player = p.go->AddComponent<engine::VideoPlayer>();
        auto screen = engine::GameObject::Create("Screen", p.go.get());
        auto texture = screen->AddComponent<uikit::UITexture>();
        p.player = player.get();
        p.texture = texture.get();
        p.blaster = p.go->AddComponent<VideoBlaster>(player, texture, isLoop).get();
        Frame();  // its first frame: the player's events are subscribed
        return p;
    }

    std::string Web(const std::string& file) const { return server_->BaseUrl() + "web/" + file; }

    int EventCount(const std::string& method, const std::string& url = {}) const {
        return static_cast<int>(std::count_if(events_.begin(), events_.end(), [&](const nlohmann::json& e) {
            return e.value("Method", "") == method && (url.empty() || e.value("url", "") == url);
        }));
    }
    // The result points into events_, so it holds until the next event is recorded: read it before
    // running another frame. It is null when no event of that method has come.
    const nlohmann::json* LastEvent(const std::string& method) const {
        for (auto it = events_.rbegin(); it != events_.rend(); ++it) {
            if (it->value("Method", "") == method) return &*it;
        }
        return nullptr;
    }
    int WebRequests(const std::string& file) const {
        int n = 0;
        for (auto& r : server_->Requests()) n += r.path == "/web/" + file ? 1 : 0;
        return n;
    }

    std::vector<nlohmann::json> events_;
};

TEST_F(VideoPlayback, CreationHidesTheWidgetAndGivesPlayerAndWidgetOneRenderTexture) {
    Player p = MakePlayer();
    // This copy outlives the component, so the test can still ask the texture whether it was
    // destroyed when the object is gone. Until a video brings its own size, the texture is 256 x
    // 256.
    auto rt = p.blaster->videoRenderTexture();
    ASSERT_NE(rt, nullptr);
    EXPECT_EQ(rt->width(), 256);
    EXPECT_EQ(rt->height(), 256);
    EXPECT_EQ(rt->depth(), 0);
    EXPECT_EQ(rt->renderFormat(), engine::RenderTextureFormat::ARGB32);
    EXPECT_EQ(p.player->targetTexture(), rt);
    EXPECT_EQ(p.texture->mainTexture(), rt);
    EXPECT_FALSE(p.texture->enabled());
    EXPECT_TRUE(fs::is_directory(p.blaster->cacheDirectory()));
    EXPECT_EQ(p.blaster->cacheDirectory(), root_ + "/persistent/VideoCache");
    EXPECT_FALSE(p.blaster->IsDownloading("anything"));

    // Its end gives everything back.
    const int progressSubscribers = VideoDownloadManager::OnDownloadProgress.Count();
    const int completeSubscribers = VideoDownloadManager::OnDownloadComplete.Count();
    engine::DestroyImmediate(p.go.get());
    Frame();
    EXPECT_TRUE(rt->IsDestroyed());
    EXPECT_EQ(VideoDownloadManager::OnDownloadProgress.Count(), progressSubscribers - 1);
    EXPECT_EQ(VideoDownloadManager::OnDownloadComplete.Count(), completeSubscribers - 1);
}

// Every kind of source, cached or not, with and without download: what plays at once, what
// waits, what downloads and what is reported.
TEST_F(VideoPlayback, EachKindOfSourcePlaysWaitsDownloadsOrReports) {
    enum class Cache { None, Bundle, Plain };
    // playsAtOnce, pending and fetches describe the state right after PlayClip(), before a frame
    // has run. pending stands for a record in pendingPlaybacks(), which the web downloads here
    // have and the group download does not: kFar is fetched with pending false. A stream that is
    // being downloaded has the record too, although it already plays.
    struct Case {
        const char* what;
        std::string url;
        Cache cache;
        bool download;
        const char* playsAtOnce;  // "url", "clip", or ""
        bool pending;
        bool fetches;  // a web transfer or a group download is started
        const char* afterwards;  // "url", "clip", "" once everything has settled
    };
    const std::string stream = Web("stream.video");
    const std::string bundle = Web("clip.bundle");
    const Case cases[] = {
        {"stream, downloaded for next time", stream, Cache::None, true, "url", true, true, "url"},
        {"stream without download", stream, Cache::None, false, "url", false, false, "url"},
        {"video bundle, played once saved", bundle, Cache::None, true, "", true, true, "clip"},
        {"video bundle without download", bundle, Cache::None, false, "", false, false, ""},
        {"cached video bundle", bundle, Cache::Bundle, true, "clip", false, false, "clip"},
        {"cached plain video of a stream", stream, Cache::Plain, true, "url", false, false, "url"},
        {"named clip on the device", kIntro, Cache::None, true, "clip", false, false, "clip"},
        {"named clip to download", kFar, Cache::None, true, "", false, true, "clip"},
        {"named clip, no download", kFar, Cache::None, false, "", false, false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A new start for each row, because the rows share addresses: the first fills the cache
        // that the second expects empty, and "named clip to download" fetches kFar, which the row
        // after it needs missing.
        ASSERT_TRUE(StartFresh());
        server_->ClearRequests();
        events_.clear();
        Player p = MakePlayer();
        if (c.cache != Cache::None) {
            // The cache file's name comes from the address alone, so its content decides: a bundle
            // is opened for its clip, while a plain video is played by handing the file's path to
            // the player as its URL. The file must be in place before PlayClip() looks for it.
            std::ofstream(VideoDownloadManager::GetCacheFilePath(c.url), std::ios::binary)
                << (c.cache == Cache::Bundle ? VideoBundle(720, 1280) : VideoBytes(1280, 720, 0.3, 1));
        }
        p.blaster->PlayClip(c.url, c.download);
        const std::string now = c.playsAtOnce;
        if (now == "url") {
            EXPECT_EQ(p.player->source(), engine::VideoSource::Url);
            EXPECT_EQ(p.player->url(), c.cache == Cache::Plain ? VideoDownloadManager::GetCacheFilePath(c.url) : c.url);
        } else if (now == "clip") {
            EXPECT_NE(p.player->clip(), nullptr);
        } else {
            EXPECT_EQ(p.player->clip(), nullptr);
            EXPECT_TRUE(p.player->source() == engine::VideoSource::VideoClip || p.player->url().empty());
        }
        EXPECT_EQ(p.blaster->pendingPlaybacks().count(c.url), c.pending ? 1u : 0u);
        EXPECT_EQ(p.blaster->clipUrl(), c.url);
        const bool groupDownload = VersionManager::IsDownloading(c.url);
        // A transfer that has begun is the current one and one that waits is in the queue, so both
        // are asked; a group download shows in the version manager instead.
        const bool webTransfer = VideoDownloadManager::IsInDownloadQueue(c.url) || VideoDownloadManager::GetCurrentDownloadingUrl() == c.url;
        EXPECT_EQ(groupDownload || webTransfer, c.fetches);
        // Three conditions, because each kind of source settles elsewhere: web playbacks in the
        // pending records, named clips in the version manager, cache fills in the video downloads.
        // The frames after it give a clip that arrived last the time to be prepared and to send
        // its start event.
        RunUntil([&] { return p.blaster->pendingPlaybacks().empty() && !VersionManager::IsDownloading(c.url) && !VideoDownloadManager::HasActiveDownloads(); }, 3000);
        for (int i = 0; i < 3; ++i) Frame();
        const std::string after = c.afterwards;
        if (after == "url") {
            EXPECT_EQ(p.player->source(), engine::VideoSource::Url);
            // The cached plain video is left out, as its address is the cache file's path and not
            // c.url.
            if (c.cache == Cache::None) {
                EXPECT_EQ(p.player->url(), c.url) << "the stream is not interrupted by the cache fill";
            }
        } else if (after == "clip") {
            EXPECT_EQ(EventCount(VideoBlaster::kStartedEvent, c.url), 1) << "a clip was prepared and played";
        } else {
            EXPECT_EQ(EventCount(VideoBlaster::kStartedEvent), 0);
            EXPECT_FALSE(p.player->isPlaying());
        }
        if (c.pending) {
            EXPECT_EQ(EventCount(VideoBlaster::kDownloadCompleteEvent, c.url), 1);
        }
        if (c.fetches && c.cache == Cache::None && c.url.rfind("http", 0) == 0) {
            EXPECT_TRUE(fs::is_regular_file(VideoDownloadManager::GetCacheFilePath(c.url))) << "the cache is filled";
        }
    }
}

TEST_F(VideoPlayback, ANamedClipPlaysWithOneAudioSourcePerTrackAndEndsWithTheFinishEvent) {
    Player p = MakePlayer();
    p.blaster->Play(kIntro);
    EXPECT_TRUE(Logged(std::string("[VIDEO] Video ") + kIntro + " is playing now."));
    // The sources exist as soon as Play() returns, one for each of the two tracks packed into
    // kIntro; the widget and the start event are checked a frame later.
    ASSERT_EQ(p.blaster->audioSources().size(), 2u);
    Frame();
    EXPECT_TRUE(p.texture->enabled()) << "shown when the video starts";
    ASSERT_NE(LastEvent(VideoBlaster::kStartedEvent), nullptr);
    EXPECT_EQ(p.player->GetTargetAudioSource(1), p.blaster->audioSources()[1].get());
    EXPECT_EQ(p.blaster->videoRenderTexture()->width(), 1920) << "the texture takes the video's size";
    EXPECT_EQ(p.texture->mainTexture(), p.blaster->videoRenderTexture());
    EXPECT_EQ(p.blaster->GetClipName().value_or(""), "intro");

    // Volume: clamped; mute and unmute on every source.
    p.blaster->SetVolume(1.5f);
    EXPECT_EQ(p.blaster->audioSources()[0]->volume(), 1.0f);
    p.blaster->SetVolume(-1.0f);
    EXPECT_EQ(p.blaster->audioSources()[1]->volume(), 0.0f);
    p.blaster->SetVolume(0.25f);
    EXPECT_EQ(p.blaster->audioSources()[1]->volume(), 0.25f);
    // Unmuting means full volume and not the last value set: the 0.25 from above is lost and the
    // source stands at 1.
    p.blaster->UnMute();
    EXPECT_EQ(p.blaster->audioSources()[0]->volume(), 1.0f);

    // Show modes: six, and anything else refused with the mode unchanged.
    p.blaster->SetVideoShowMode(4);
    EXPECT_EQ(p.player->aspectRatio, engine::VideoAspectRatio::FitOutside);
    p.blaster->SetVideoShowMode(6);
    EXPECT_TRUE(Logged("无效的视频显示模式索引: 6"));
    EXPECT_EQ(p.player->aspectRatio, engine::VideoAspectRatio::FitOutside);
    p.blaster->SetVideoShowMode(-1);
    EXPECT_EQ(p.player->aspectRatio, engine::VideoAspectRatio::FitOutside);

    // The player's own looping does not keep the component from finishing at the end.
    p.blaster->SetLooping(true);
    // The end of a video clears the texture, so its last picture does not stay. The counter is
    // read beforehand because earlier steps may have cleared the texture too.
    const int clears = p.blaster->videoRenderTexture()->clearCount();
    ASSERT_TRUE(RunUntil([&] { return EventCount(VideoBlaster::kFinishEvent) == 1; }, 100));
    EXPECT_EQ(LastEvent(VideoBlaster::kFinishEvent)->value("finish", false), true);
    EXPECT_EQ(LastEvent(VideoBlaster::kFinishEvent)->value("url", ""), kIntro);
    EXPECT_TRUE(Logged("[VIDEO] Video playback finished."));
    EXPECT_GT(p.blaster->videoRenderTexture()->clearCount(), clears);
    EXPECT_FALSE(p.texture->enabled());
    EXPECT_EQ(p.player->clip(), nullptr);
    EXPECT_FALSE(p.blaster->IsPlaying());
    EXPECT_EQ(p.blaster->audioSources().size(), 2u) << "sources are never removed";

    // A named asset that is not a video clip.
    p.blaster->Play(kNotVideo);
    ASSERT_NE(LastEvent(VideoBlaster::kErrorEvent), nullptr);
    EXPECT_EQ(LastEvent(VideoBlaster::kErrorEvent)->value("error", ""), "Video clip load failed");
    EXPECT_EQ(LastEvent(VideoBlaster::kErrorEvent)->value("url", ""), kNotVideo);
    EXPECT_TRUE(Logged(std::string("[VIDEO] ") + kNotVideo + " Video clip load failed!"));
}

TEST_F(VideoPlayback, WithIsLoopTheEndStartsTheVideoAgain) {
    Player p = MakePlayer(true);
    p.blaster->Play(kIntro);
    for (int i = 0; i < 60; ++i) Frame();
    // Log and event are told apart here: the video has run out at least twice by the log, yet no
    // finish event has gone to the scripts.
    EXPECT_EQ(EventCount(VideoBlaster::kFinishEvent), 0);
    EXPECT_TRUE(p.blaster->IsPlaying());
    EXPECT_GE(LogCount("[VIDEO] Video playback finished."), 2);
    p.blaster->StopPlayVideo();
    EXPECT_FALSE(p.blaster->IsPlaying());
    EXPECT_FALSE(p.texture->enabled());
    EXPECT_FALSE(p.blaster->videoRenderTexture()->IsCreated()) << "its contents are released";
}

TEST_F(VideoPlayback, SmartSizingKeepsTheRatioInSinglePrecisionWithHalvesToEven) {
    // A video at least as wide as it is high gets the landscape width, a higher one the portrait
    // width, and the height follows from the ratio: 1080 / (1920 / 1080) = 607.5 gives 608, and
    // 600 / (1080 / 1920) = 1066.67 gives 1067. The last two rows pin the rounding: 2.5 goes down
    // to 2 and 3.5 up to 4, where rounding halves up would give 3 and 4.
    struct Case {
        int w, h, landscapeWidth, portraitWidth;
        int widgetW, widgetH;
        const char* orientation;
    } cases[] = {
        {1920, 1080, 1080, 600, 1080, 608, "landscape"},  // 607.5
        {1080, 1920, 1080, 600, 600, 1067, "portrait"},
        {1000, 1000, 1080, 600, 1080, 1080, "landscape"},
        {640, 480, 1080, 600, 1080, 810, "landscape"},
        {1080, 1081, 1080, 600, 600, 601, "portrait"},
        {2, 1, 5, 600, 5, 2, "landscape"},  // 2.5
        {2, 1, 7, 600, 7, 4, "landscape"},  // 3.5
    };
    Player p = MakePlayer();
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + " x " + std::to_string(c.h));
        // Nothing has to come from this address, as the file for it is put into the cache first.
        // Each size has an address of its own, and so a cache file of its own.
        const std::string url = "http://127.0.0.1:1/sizes/" + std::to_string(c.w) + "x" + std::to_string(c.h) + ".video";
        std::ofstream(VideoDownloadManager::GetCacheFilePath(url), std::ios::binary) << VideoBytes(c.w, c.h, 0.3, 0);
        p.blaster->SetSmartSizingEnabled(true);
        p.blaster->SetLandscapeFixedWidth(c.landscapeWidth);
        p.blaster->SetPortraitFixedWidth(c.portraitWidth);
        p.blaster->Play(url);
        ASSERT_TRUE(RunUntil([&] { return p.player->isPrepared(); }, 500));
        EXPECT_EQ(p.texture->width(), c.widgetW);
        EXPECT_EQ(p.texture->height(), c.widgetH);
        EXPECT_TRUE(Logged("(ratio: ") && Logged(std::string(c.orientation) + ") -> UITexture: " + std::to_string(c.widgetW) + "x" +
                                                 std::to_string(c.widgetH)));
        p.blaster->Stop();
    }
    // Off: the widget keeps its size.
    p.blaster->SetSmartSizingEnabled(false);
    p.texture->set_width(10);
    const std::string url = "http://127.0.0.1:1/sizes/off.video";
    std::ofstream(VideoDownloadManager::GetCacheFilePath(url), std::ios::binary) << VideoBytes(1920, 1080, 0.3, 0);
    p.blaster->Play(url);
    ASSERT_TRUE(RunUntil([&] { return p.player->isPrepared(); }, 500));
    EXPECT_EQ(p.texture->width(), 10);
    EXPECT_TRUE(Logged("[VIDEO] Smart sizing disabled. Video size: 1920 x 1080"));
}

TEST_F(VideoPlayback, TwoLivePlayersBothHearADownloadAndOnlyTheOneWaitingPlaysIt) {
    Player a = MakePlayer(false, "A");
    // This player asks for nothing. The download events are static, so it still hears and reports
    // the other's transfer, which is why two completions are counted while the server sees one
    // request. The waiting record belongs to the player that asked, so this one starts nothing.
    Player b = MakePlayer(false, "B");
    const std::string bundle = Web("clip.bundle");
    std::vector<std::string> native;
    a.blaster->OnDownloadProgress.Add([&native](const std::string& url, float) { native.push_back(url); });
    a.blaster->Play(bundle);
    a.blaster->Play(bundle);  // replaces the pending record, no second transfer
    ASSERT_TRUE(RunUntil([&] { return a.blaster->pendingPlaybacks().empty(); }, 3000));
    EXPECT_EQ(WebRequests("clip.bundle"), 1);
    EXPECT_EQ(EventCount(VideoBlaster::kDownloadCompleteEvent, bundle), 2) << "one from each player";
    EXPECT_GE(EventCount(VideoBlaster::kDownloadProgressEvent, bundle), 2);
    EXPECT_FALSE(native.empty());
    EXPECT_NE(a.player->clip(), nullptr);
    EXPECT_NE(a.blaster->loadedVideo(), nullptr);
    EXPECT_EQ(b.player->clip(), nullptr);
    EXPECT_FALSE(b.player->isPlaying());
    EXPECT_TRUE(Logged("[VIDEO] Local cached video playback started: "));
}

TEST_F(VideoPlayback, FailedDownloadsEndAWaitingPlaybackButLeaveAStreamAlone) {
    server_->AddFault(FaultRule{FaultKind::NotFound, "/web/", 0, -1});
    const std::string bundle = Web("clip.bundle");
    const std::string stream = Web("stream.video");
    {
        // Waiting for a video bundle that never comes: the scripts hear the finish, looping or not.
        Player p = MakePlayer(true);
        // isLoop is on, and at a normal end it holds back the finish event. A failed download must
        // send the event all the same: the waiting playback has nothing to repeat, and scripts
        // would otherwise wait for an end that does not come.
        p.blaster->Play(bundle);
        ASSERT_TRUE(RunUntil([&] { return p.blaster->pendingPlaybacks().empty(); }, 3000));
        EXPECT_EQ(EventCount(VideoBlaster::kFinishEvent, bundle), 1);
        // The default is true, so an event that lacks the field fails the check just like one that
        // claims success.
        EXPECT_FALSE(LastEvent(VideoBlaster::kDownloadCompleteEvent)->value("success", true));
        EXPECT_TRUE(Logged("[VIDEO] Cache download failed for: " + bundle + ", Error: "));
        // Each live player reports each download, so this one has to be gone before the next
        // block, or the stream's completion would be counted twice instead of once.
        engine::DestroyImmediate(p.go.get());
    }
    events_.clear();
    {
        // A stream whose cache fill fails goes on streaming.
        Player p = MakePlayer();
        p.blaster->Play(stream);
        ASSERT_TRUE(RunUntil([&] { return p.blaster->pendingPlaybacks().empty(); }, 3000));
        EXPECT_EQ(EventCount(VideoBlaster::kDownloadCompleteEvent, stream), 1);
        EXPECT_EQ(EventCount(VideoBlaster::kFinishEvent), 0);
        EXPECT_EQ(p.player->url(), stream);
        EXPECT_EQ(p.player->source(), engine::VideoSource::Url);
    }
}

TEST_F(VideoPlayback, APlayerDestroyedDuringItsGroupDownloadIgnoresTheFinish) {
    Player p = MakePlayer();
    p.blaster->Play(kFar);
    EXPECT_TRUE(Logged(std::string("[VIDEO] ") + kFar + " Video not exist, starting download ..."));
    auto queue = VersionManager::FindQueue(VersionManager::kVideoQueue);
    ASSERT_TRUE(queue);
    EXPECT_EQ(queue->Progressing.size(), 1u) << "in front of the queue at once";
    // The group download is still under way here and does not depend on the player: it runs on to
    // its end, and its callback then finds the component destroyed, logs that and plays nothing.
    engine::DestroyImmediate(p.go.get());
    ASSERT_TRUE(RunUntil([] { return VersionManager::IsDownloaded(std::string(kFar), false); }, 3000));
    RunUntil([this] { return Logged("VideoBlaster is destroyed, video download callback ignored."); }, 100);
    EXPECT_TRUE(Logged("VideoBlaster is destroyed, video download callback ignored."));
    EXPECT_EQ(EventCount(VideoBlaster::kStartedEvent), 0);
}

TEST_F(VideoPlayback, ScriptsDriveThePlayerThroughTheBinding) {
    Player p = MakePlayer();
    lua::State state;
    RegisterBindings(state);
    state.Set("blaster", p.blaster);
    state.Set("INTRO", std::string(kIntro));
    state.DoString(R"(
        Progress = 0
        blaster.OnDownloadProgress:Add(function(url, progress) Progress = Progress + 1 end)
        assert(blaster:GetSmartSizingEnabled() == false, "off at creation")
        blaster:SetSmartSizingEnabled(true)
        blaster.landscapeFixedWidth = 720
        assert(blaster:GetLandscapeFixedWidth() == 720, "field and getter agree")
        blaster:SetPortraitFixedWidth(300)
        assert(blaster.portraitFixedWidth == 300, "setter and field agree")
        assert(blaster.hideWhenNotPlaying == true, "hidden while nothing plays")
        blaster:Play(INTRO)
        assert(#blaster.audioSources == 2, "one source per track")
        blaster:SetVolume(2)
        blaster:SetVideoShowMode(3)
        assert(blaster:IsDownloading(INTRO) == false, "no routine recorded")
        assert(blaster:GetClipName() == "intro", "the clip's name")
    )", "video_lua");
    EXPECT_EQ(p.player->aspectRatio, engine::VideoAspectRatio::FitInside);
    EXPECT_EQ(p.blaster->audioSources()[0]->volume(), 1.0f);
    // The video is prepared in this frame, and that sets the widget's size: the script chose a
    // landscape width of 720, so the height is 720 / (1920 / 1080) = 405. The second script needs
    // the frame as well, since it begins by expecting a playing video.
    Frame();
    EXPECT_EQ(p.texture->width(), 720);
    EXPECT_EQ(p.texture->height(), 405);
    state.DoString(R"(
        assert(blaster:IsPlaying(), "playing")
        blaster:PauseOrResume()
        assert(not blaster:IsPlaying(), "paused")
        blaster:PauseOrResume()
        blaster:Stop()
        assert(not blaster:IsPlaying(), "stopped")
    )", "video_lua2");
}

// What counts is ".bundle" within the path, in any letter case and also with more path behind it.
// Host, query and fragment are not looked at, and an address that is a host alone has no path and
// gives false.
TEST(VideoAddress, BundleIsLookedForInThePathOnly) {
    struct Case {
        const char* url;
        bool bundle;
    } cases[] = {
        {"https://cdn.example.com/v/intro.bundle", true},
        {"https://cdn.example.com/v/INTRO.BUNDLE?x=1", true},
        {"http://cdn.example.com/v/intro.bundle/play", true},
        {"https://videos.bundle.example.com/v/intro.mp4", false},
        {"https://cdn.example.com/v/intro.mp4?from=a.bundle", false},
        {"https://cdn.example.com/v/intro.mp4#x.bundle", false},
        {"https://cdn.bundle", false},
    };
    for (const auto& c : cases) EXPECT_EQ(VideoBlaster::AddressNamesBundle(c.url), c.bundle) << c.url;
}

}  // namespace
