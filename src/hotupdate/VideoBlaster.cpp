/*
 * Plays a video into a render texture that a UITexture shows, and reports its progress to Lua.
 * PlayClip picks the source: a cached file, a network stream, a clip from the asset bundles or a
 * download first. For web addresses, pendingPlaybacks_ remembers whether the finished download
 * should start playing or just fill the cache. From there the player's events lead: prepared sizes
 * the texture, started shows the widget, and the end either rewinds or goes through
 * FinishPlayback. Awake has to run before playing, since it finds the components and creates the
 * texture, and Start subscribes to the player.
 */
#include "hotupdate/VideoBlaster.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <utility>

#include <nlohmann/json.hpp>

#include "core/Logger.h"
#include "engine/Application.h"
#include "engine/GameObject.h"
#include "engine/Scene.h"
#include "engine/WebRequest.h"
#include "hotupdate/VersionManager.h"
#include "hotupdate/VideoDownloadManager.h"
#include "hotupdate/morvane/AssetManager.h"
#include "sdk/NativeUtils.h"

namespace {


std::string SizeText(int width, int height) { return std::to_string(width) + " x " + std::to_string(height); }

}  // namespace

// Both components are held as weak references, so this object does not keep them alive. Either may
// be null here; Awake then searches for it.
VideoBlaster::VideoBlaster(std::shared_ptr<engine::VideoPlayer> player, std::shared_ptr<uikit::UITexture> texture, bool loop)
    : videoPlayer_(std::move(player)), playTexture_(std::move(texture)), isLoop_(loop) {}

// Two tests are needed because an object the engine has destroyed can still have owners. The plain
// pointer is not kept alive by this method, so use it at once and fetch it again later instead of
// storing it.
engine::VideoPlayer* VideoBlaster::videoPlayer() const {
    auto p = videoPlayer_.lock();
    return p && engine::Object::IsAlive(p.get()) ? p.get() : nullptr;
}

uikit::UITexture* VideoBlaster::playTexture() const {
    auto t = playTexture_.lock();
    return t && engine::Object::IsAlive(t.get()) ? t.get() : nullptr;
}

// Looks for ".bundle" in the path part alone, in any letter case. "host/v/Intro.Bundle?v=2" is cut
// to "/v/intro.bundle" and counts; "host.bundle/a.mp4" does not, because the host is dropped. An
// address without a path gives false.
bool VideoBlaster::AddressNamesBundle(const std::string& url) {
    std::string rest = url;
    const auto scheme = rest.find("://");
    if (scheme != std::string::npos) rest = rest.substr(scheme + 3);
    const auto pathStart = rest.find('/');
    if (pathStart == std::string::npos) return false;
    std::string path = rest.substr(pathStart);
    // Query and fragment are cut off, so a ".bundle" that appears just in a parameter does not
    // count.
    const auto end = path.find_first_of("?#");
    if (end != std::string::npos) path.resize(end);
    std::transform(path.begin(), path.end(), path.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return path.find(".bundle") != std::string::npos;
}

// ============================================================== lifecycle

void VideoBlaster::Awake() {
    // Components given to the constructor and still alive are kept; the search fills in what is
    // missing.
    if (!videoPlayer()) videoPlayer_ = gameObject()->GetComponent<engine::VideoPlayer>();
    if (!playTexture()) playTexture_ = gameObject()->GetComponentInChildren<uikit::UITexture>();
    VideoDownloadManager::Initialize();
    // The handlers capture this, so the tokens must be kept and removed in OnDestroy. Otherwise
    // the manager would call into a destroyed object.
    progressToken_ = VideoDownloadManager::OnDownloadProgress.Add([this](const std::string& url, float progress) {
        HandleVideoDownloadProgress(url, progress);
    });
    completeToken_ = VideoDownloadManager::OnDownloadComplete.Add([this](const std::string& url, bool success, const std::string& path) {
        HandleVideoDownloadComplete(url, success, path);
    });
    cacheDirectory_ = engine::Application::persistentDataPath() + "/" + VideoDownloadManager::kFolder;
    std::error_code ec;
    std::filesystem::create_directories(cacheDirectory_, ec);
    // A failure is logged and the setup goes on. A directory that already exists is no error for
    // create_directories.
    if (ec) Logger::Error("[VIDEO] cannot create " + cacheDirectory_ + ": " + ec.message());
    // The video's size is not known yet, so a square texture serves until OnVideoPrepared replaces
    // it.
    if (!videoRenderTexture_) {
        videoRenderTexture_ = std::make_shared<engine::RenderTexture>(kInitialTextureSize, kInitialTextureSize, 0,
                                                                     engine::RenderTextureFormat::ARGB32);
    }
    AttachTexture();
    if (hideWhenNotPlaying) Hide();
}

void VideoBlaster::Start() {
    // The shared pointer is locked here, not fetched through videoPlayer(), because
    // subscribedPlayer_ needs one to refer to. Without a live player there are no subscriptions,
    // and so none of the player events reach this object.
    auto player = videoPlayer_.lock();
    if (!player || !engine::Object::IsAlive(player.get())) return;
    subscribedPlayer_ = player;
    finishedToken_ = player->loopPointReached.Add([this](engine::VideoPlayer* p) { OnVideoFinished(p); });
    preparedToken_ = player->prepareCompleted.Add([this](engine::VideoPlayer* p) { OnVideoPrepared(p); });
    startedToken_ = player->started.Add([this](engine::VideoPlayer* p) { OnVideoStarted(p); });
}

void VideoBlaster::OnDestroy() {
    // The order goes from user to resource: the player stops, then its bundle and clip are let go,
    // and the render texture comes last.
    if (auto* player = videoPlayer(); player && player->isPlaying()) player->Stop();
    ReleaseVideoAssetBundle();
    VideoDownloadManager::OnDownloadProgress.Remove(progressToken_);
    VideoDownloadManager::OnDownloadComplete.Remove(completeToken_);
    // The handlers are taken off the very player that Start subscribed to, whatever videoPlayer_
    // refers to by now. There is no IsAlive test, so they also come off a player that the engine
    // has destroyed but someone still holds.
    if (auto player = subscribedPlayer_.lock()) {
        player->loopPointReached.Remove(finishedToken_);
        player->prepareCompleted.Remove(preparedToken_);
        player->started.Remove(startedToken_);
    }
    if (videoRenderTexture_) {
        videoRenderTexture_->Release();
        engine::Destroy(videoRenderTexture_.get());
        videoRenderTexture_.reset();
    }
}

// Player and widget must share one texture, as the first draws into it and the second shows it.
// Call this again whenever videoRenderTexture_ is replaced.
void VideoBlaster::AttachTexture() {
    if (auto* player = videoPlayer()) player->set_targetTexture(videoRenderTexture_);
    if (auto* texture = playTexture()) texture->set_mainTexture(videoRenderTexture_);
}

// Just the widget is disabled; the player and the texture's content are left alone.
void VideoBlaster::Hide() {
    if (auto* texture = playTexture()) texture->set_enabled(false);
}

// The event carries clipUrl_, the address of the latest PlayClip call. The method is turned into a
// string so that its characters are compared and not two pointers.
void VideoBlaster::SendEvent(const char* method) {
    nlohmann::json data = {{"Method", method}, {"url", clipUrl_}};
    if (std::string(method) == kFinishEvent) data["finish"] = true;
    NativeUtils::CallBackToLua(data);
}

// ============================================================== playing

void VideoBlaster::PlayClip(const std::string& url, bool downloadIfNotExist) {
    // Set before any early return, because StartDownload, OnDownloadFinish and SendEvent all read
    // it.
    clipUrl_ = url;
    if (engine::IsWebAddress(url)) {
        const std::string cache = VideoDownloadManager::GetCacheFilePath(url);
        std::error_code ec;
        // A cached file wins over the network, even when downloadIfNotExist is false.
        if (!cache.empty() && std::filesystem::is_regular_file(cache, ec)) {
            ClearVideoTexture();
            PlayLocalVideoCoroutine(cache);
            return;
        }
        bool autoPlay = false;
        // A bundle has to be complete before its clip can be taken out, so it is downloaded first
        // and played on arrival. Any other address is streamed at once, and the download beside it
        // just fills the cache for the next time.
        if (AddressNamesBundle(url)) {
            if (!downloadIfNotExist) {
                Logger::Warning("[VIDEO] WebM format requires download, but downloadIfNotExist is false");
                return;
            }
            autoPlay = true;
        } else {
            PlayNetworkVideo(url);
            if (!downloadIfNotExist) return;
        }
        // The entry is stored before the download starts, so a completion that comes at once still
        // finds it. A second request for the same address overwrites the entry, leaving one for
        // each address.
        pendingPlaybacks_[url] = PendingPlayback{url, autoPlay};
        VideoDownloadManager::StartVideoDownload(url);
        return;
    }
    // On the device: downloaded, or in the package's own bundles (a clip shipped with the app
    // counted as absent would be "downloaded" for nothing and never play).
    if (VersionManager::IsDownloaded(url, true)) {
        std::shared_ptr<engine::VideoClip> clip;
        if (auto handle = morvane::Scripts::AssetManager::Instance().LoadAsset(url, engine::AssetType::VideoClip);
            handle && handle->status == morvane::LoadableStatus::Loaded) {
            clip = std::dynamic_pointer_cast<engine::VideoClip>(handle->asset);
        }
        auto* player = videoPlayer();
        if (clip && player) {
            ClearVideoTexture();
            // The address is emptied because an earlier stream or cached file may have left one in
            // the player.
            player->set_url("");
            player->set_clip(clip);
            AssignAudioSource();
            player->Play();
            Logger::Log("[VIDEO] Video " + url + " is playing now.");
        } else {
            Logger::Warning("[VIDEO] " + url + " Video clip load failed!");
            // A clip that is present but can't be loaded is reported and not downloaded; the
            // return below applies to both outcomes.
            NativeUtils::CallBackToLua({{"Method", kErrorEvent}, {"url", url}, {"error", kClipLoadFailed}});
        }
        return;
    }
    if (!downloadIfNotExist) return;
    Logger::Warning("[VIDEO] " + url + " Video not exist, starting download ...");
    StartDownload();
}

void VideoBlaster::StartDownload() {
    // The download can outlast this object. The lambda therefore tests the weak reference first
    // and uses this only while the locked pointer keeps the object in existence.
    std::weak_ptr<engine::Object> self = weak_from_this();
    // The clip's own path is passed as the group to download, in the video queue and with isTop
    // set.
    VersionManager::Download({clipUrl_}, VersionManager::kVideoQueue, true, [self, this] {
        auto live = self.lock();
        if (!live || !engine::Object::IsAlive(live.get())) {
            Logger::Warning("VideoBlaster is destroyed, video download callback ignored.");
            return;
        }
        OnDownloadFinish();
    });
}

void VideoBlaster::OnDownloadFinish() {
    auto* player = videoPlayer();
    // Nothing is restarted if the player is already playing this same address as a stream. A clip
    // playing from a bundle has another source and does not count.
    const bool playing = player && player->source() == engine::VideoSource::Url && player->url() == clipUrl_ && player->isPlaying();
    // The false keeps a clip that is still absent after its download from starting the next one,
    // which could go round without end. clipUrl_ is read now, so a newer request takes the place
    // of the one that began the download.
    if (!playing) PlayClip(clipUrl_, false);
}

void VideoBlaster::PlayLocalVideo(const std::string& localPath) {
    ClearVideoTexture();
    PlayLocalVideoCoroutine(localPath);
}

void VideoBlaster::PlayLocalVideoCoroutine(const std::string& localPath) {
    ClearVideoTexture();
    // loadedVideo_ holds one bundle, so the previous one is unloaded before the next is opened. If
    // the new file is no bundle, the member stays empty.
    if (loadedVideo_) {
        loadedVideo_->Unload(false);
        loadedVideo_.reset();
    }
    std::string path = localPath;
    std::replace(path.begin(), path.end(), '\\', '/');
    auto* player = videoPlayer();
    if (!player) return;
    std::string error;
    // Opening the file doubles as the test of its kind: no bundle means that the file is handed to
    // the player directly, as an address.
    auto bundle = engine::AssetBundle::LoadFromFile(path, 0, &error);
    if (!bundle) {
        // Not a video bundle: the file saved for a streamed address is the video itself.
        player->set_clip(nullptr);
        player->set_url(path);
        AssignAudioSource();
        player->Play();
        Logger::Log("[VIDEO] Local cached video playback started: " + localPath);
        return;
    }
    std::shared_ptr<engine::VideoClip> clip;
    try {
        // The first entry that really yields a video clip is used; entries of other types are
        // passed over without being loaded.
        for (const auto& entry : bundle->entries()) {
            if (entry.type != engine::AssetType::VideoClip) continue;
            clip = std::dynamic_pointer_cast<engine::VideoClip>(bundle->LoadAsset(entry.name, engine::AssetType::VideoClip));
            if (clip) break;
        }
    } catch (const engine::AssetBundleError& e) {
        // After an exception clip is still null, since the loop ends as soon as one is found.
        // Control therefore reaches the branch below, which unloads the bundle.
        Logger::Warning(std::string("[VIDEO] ") + localPath + ": " + e.what());
    }
    if (!clip) {
        Logger::Warning("[VIDEO] " + localPath + " holds no video clip");
        // The bundle is not yet in loadedVideo_, so it has to be unloaded here;
        // ReleaseVideoAssetBundle would not find it.
        bundle->Unload(false);
        return;
    }
    // The bundle is kept while its clip plays. ReleaseVideoAssetBundle or the next local playback
    // unloads it.
    loadedVideo_ = std::move(bundle);
    player->set_url("");
    player->set_clip(clip);
    AssignAudioSource();
    player->Play();
    Logger::Log("[VIDEO] Local cached video playback started: " + localPath);
}

void VideoBlaster::PlayNetworkVideo(const std::string& url) {
    ClearVideoTexture();
    auto* player = videoPlayer();
    if (!player) return;
    // The clip is dropped before the address is set, so none is left from an earlier playback.
    // GetClip relies on the player's clip and reports none for a stream.
    player->set_clip(nullptr);
    player->set_url(url);
    AssignAudioSource();
    player->Play();
    Logger::Log("[VIDEO] Network video playback started: " + url);
}

void VideoBlaster::AssignAudioSource() {
    auto* player = videoPlayer();
    if (!player) return;
    // The sources are reused and their number just grows. With two in the list, a video with one
    // track adds none and sets index 0; a later one with three tracks adds one more. The methods
    // here that start a new source call this before Play.
    const int n = player->audioTrackCount();
    while (static_cast<int>(audioSources_.size()) < n) audioSources_.push_back(player->gameObject()->AddComponent<engine::AudioSource>());
    for (int i = 0; i < n; ++i) player->SetTargetAudioSource(i, audioSources_[static_cast<std::size_t>(i)].get());
}

void VideoBlaster::ClearVideoTexture() {
    if (!videoRenderTexture_) return;
    // Clearing works on the active texture, so this one is made active for the moment and none
    // afterwards; later drawing would otherwise end up in it. All colour parts are zero, so no
    // frame of the previous video remains.
    engine::RenderTexture::set_active(videoRenderTexture_.get());
    engine::RenderTexture::ClearActive(true, true, engine::Color{0.0f, 0.0f, 0.0f, 0.0f});
    engine::RenderTexture::set_active(nullptr);
}

void VideoBlaster::ReleaseVideoAssetBundle() {
    if (loadedVideo_) {
        loadedVideo_->Unload(false);
        loadedVideo_.reset();
    }
    // A player on a clip lets go of it, as its bundle may just have been unloaded. A player on an
    // address has no clip to drop and is stopped instead.
    if (auto* player = videoPlayer(); player && player->source() == engine::VideoSource::VideoClip) player->set_clip(nullptr);
    else if (player) player->Stop();
}

// ============================================================== operations

void VideoBlaster::Stop() {
    // The texture object itself is kept, so player and widget stay attached to it for the next
    // playback. Stopping this way sends no finish event, unlike the natural end in FinishPlayback.
    if (videoRenderTexture_) videoRenderTexture_->Release();
    if (auto* player = videoPlayer()) player->Stop();
    ReleaseVideoAssetBundle();
    if (hideWhenNotPlaying) Hide();
}

void VideoBlaster::StopPlayVideo() {
    // If the player does not report that it is playing, nothing happens and a loaded bundle stays
    // loaded.
    if (IsPlaying()) Stop();
}

void VideoBlaster::PauseOrResume() {
    auto* player = videoPlayer();
    if (!player) return;
    if (player->isPlaying()) player->Pause();
    else player->Play();
}

bool VideoBlaster::IsPlaying() const {
    auto* player = videoPlayer();
    return player && player->isPlaying();
}

void VideoBlaster::SetLooping(bool isLooping) {
    if (auto* player = videoPlayer()) player->isLooping = isLooping;
}

void VideoBlaster::ApplyVolume(float volume) {
    for (auto& source : audioSources_) {
        if (engine::Object::IsAlive(source.get())) source->set_volume(volume);
    }
}

// Values outside the range are pulled to its ends: 1.5 becomes 1 and -0.2 becomes 0.
void VideoBlaster::SetVolume(float volume) { ApplyVolume(std::clamp(volume, 0.0f, 1.0f)); }

void VideoBlaster::SetVideoShowMode(int modeIndex) {
    // The check guards the cast below, which relies on the aspect ratios being numbered 0 to 5.
    // For -1 or 6 the error is logged and the present mode stays.
    if (modeIndex < 0 || modeIndex > 5) {
        Logger::Error("无效的视频显示模式索引: " + std::to_string(modeIndex));
        return;
    }
    if (auto* player = videoPlayer()) player->aspectRatio = static_cast<engine::VideoAspectRatio>(modeIndex);
}

void VideoBlaster::SetTextureVisible(bool visible) {
    if (auto* texture = playTexture()) texture->set_enabled(visible);
}

std::shared_ptr<engine::VideoClip> VideoBlaster::GetClip() const {
    auto* player = videoPlayer();
    return player ? player->clip() : nullptr;
}

// No value means that there is no live player or that it has no clip, as after PlayNetworkVideo.
std::optional<std::string> VideoBlaster::GetClipName() const {
    auto clip = GetClip();
    if (!clip) return std::nullopt;
    return clip->name();
}

// ============================================================== player events

void VideoBlaster::OnVideoPrepared(engine::VideoPlayer* player) {
    const int width = player->width();
    const int height = player->height();
    // Without a usable size the old texture stays in place, but the started event below is still
    // sent.
    if (width > 0 && height > 0) {
        Logger::Log("[VIDEO] Video size: " + std::to_string(width) + " x " + std::to_string(height));
        if (videoRenderTexture_) {
            videoRenderTexture_->Release();
            engine::Destroy(videoRenderTexture_.get());
        }
        // The new texture has the video's own size. AttachTexture has to follow, because player
        // and widget still refer to the one destroyed above.
        videoRenderTexture_ = std::make_shared<engine::RenderTexture>(width, height, 0, engine::RenderTextureFormat::Default);
        AttachTexture();
        if (enableSmartSizing) CalculateAndApplySmartSize(*player);
        else Logger::Log("[VIDEO] Smart sizing disabled. Video size: " + SizeText(width, height));
    }
    // Lua hears of the start when the player is prepared; OnVideoStarted just shows the widget.
    SendEvent(kStartedEvent);
}

void VideoBlaster::CalculateAndApplySmartSize(engine::VideoPlayer& player) {
    auto* texture = playTexture();
    const int width = player.width();
    const int height = player.height();
    // The test for zero protects both divisions below, by the height and by the ratio.
    if (!texture || width == 0 || height == 0) {
        Logger::Warning("[VIDEO] Invalid video dimensions or playTexture is null");
        return;
    }
    // The width is fixed by orientation and the height follows from the ratio. With a
    // landscapeFixedWidth of 1280, a video of 1920 x 1080 has a ratio of about 1.78 and gets a
    // height of 720. A square video has ratio 1 and counts as landscape.
    const float ratio = static_cast<float>(width) / static_cast<float>(height);
    const bool landscape = ratio >= 1.0f;
    const int widgetWidth = landscape ? landscapeFixedWidth : portraitFixedWidth;
    const float exact = static_cast<float>(widgetWidth) / ratio;
    // Nearest integer, halves to the even one (the default rounding mode).
    const int widgetHeight = static_cast<int>(std::nearbyint(exact));
    texture->set_width(widgetWidth);
    texture->set_height(widgetHeight);
    char ratioText[32];
    std::snprintf(ratioText, sizeof ratioText, "%.2f", static_cast<double>(ratio));
    Logger::Log("[VIDEO] Smart sizing applied - Video: " + std::to_string(width) + "x" + std::to_string(height) + " (ratio: " +
                ratioText + ", " + (landscape ? "landscape" : "portrait") + ") -> UITexture: " + std::to_string(widgetWidth) + "x" +
                std::to_string(widgetHeight));
}

void VideoBlaster::OnVideoStarted(engine::VideoPlayer* /*player*/) {
    // Without hideWhenNotPlaying this handler leaves the widget as it is, so a choice made through
    // SetTextureVisible stands.
    if (!hideWhenNotPlaying) return;
    if (auto* texture = playTexture()) texture->set_enabled(true);
}

void VideoBlaster::OnVideoFinished(engine::VideoPlayer* player) {
    Logger::Log("[VIDEO] Video playback finished.");
    // A looping video is rewound and played again with its bundle kept and no finish event sent.
    // isLoop_ is this component's own flag; SetLooping changes the player's isLooping instead.
    if (isLoop_ && player) {
        player->set_time(0.0);
        player->Play();
        return;
    }
    FinishPlayback();
}

// The event goes out last, so a script that answers it by starting another video does not have
// that one cleared, hidden or released by this cleanup.
void VideoBlaster::FinishPlayback() {
    ClearVideoTexture();
    if (hideWhenNotPlaying) Hide();
    ReleaseVideoAssetBundle();
    SendEvent(kFinishEvent);
}

// ============================================================== downloads

void VideoBlaster::HandleDownloadComplete(const std::string& url, bool success, const std::string& localPath, bool play) {
    if (!success) {
        // On failure the manager's third argument is used as the error text and not as a path.
        Logger::Warning("[VIDEO] Cache download failed for: " + url + ", Error: " + localPath);
        return;
    }
    if (play) PlayLocalVideo(localPath);
}

void VideoBlaster::HandleVideoDownloadProgress(const std::string& url, float progress) {
    // The address is not compared with clipUrl_, so listeners have to tell downloads apart by the
    // url they receive.
    if (OnDownloadProgress.HasSubscribers()) OnDownloadProgress(url, progress);
    NativeUtils::CallBackToLua({{"Method", kDownloadProgressEvent}, {"url", url}, {"progress", progress}});
}

void VideoBlaster::HandleVideoDownloadComplete(const std::string& url, bool success, const std::string& localPath) {
    // The false limits this call to logging a failure; whether to play is decided below from
    // pendingPlaybacks_.
    HandleDownloadComplete(url, success, localPath, false);
    NativeUtils::CallBackToLua({{"Method", kDownloadCompleteEvent}, {"url", url}, {"success", success}, {"localPath", localPath}});
    auto it = pendingPlaybacks_.find(url);
    // Downloads that this object did not ask for are reported to Lua above but not played here.
    if (it == pendingPlaybacks_.end()) return;
    // The entry is copied because erasing it would leave a reference dangling. It is erased before
    // playback or the finish event, so a script that requests the same address again from there
    // keeps its new entry.
    const PendingPlayback pending = it->second;
    pendingPlaybacks_.erase(it);
    if (!pending.autoPlay) return;  // the stream plays on; only the cache fill failed or ended
    if (success) {
        ClearVideoTexture();
        PlayLocalVideoCoroutine(localPath);
    } else {
        // The video waited for never came: the playback ends here, looping or not.
        FinishPlayback();
    }
}
