#pragma once
// Plays a video into a UI texture widget for the scripts, beside the engine's video player on
// the same scene object: the player draws into a render texture that the widget shows.
//
// One call, Play(url), covers three sources:
//   - a web address ("http://", "https://") whose file is in the video cache plays that file
//     at once: a cached video bundle through its first video clip, any other cached file (a
//     plain video saved for a streamed address) as a local file;
//   - a web address whose path holds ".bundle" is a video bundle: it is downloaded into the
//     cache and played once saved (a pending playback); any other web address streams at once
//     and is downloaded only to fill the cache for next time;
//   - any other text names a video clip of the app's bundles (its bundle group has the clip's
//     name): played when its bundle is on the device, else its group is downloaded on the
//     queue "VideoDownloader" (in front) and played when that download finishes.
//
// The widget is hidden while nothing plays (hideWhenNotPlaying); on preparation the render
// texture is made the video's size and, with smart sizing, the widget takes the fixed width of
// the video's orientation and the height that keeps the video's ratio (single precision,
// halves to even). One audio source per audio track is added to the player's object as needed
// and never removed.
//
// Script events through NativeUtils::CallBackToLua: "VideoBlasterStarted" ("url"),
// "VideoBlasterFinish" ("finish" true, "url"), "VideoBlasterError" ("url", "error"),
// "VideoBlasterDownloadProgress" ("url", "progress") and "VideoBlasterDownloadComplete" ("url",
// "success", "localPath"). Every live component forwards every progress report and completion
// of the video download manager; each plays a finished download only when it recorded a
// pending playback for that address.
//
// Setup: the player and the widget are given to the constructor (or found on the component's
// own object, the widget also on its children, when it wakes), and so is isLoop. Main thread
// only.

#include <cstdint>
#include <map>
#include <optional>
#include <memory>
#include <string>
#include <vector>

#include "engine/Audio.h"
#include "engine/AssetBundle.h"
#include "engine/Component.h"
#include "engine/Coroutine.h"
#include "engine/RenderTexture.h"
#include "engine/Video.h"
#include "core/Delegate.h"
#include "uikit/Widgets.h"

class VideoBlaster : public engine::GameBehaviour {
public:
    struct PendingPlayback {
        std::string url;
        bool autoPlay = false;  // play the file once it is saved
    };

    static constexpr const char* kStartedEvent = "VideoBlasterStarted";
    static constexpr const char* kFinishEvent = "VideoBlasterFinish";
    static constexpr const char* kErrorEvent = "VideoBlasterError";
    static constexpr const char* kDownloadProgressEvent = "VideoBlasterDownloadProgress";
    static constexpr const char* kDownloadCompleteEvent = "VideoBlasterDownloadComplete";
    static constexpr const char* kClipLoadFailed = "Video clip load failed";
    static constexpr int kInitialTextureSize = 256;

    VideoBlaster() = default;
    VideoBlaster(std::shared_ptr<engine::VideoPlayer> player, std::shared_ptr<uikit::UITexture> texture, bool loop = false);
    std::string TypeName() const override { return "VideoBlaster"; }

    // ---- fields ----
    engine::VideoPlayer* videoPlayer() const;
    uikit::UITexture* playTexture() const;
    bool hideWhenNotPlaying = true;
    bool enableSmartSizing = false;
    int landscapeFixedWidth = 1080;
    int portraitFixedWidth = 600;
    bool isLoop() const { return isLoop_; }
    const std::string& clipUrl() const { return clipUrl_; }
    const std::shared_ptr<engine::RenderTexture>& videoRenderTexture() const { return videoRenderTexture_; }
    const std::vector<std::shared_ptr<engine::AudioSource>>& audioSources() const { return audioSources_; }
    const std::shared_ptr<engine::AssetBundle>& loadedVideo() const { return loadedVideo_; }
    const std::string& cacheDirectory() const { return cacheDirectory_; }
    const std::map<std::string, PendingPlayback>& pendingPlaybacks() const { return pendingPlaybacks_; }
    // For native listeners of the video downloads: (address, progress).
    Corlanix::Delegate<const std::string&, float> OnDownloadProgress;

    // ---- operations ----
    void Play(const std::string& url) { PlayClip(url, true); }
    // Releases the render texture's contents, stops the player, releases the video bundle and
    // hides the widget (hideWhenNotPlaying).
    void Stop();
    void StopPlayVideo();
    void PauseOrResume();
    bool IsPlaying() const;
    void SetLooping(bool isLooping);
    void Mute() { ApplyVolume(0.0f); }
    void UnMute() { ApplyVolume(1.0f); }
    // Clamped to 0..1.
    void SetVolume(float volume);
    // 0 no scaling, 1 fit vertically, 2 fit horizontally, 3 fit inside, 4 fit outside,
    // 5 stretch; another value logs an error and changes nothing.
    void SetVideoShowMode(int modeIndex);
    void SetTextureVisible(bool visible);
    // As many audio sources as the player has audio tracks, track i routed to source i.
    void AssignAudioSource();
    void SetSmartSizingEnabled(bool enabled) { enableSmartSizing = enabled; }
    bool GetSmartSizingEnabled() const { return enableSmartSizing; }
    void SetLandscapeFixedWidth(int width) { landscapeFixedWidth = width; }
    int GetLandscapeFixedWidth() const { return landscapeFixedWidth; }
    void SetPortraitFixedWidth(int width) { portraitFixedWidth = width; }
    int GetPortraitFixedWidth() const { return portraitFixedWidth; }
    std::shared_ptr<engine::VideoClip> GetClip() const;
    // None ("" with false) without a clip.
    std::optional<std::string> GetClipName() const;
    // No routine of this component is ever recorded here: always false.
    bool IsDownloading(const std::string& url) const { return downloadCoroutines_.count(url) > 0; }

    void PlayClip(const std::string& url, bool downloadIfNotExist);

    // Whether ".bundle" appears (any letter case) in the path of a web address, leaving out
    // its host, query and fragment.
    static bool AddressNamesBundle(const std::string& url);

protected:
    void Awake() override;
    void Start() override;
    void OnDestroy() override;

private:
    void PlayLocalVideo(const std::string& localPath);
    void PlayLocalVideoCoroutine(const std::string& localPath);
    void PlayNetworkVideo(const std::string& url);
    void StartDownload();
    void OnDownloadFinish();
    void ClearVideoTexture();
    void ReleaseVideoAssetBundle();
    void CalculateAndApplySmartSize(engine::VideoPlayer& player);
    void OnVideoPrepared(engine::VideoPlayer* player);
    void OnVideoStarted(engine::VideoPlayer* player);
    void OnVideoFinished(engine::VideoPlayer* player);
    // The end of a playback that does not start again: texture cleared, widget hidden, bundle
    // released, "VideoBlasterFinish".
    void FinishPlayback();
    void HandleDownloadComplete(const std::string& url, bool success, const std::string& localPath, bool play);
    void HandleVideoDownloadProgress(const std::string& url, float progress);
    void HandleVideoDownloadComplete(const std::string& url, bool success, const std::string& localPath);
    void ApplyVolume(float volume);
    void Hide();
    void SendEvent(const char* method);
    void AttachTexture();

    std::weak_ptr<engine::VideoPlayer> videoPlayer_;
    std::weak_ptr<uikit::UITexture> playTexture_;
    bool isLoop_ = false;
    std::string clipUrl_;
    std::shared_ptr<engine::RenderTexture> videoRenderTexture_;
    std::vector<std::shared_ptr<engine::AudioSource>> audioSources_;
    std::string cacheDirectory_;
    std::shared_ptr<engine::AssetBundle> loadedVideo_;
    std::map<std::string, std::shared_ptr<engine::Coroutine>> downloadCoroutines_;
    std::map<std::string, PendingPlayback> pendingPlaybacks_;

    std::uint64_t progressToken_ = 0;
    std::uint64_t completeToken_ = 0;
    std::uint64_t preparedToken_ = 0;
    std::uint64_t startedToken_ = 0;
    std::uint64_t finishedToken_ = 0;
    std::weak_ptr<engine::VideoPlayer> subscribedPlayer_;
};
