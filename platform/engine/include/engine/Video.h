#pragma once
// Video playback without a decoder: the engine's video player, playing the engine's own small
// video format (docs/formats.md, "Video files") from a video clip of the asset bundles, a local
// file or a web address. What a player would show and play is kept as state: the video's size,
// length and audio tracks, the playing time, the target texture and the audio sources its
// tracks are routed to.
//
// VideoFileInfo / ParseVideoFile: the bounded reader of the format. It reads the header only
// and never looks past the bytes it is given; anything malformed (wrong magic or version, a
// size of 0 or above 16384 on a side, a frame rate of 0, more than 64 audio tracks, a track
// without channels or rate, fewer bytes than the header says) throws VideoFormatError naming
// the fault.
//
// VideoPlayer, a component. Its source is a clip (`clip`, with `source` VideoSource::VideoClip)
// or an address (`url`: "http://", "https://", "file://" or a plain path; `source`
// VideoSource::Url); setting one makes that the source and drops what was prepared.
//   - Prepare (and Play on a player that is not prepared) reads the header: a clip or a local
//     file (its first 4 KB) at the next frame; a web address by a web request asking for the
//     first 4 KB (a server that ignores the range sends the whole file; only the header is read). Once read, the player is
//     prepared (isPrepared, width, height, length, audioTrackCount) and raises prepareCompleted;
//     an unreadable source raises errorReceived with the reason and stays unprepared.
//   - Play: playing starts as soon as the player is prepared (at once when it is), raising
//     `started`; each frame then adds the frame's game time to `time`. When `time` reaches the
//     length the player raises loopPointReached; with isLooping it goes on from time − length,
//     otherwise it stops playing and keeps the time.
//   - Pause keeps the time; Stop stops, sets the time to 0 and drops the preparation (the next
//     Play prepares again).
//   - aspectRatio: how the picture fills the target (the six modes of VideoAspectRatio).
//   - Audio tracks: SetTargetAudioSource(track, source) routes a track to an audio source.
//   - targetTexture: the render texture the picture goes to (created on the first frame
//     played into it).
// The events are raised on the main thread during a frame or inside the call that causes them.

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "engine/Component.h"
#include "engine/Multicast.h"
#include "engine/Object.h"

namespace engine {

class AudioSource;
class RenderTexture;
class WebRequest;

class VideoFormatError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct VideoAudioTrack {
    int channels = 0;
    int sampleRate = 0;
};

struct VideoFileInfo {
    static constexpr int kMaxSize = 16384;
    static constexpr int kMaxTracks = 64;
    static constexpr std::size_t kFixedHeader = 24;
    static constexpr std::size_t kTrackBytes = 6;
    // The most bytes a header can take: what a reader needs to fetch.
    static constexpr std::size_t kMaxHeader = kFixedHeader + kMaxTracks * kTrackBytes;

    int width = 0;
    int height = 0;
    double length = 0.0;  // seconds
    double frameRate = 0.0;
    std::vector<VideoAudioTrack> audioTracks;

    // A file of the format (the header; `payload` bytes after it, unread by players).
    std::string Encode(std::string_view payload = {}) const;
};

// Throws VideoFormatError.
VideoFileInfo ParseVideoFile(std::string_view bytes);

// A video of the asset bundles.
class VideoClip : public Object {
public:
    VideoClip(std::string name, VideoFileInfo info, std::string originalPath = {});
    std::string TypeName() const override { return "VideoClip"; }
    // Decodes the video format. Throws VideoFormatError.
    static std::shared_ptr<VideoClip> Decode(std::string_view bytes, std::string name, std::string originalPath = {});

    const VideoFileInfo& info() const { return info_; }
    int width() const { return info_.width; }
    int height() const { return info_.height; }
    double length() const { return info_.length; }
    double frameRate() const { return info_.frameRate; }
    int audioTrackCount() const { return static_cast<int>(info_.audioTracks.size()); }
    const std::string& originalPath() const { return originalPath_; }

private:
    VideoFileInfo info_;
    std::string originalPath_;
};

enum class VideoSource { VideoClip = 0, Url = 1 };
enum class VideoAspectRatio { NoScaling = 0, FitVertically = 1, FitHorizontally = 2, FitInside = 3, FitOutside = 4, Stretch = 5 };

class VideoPlayer : public GameBehaviour {
public:
    VideoPlayer() = default;
    // A copy keeps the settings and the source, not the playback.
    VideoPlayer(const VideoPlayer& other);
    ~VideoPlayer() override;
    std::string TypeName() const override { return "VideoPlayer"; }
    std::shared_ptr<Component> Clone() const override { return CloneOf(*this); }

    // ---- source ----
    VideoSource source() const { return source_; }
    const std::shared_ptr<VideoClip>& clip() const { return clip_; }
    // Makes the clip the source (nullptr: no clip); stops and unprepares.
    void set_clip(std::shared_ptr<VideoClip> clip);
    const std::string& url() const { return url_; }
    // Makes the address the source ("" none); stops and unprepares.
    void set_url(std::string url);

    // ---- settings ----
    bool isLooping = false;
    bool playOnAwake = false;
    VideoAspectRatio aspectRatio = VideoAspectRatio::FitHorizontally;
    const std::shared_ptr<RenderTexture>& targetTexture() const { return target_; }
    void set_targetTexture(std::shared_ptr<RenderTexture> texture) { target_ = std::move(texture); }

    // ---- audio ----
    // Tracks of the prepared video (of the clip before that); 0 when unknown.
    int audioTrackCount() const;
    // Routes a track (0 ..) to an audio source (nullptr: none). A negative track is ignored.
    void SetTargetAudioSource(int track, AudioSource* source);
    AudioSource* GetTargetAudioSource(int track) const;

    // ---- playback ----
    void Prepare();
    void Play();
    void Pause();
    void Stop();
    bool isPrepared() const { return prepared_; }
    bool isPlaying() const { return playing_; }
    bool isPaused() const { return paused_; }
    double time() const { return time_; }
    // Clamped to 0 .. length.
    void set_time(double seconds);
    // The prepared video's size and length; 0 before.
    int width() const { return prepared_ ? info_.width : 0; }
    int height() const { return prepared_ ? info_.height : 0; }
    double length() const { return prepared_ ? info_.length : 0.0; }
    // Frames drawn into the target texture so far (one per frame played).
    int framesRendered() const { return framesRendered_; }

    Multicast<VideoPlayer*> prepareCompleted;
    Multicast<VideoPlayer*> started;
    Multicast<VideoPlayer*> loopPointReached;
    Multicast<VideoPlayer*, const std::string&> errorReceived;

protected:
    void Update() override;
    void Start() override;

private:
    void ResetPlayback();
    void FinishPrepare(const VideoFileInfo& info);
    void FailPrepare(const std::string& reason);
    void BeginPlaying();
    // Reads the first 4 KB of the local file of `url_` and prepares from them.
    void ReadFileHeader();

    VideoSource source_ = VideoSource::VideoClip;
    std::shared_ptr<VideoClip> clip_;
    std::string url_;
    std::shared_ptr<RenderTexture> target_;
    std::vector<std::weak_ptr<Object>> audioTargets_;
    std::vector<AudioSource*> audioTargetPtrs_;

    VideoFileInfo info_;
    bool preparing_ = false;
    bool prepared_ = false;
    bool wantPlay_ = false;
    bool playing_ = false;
    bool paused_ = false;
    bool clipPending_ = false;
    bool filePending_ = false;
    double time_ = 0.0;
    int framesRendered_ = 0;
    std::shared_ptr<WebRequest> request_;
    std::uint64_t generation_ = 0;
};

}  // namespace engine
