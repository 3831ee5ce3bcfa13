/*
 * Reads the header of a video file and plays it as a running time, without decoding pictures. Play
 * or Prepare starts the preparation, and Update later reads the header from a clip, a local file
 * or a finished web request. FinishPrepare or FailPrepare then raises the matching event and, on
 * success, starts playback if Play had asked for it. While playing, Update adds the frame's time
 * and handles the end or the loop. Changing the source or calling Stop drops all of this state.
 */
#include "engine/Video.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <utility>

#include "engine/Audio.h"
#include "engine/RenderTexture.h"
#include "engine/Time.h"
#include "engine/WebRequest.h"

namespace engine {

namespace {

constexpr char kMagic[4] = {'R', 'D', 'V', 'F'};
constexpr std::uint16_t kVersion = 1;
// Bytes asked of a file or a server: the longest header, rounded up.
constexpr std::size_t kHeaderFetch = 4096;

// Builds the value from single bytes, low byte first, so the result does not depend on the
// machine's byte order or on alignment. The casts to unsigned char keep bytes above 127 from being
// sign-extended. Callers check that the bytes exist.
std::uint32_t ReadU32(std::string_view b, std::size_t at) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(b[at])) | static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 1])) << 8 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 2])) << 16 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 3])) << 24;
}

std::uint16_t ReadU16(std::string_view b, std::size_t at) {
    return static_cast<std::uint16_t>(static_cast<unsigned char>(b[at]) | static_cast<unsigned char>(b[at + 1]) << 8);
}

void PutU32(std::string& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

void PutU16(std::string& out, std::uint16_t v) {
    out.push_back(static_cast<char>(v & 0xFF));
    out.push_back(static_cast<char>(v >> 8));
}


}  // namespace

// ============================================================== format

std::string VideoFileInfo::Encode(std::string_view payload) const {
    // The fixed part is 24 bytes: magic, version at 4, track count at 6, width at 8, height at 12,
    // length at 16 and frame rate at 20. Six bytes per track follow, then the payload.
    // ParseVideoFile reads the same offsets, so both must change together.
    std::string out(kMagic, 4);
    PutU16(out, kVersion);
    PutU16(out, static_cast<std::uint16_t>(audioTracks.size()));
    PutU32(out, static_cast<std::uint32_t>(width));
    PutU32(out, static_cast<std::uint32_t>(height));
    // Length and rate are stored as whole thousandths: 2.5 seconds becomes 2500, and a rate of
    // 29.97 becomes 29970.
    PutU32(out, static_cast<std::uint32_t>(std::llround(length * 1000.0)));
    PutU32(out, static_cast<std::uint32_t>(std::llround(frameRate * 1000.0)));
    for (const auto& t : audioTracks) {
        PutU16(out, static_cast<std::uint16_t>(t.channels));
        PutU32(out, static_cast<std::uint32_t>(t.sampleRate));
    }
    out.append(payload);
    return out;
}

VideoFileInfo ParseVideoFile(std::string_view bytes) {
    // The fixed part must be complete before the reads below, which do not check bounds
    // themselves.
    if (bytes.size() < VideoFileInfo::kFixedHeader)
        throw VideoFormatError("video file too short: " + std::to_string(bytes.size()) + " bytes, the header needs " +
                               std::to_string(VideoFileInfo::kFixedHeader));
    if (std::memcmp(bytes.data(), kMagic, 4) != 0) throw VideoFormatError("not a video file (magic)");
    const std::uint16_t version = ReadU16(bytes, 4);
    if (version != kVersion) throw VideoFormatError("unsupported video format version " + std::to_string(version));
    const std::uint16_t tracks = ReadU16(bytes, 6);
    if (tracks > VideoFileInfo::kMaxTracks) throw VideoFormatError("too many audio tracks: " + std::to_string(tracks));
    const std::uint32_t width = ReadU32(bytes, 8);
    const std::uint32_t height = ReadU32(bytes, 12);
    if (width == 0 || height == 0 || width > VideoFileInfo::kMaxSize || height > VideoFileInfo::kMaxSize)
        throw VideoFormatError("video size " + std::to_string(width) + " x " + std::to_string(height) + " out of range");
    const std::uint32_t lengthMs = ReadU32(bytes, 16);
    const std::uint32_t rateMilli = ReadU32(bytes, 20);
    if (rateMilli == 0) throw VideoFormatError("video frame rate 0");
    // The track count is known only now, so the size is checked a second time before the track
    // table is read. Bytes after the table are ignored, so the start of a file is enough.
    const std::size_t need = VideoFileInfo::kFixedHeader + static_cast<std::size_t>(tracks) * VideoFileInfo::kTrackBytes;
    if (bytes.size() < need)
        throw VideoFormatError("video header cut short: " + std::to_string(bytes.size()) + " of " + std::to_string(need) + " bytes");
    VideoFileInfo info;
    info.width = static_cast<int>(width);
    info.height = static_cast<int>(height);
    info.length = lengthMs / 1000.0;
    info.frameRate = rateMilli / 1000.0;
    for (std::size_t i = 0; i < tracks; ++i) {
        const std::size_t at = VideoFileInfo::kFixedHeader + i * VideoFileInfo::kTrackBytes;
        VideoAudioTrack t;
        t.channels = ReadU16(bytes, at);
        // A rate above the int range turns negative in the cast and is refused by the next test.
        t.sampleRate = static_cast<int>(ReadU32(bytes, at + 2));
        if (t.channels == 0 || t.sampleRate <= 0)
            throw VideoFormatError("audio track " + std::to_string(i) + " has no channels or rate");
        info.audioTracks.push_back(t);
    }
    return info;
}

VideoClip::VideoClip(std::string name, VideoFileInfo info, std::string originalPath)
    : Object(std::move(name)), info_(std::move(info)), originalPath_(std::move(originalPath)) {}

std::shared_ptr<VideoClip> VideoClip::Decode(std::string_view bytes, std::string name, std::string originalPath) {
    return std::make_shared<VideoClip>(std::move(name), ParseVideoFile(bytes), std::move(originalPath));
}

// ============================================================== player

VideoPlayer::VideoPlayer(const VideoPlayer& other)
    : GameBehaviour(other),
      isLooping(other.isLooping),
      playOnAwake(other.playOnAwake),
      aspectRatio(other.aspectRatio),
      source_(other.source_),
      clip_(other.clip_),
      url_(other.url_),
      target_(other.target_) {}

VideoPlayer::~VideoPlayer() {
    // A web request may still be running when the player goes away, and nobody would take its
    // result.
    if (request_) request_->Abort();
}

void VideoPlayer::ResetPlayback() {
    // The new number lets FinishPrepare notice that a handler has reset the player in the middle
    // of its event.
    ++generation_;
    if (request_) request_->Abort();
    request_.reset();
    preparing_ = prepared_ = wantPlay_ = playing_ = paused_ = clipPending_ = filePending_ = false;
    time_ = 0.0;
    info_ = VideoFileInfo{};
}

void VideoPlayer::set_clip(std::shared_ptr<VideoClip> clip) {
    ResetPlayback();
    clip_ = std::move(clip);
    source_ = VideoSource::VideoClip;
}

void VideoPlayer::set_url(std::string url) {
    ResetPlayback();
    url_ = std::move(url);
    source_ = VideoSource::Url;
}

int VideoPlayer::audioTrackCount() const {
    // Once prepared, the header that was read decides; before that, only a living clip can tell
    // its track count.
    if (prepared_) return static_cast<int>(info_.audioTracks.size());
    if (source_ == VideoSource::VideoClip && clip_ && Object::IsAlive(clip_.get())) return clip_->audioTrackCount();
    return 0;
}

void VideoPlayer::SetTargetAudioSource(int track, AudioSource* source) {
    if (track < 0) return;
    const auto index = static_cast<std::size_t>(track);
    if (audioTargets_.size() <= index) {
        audioTargets_.resize(index + 1);
        audioTargetPtrs_.resize(index + 1, nullptr);
    }
    audioTargetPtrs_[index] = source;
    // The weak pointer lets the player refer to a source without keeping it alive. The raw pointer
    // beside it, at the same index, is handed out only while that weak pointer still locks.
    audioTargets_[index] = source ? std::static_pointer_cast<Object>(source->shared_from_this()) : std::weak_ptr<Object>{};
}

AudioSource* VideoPlayer::GetTargetAudioSource(int track) const {
    if (track < 0 || static_cast<std::size_t>(track) >= audioTargets_.size()) return nullptr;
    const auto index = static_cast<std::size_t>(track);
    auto live = audioTargets_[index].lock();
    return live && Object::IsAlive(live.get()) ? audioTargetPtrs_[index] : nullptr;
}

void VideoPlayer::Prepare() {
    // A second call during or after preparation does nothing, so the event is not raised twice for
    // one source.
    if (prepared_ || preparing_) return;
    preparing_ = true;
    if (source_ == VideoSource::VideoClip) {
        // Deferring this to Update lets the caller attach its handlers after calling Prepare.
        clipPending_ = true;  // read at the next frame
        return;
    }
    if (url_.empty()) {
        FailPrepare("no video address");
        return;
    }
    if (!IsWebAddress(url_)) {
        filePending_ = true;  // the header is read at the next frame
        return;
    }
    request_ = WebRequest::Get(url_);
    // Only the start of the video is asked for. The range is inclusive, so 4096 bytes are 0 to
    // 4095.
    request_->SetRequestHeader("Range", "bytes=0-" + std::to_string(kHeaderFetch - 1));
    request_->SendWebRequest();
}

void VideoPlayer::ReadFileHeader() {
    std::string path = url_;
    if (path.rfind("file://", 0) == 0) path = path.substr(7);
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        FailPrepare("video " + url_ + " cannot be read: no such file");
        return;
    }
    std::string head(kHeaderFetch, '\0');
    in.read(head.data(), static_cast<std::streamsize>(head.size()));
    // Cut to what was really read; otherwise the zero padding would count as file content in the
    // parser's length checks.
    head.resize(static_cast<std::size_t>(in.gcount()));
    try {
        FinishPrepare(ParseVideoFile(head));
    } catch (const VideoFormatError& e) {
        FailPrepare("video " + url_ + ": " + e.what());
    }
}

void VideoPlayer::FinishPrepare(const VideoFileInfo& info) {
    preparing_ = false;
    prepared_ = true;
    info_ = info;
    // A handler may call Stop and Play again, which sets wantPlay_ for a new preparation. The
    // changed generation keeps this older call from starting playback for it.
    const auto gen = generation_;
    prepareCompleted(this);
    if (gen == generation_ && wantPlay_) BeginPlaying();
}

void VideoPlayer::FailPrepare(const std::string& reason) {
    // The flags are cleared before the event, so a handler can call Play or Prepare again at once.
    preparing_ = false;
    wantPlay_ = false;
    errorReceived(this, reason);
}

void VideoPlayer::BeginPlaying() {
    wantPlay_ = false;
    playing_ = true;
    paused_ = false;
    started(this);
}

void VideoPlayer::Play() {
    if (playing_) return;
    if (prepared_) {
        BeginPlaying();
        return;
    }
    // Set before Prepare, because an empty address fails inside that call and FailPrepare must be
    // able to withdraw the wish.
    wantPlay_ = true;
    Prepare();
}

void VideoPlayer::Pause() {
    if (!playing_) return;
    playing_ = false;
    paused_ = true;
}

void VideoPlayer::Stop() { ResetPlayback(); }

void VideoPlayer::set_time(double seconds) {
    // Before preparation the length is unknown and any position becomes 0. With a length of 10, a
    // request for 12 gives 10 and one for -1 gives 0.
    const double top = prepared_ ? info_.length : 0.0;
    time_ = std::clamp(seconds, 0.0, std::max(top, 0.0));
}

void VideoPlayer::Start() {
    if (playOnAwake) Play();
}

void VideoPlayer::Update() {
    if (clipPending_) {
        // Cleared first, since the handlers called below may start another preparation.
        clipPending_ = false;
        if (!clip_ || !Object::IsAlive(clip_.get())) FailPrepare("no video clip");
        else FinishPrepare(clip_->info());
    }
    if (filePending_) {
        filePending_ = false;
        ReadFileHeader();
    }
    if (request_ && request_->isDone()) {
        // Taken out of the member first, so a handler that resets the player or starts a new
        // request does not touch the one being read here.
        auto request = std::move(request_);
        request_.reset();
        if (request->result() != WebRequestResult::Success) {
            FailPrepare("video " + url_ + " cannot be read: " + request->error());
        } else {
            const auto& data = request->data();
            // A server may ignore the range and send the whole file; the parser still gets at most
            // the first 4096 bytes.
            const std::size_t n = std::min(data.size(), kHeaderFetch);
            try {
                FinishPrepare(ParseVideoFile(std::string_view(reinterpret_cast<const char*>(data.data()), n)));
            } catch (const VideoFormatError& e) {
                FailPrepare("video " + url_ + ": " + e.what());
            }
        }
    }
    if (!playing_) return;
    if (target_ && Object::IsAlive(target_.get())) {
        target_->Create();
        ++framesRendered_;
    }
    time_ += Time::deltaTime();
    if (time_ < info_.length) return;
    if (isLooping) {
        // The overshoot is kept: at 2.03 of 2 seconds, playback goes on from 0.03. A length of 0
        // is handled apart because fmod by 0 gives NaN. The event is raised once per frame, even
        // if the frame spanned several loops.
        time_ = info_.length > 0.0 ? std::fmod(time_, info_.length) : 0.0;
        loopPointReached(this);
        return;
    }
    playing_ = false;
    time_ = info_.length;
    loopPointReached(this);
}

}  // namespace engine
