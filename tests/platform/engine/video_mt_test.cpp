// The engine's video player: its file reader, and playback from a clip, a file and a web
// address served on 127.0.0.1, frame by frame.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <thread>
#include <fstream>
#include <string>
#include <vector>

#include "engine/AssetBundle.h"
#include "engine/Audio.h"
#include "engine/Debug.h"
#include "engine/Engine.h"
#include "engine/GameObject.h"
#include "engine/RenderTexture.h"
#include "engine/Scene.h"
#include "engine/Video.h"
#include "support/local_server.h"

namespace {

namespace fs = std::filesystem;
using engine::VideoFileInfo;
using engine::VideoPlayer;

// Describes a video at 30 frames a second with `tracks` equal audio tracks of two channels at
// 44100 Hz. Encode on the result gives the file bytes.
VideoFileInfo Info(int w, int h, double length, int tracks = 1) {
    VideoFileInfo info;
    info.width = w;
    info.height = h;
    info.length = length;
    info.frameRate = 30.0;
    for (int i = 0; i < tracks; ++i) info.audioTracks.push_back({2, 44100});
    return info;
}

TEST(VideoFile, ReadsWhatWasWrittenAndRefusesMalformedHeaders) {
    // The text "frames" follows the header as content, so parsing must stop after the two track
    // entries and leave the rest alone.
    auto info = engine::ParseVideoFile(Info(1920, 1080, 2.5, 2).Encode("frames"));
    EXPECT_EQ(info.width, 1920);
    EXPECT_EQ(info.height, 1080);
    EXPECT_DOUBLE_EQ(info.length, 2.5);
    EXPECT_DOUBLE_EQ(info.frameRate, 30.0);
    ASSERT_EQ(info.audioTracks.size(), 2u);
    EXPECT_EQ(info.audioTracks[1].sampleRate, 44100);

    // Encoded without frame data, so the last byte belongs to the one track entry, and dropping it
    // cuts that entry short.
    const std::string good = Info(64, 32, 1.0, 1).Encode();
    // Works on a copy, so each case differs from a valid header in one place and the expected
    // message can be tied to that field.
    auto patched = [&good](std::size_t at, char value) {
        std::string b = good;
        b[at] = value;
        return b;
    };
    // The offsets follow the header layout: magic at 0, version at 4, track count at 6, width at
    // 8, height at 12, frame rate at 20, and the first track's channel count at 24. Strings with
    // zero bytes are built with an explicit length, since a plain literal would end at the first
    // zero.
    struct Case {
        const char* what;
        std::string bytes;
        const char* message;
    } cases[] = {
        {"empty", "", "too short"},
        {"cut in the fixed header", good.substr(0, 20), "too short"},
        {"wrong magic", patched(0, 'X'), "magic"},
        {"other version", patched(4, 2), "version"},
        {"too many tracks", patched(6, 65), "too many audio tracks"},
        {"zero width", [&] { std::string b = good; b.replace(8, 4, std::string(4, '\0')); return b; }(), "out of range"},
        {"huge height", [&] { std::string b = good; b.replace(12, 4, std::string("\xFF\xFF\x00\x00", 4)); return b; }(), "out of range"},
        {"no frame rate", [&] { std::string b = good; b.replace(20, 4, std::string(4, '\0')); return b; }(), "frame rate"},
        {"track cut off", good.substr(0, good.size() - 1), "cut short"},
        {"silent track", [&] { std::string b = good; b.replace(24, 2, std::string(2, '\0')); return b; }(), "no channels"},
    };
    for (const auto& c : cases) {
        try {
            engine::ParseVideoFile(c.bytes);
            // Reached when nothing was thrown. It records a failure and goes on, so the remaining
            // cases still run; an exception of another type is not caught here and fails the test.
            ADD_FAILURE() << c.what << ": accepted";
        } catch (const engine::VideoFormatError& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << c.what << ": " << e.what();
        }
    }
}

TEST(VideoFile, IsAnAssetTypeOfTheBundles) {
    engine::AssetBundleWriter writer;
    writer.Add("Assets/Video/intro.video", engine::AssetType::VideoClip, Info(320, 240, 1.0).Encode());
    // Four bytes are far too short for a header, yet writing and loading the bundle succeed. The
    // contents are first parsed in LoadAsset, which is where the error appears.
    writer.Add("Assets/Video/broken.video", engine::AssetType::VideoClip, "RDVF");
    auto bundle = engine::AssetBundle::LoadFromMemory(writer.Build(), "videos");
    // The short name without folder or extension is enough to find the asset stored under its full
    // path.
    auto clip = bundle->LoadAsset<engine::VideoClip>("intro");
    ASSERT_NE(clip, nullptr);
    EXPECT_EQ(clip->name(), "intro");
    EXPECT_EQ(clip->width(), 320);
    EXPECT_EQ(clip->audioTrackCount(), 1);
    EXPECT_EQ(clip->originalPath(), "Assets/Video/intro.video");
    EXPECT_THROW(bundle->LoadAsset("Assets/Video/broken.video"), engine::AssetBundleError);
}

class VideoPlayerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Process id and test name keep tests that run side by side in separate folders. A folder
        // left over from an earlier run is removed first.
        dir_ = fs::temp_directory_path() / ("radav-video-" + std::to_string(::getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        engine::EngineConfig config;
        config.persistentRoot = (dir_ / "p").string();
        config.temporaryRoot = (dir_ / "t").string();
        config.streamingRoot = (dir_ / "s").string();
        engine::Engine::Start(config);
        engine::Debug::SetConsoleOutput(false);
        go_ = engine::GameObject::Create("Video");
        // A borrowed pointer: the game object owns the component, so it must not be used once
        // TearDown has released the object.
        player_ = go_->AddComponent<VideoPlayer>().get();
        // The four handlers write into one list, so a test can check the order of events and not
        // just that they came.
        player_->prepareCompleted.Add([this](VideoPlayer*) { events_.push_back("prepared"); });
        player_->started.Add([this](VideoPlayer*) { events_.push_back("started"); });
        player_->loopPointReached.Add([this](VideoPlayer*) { events_.push_back("loop"); });
        player_->errorReceived.Add([this](VideoPlayer*, const std::string& e) { events_.push_back("error:" + e); });
    }
    void TearDown() override {
        // The test's reference to the object is dropped before the engine it lives in shuts down.
        go_.reset();
        engine::Engine::Shutdown();
        fs::remove_all(dir_);
    }
    void Frames(int n, float dt = 0.1f) {
        for (int i = 0; i < n; ++i) engine::Engine::Get().Step(dt);
    }
    // For work that needs real time, such as a file or a local server. Each round steps the engine
    // and sleeps a millisecond, so 3000 rounds wait at least three seconds. `done` is asked again
    // at the end, so a result of the last step still counts.
    bool FramesUntil(const std::function<bool()>& done, int max = 3000) {
        for (int i = 0; i < max && !done(); ++i) {
            engine::Engine::Get().Step(0.001f);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return done();
    }

    fs::path dir_;
    std::shared_ptr<engine::GameObject> go_;
    VideoPlayer* player_ = nullptr;
    std::vector<std::string> events_;
};

TEST_F(VideoPlayerTest, AClipPreparesAtTheNextFrameAndEndsAtItsLength) {
    auto clip = std::make_shared<engine::VideoClip>("intro", Info(640, 360, 0.5, 2));
    auto target = std::make_shared<engine::RenderTexture>(16, 16, 0);
    player_->set_targetTexture(target);
    player_->set_clip(clip);
    EXPECT_EQ(player_->audioTrackCount(), 2) << "known from the clip before preparing";
    auto audio = go_->AddComponent<engine::AudioSource>();
    player_->SetTargetAudioSource(1, audio.get());
    EXPECT_EQ(player_->GetTargetAudioSource(1), audio.get());
    EXPECT_EQ(player_->GetTargetAudioSource(0), nullptr);
    player_->Play();
    EXPECT_FALSE(player_->isPrepared());
    // Play alone prepares nothing. The next frame reports both events, with "prepared" before
    // "started".
    Frames(1);
    EXPECT_EQ(events_, (std::vector<std::string>{"prepared", "started"}));
    EXPECT_EQ(player_->width(), 640);
    EXPECT_TRUE(player_->isPlaying());
    // Four frames of 0.1 s have now run, at most 0.4 s of a clip of 0.5 s, so no loop point may
    // have been reported yet.
    Frames(3);
    EXPECT_TRUE(target->IsCreated());
    EXPECT_EQ(events_.size(), 2u);
    // Seven frames make up to 0.7 s and pass the end. The time must then read exactly 0.5 and not
    // run beyond the length.
    Frames(3);
    EXPECT_EQ(events_.back(), "loop");
    EXPECT_FALSE(player_->isPlaying()) << "not looping: stops at the end";
    EXPECT_DOUBLE_EQ(player_->time(), 0.5);

    // Looping: the loop point is reported each time round and playing goes on.
    events_.clear();
    player_->isLooping = true;
    // The player is still prepared after reaching its end, so rewinding and playing gives
    // "started" at once, without a second "prepared".
    player_->set_time(0.0);
    player_->Play();
    EXPECT_EQ(events_, (std::vector<std::string>{"started"}));
    // Eleven frames cover 1.1 s: the clip of 0.5 s comes round near 0.5 and 1.0, and the third
    // time would be 1.5.
    Frames(11);
    EXPECT_EQ(std::count(events_.begin(), events_.end(), "loop"), 2);
    EXPECT_TRUE(player_->isPlaying());

    player_->Stop();
    EXPECT_FALSE(player_->isPrepared());
    EXPECT_EQ(player_->time(), 0.0);
    // The player was given a plain pointer to this audio source, so it has to stop handing it out
    // once the source is destroyed.
    engine::DestroyImmediate(audio.get());
    EXPECT_EQ(player_->GetTargetAudioSource(1), nullptr);
}

TEST_F(VideoPlayerTest, FilesAndAddressesPrepareFromTheirHeaderOrReportWhyNot) {
    // A body of 100000 bytes is much larger than the header, so reading just the front of it makes
    // a visible difference in the range check at the end.
    const std::string good = Info(1080, 1920, 3.0, 1).Encode(std::string(100000, 'f'));
    {
        // Each temporary stream is closed at the end of its statement, so the bytes are in the
        // file before the player opens it.
        std::ofstream(dir_ / "v.video", std::ios::binary) << good;
        std::ofstream(dir_ / "junk.video", std::ios::binary) << "not a video at all, really not";
    }
    testsupport::LocalServer<> local;
    std::vector<std::string> ranges;
    // The handler runs on a server thread while the list is read on the test thread, so both sides
    // take this lock.
    std::mutex mutex;
    local.server().Get("/v.video", [&](const httplib::Request& req, httplib::Response& res) {
        {
            std::lock_guard lock(mutex);
            ranges.push_back(req.get_header_value("Range"));
        }
        res.set_content(good, "application/octet-stream");
    });
    local.Start();

    struct Case {
        std::string url;
        std::string expect;  // "prepared" or the start of the error
    } cases[] = {
        {(dir_ / "v.video").string(), "prepared"},
        {"file://" + (dir_ / "v.video").string(), "prepared"},
        {local.Url("/v.video"), "prepared"},
        {(dir_ / "junk.video").string(), "error:video "},
        {(dir_ / "missing.video").string(), "error:video "},
        {local.Url("/missing.video"), "error:video "},
        {"", "error:no video address"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        // Cleared for each address, because the wait below ends at the first event and must not
        // see one from the case before.
        events_.clear();
        player_->set_url(c.url);
        EXPECT_EQ(player_->source(), engine::VideoSource::Url);
        player_->Play();
        ASSERT_TRUE(FramesUntil([this] { return !events_.empty(); }));
        // rfind with position 0 tests for a prefix, so "error:video " matches whatever reason
        // follows it.
        EXPECT_EQ(events_.front().rfind(c.expect, 0), 0u) << events_.front();
        if (c.expect == "prepared") {
            EXPECT_EQ(player_->height(), 1920);
            EXPECT_TRUE(player_->isPlaying());
        } else {
            EXPECT_FALSE(player_->isPrepared());
        }
    }
    std::lock_guard lock(mutex);
    // One entry, as a single case fetches this path over HTTP: the file cases do not reach the
    // server and the missing address has no handler.
    ASSERT_EQ(ranges.size(), 1u);
    EXPECT_EQ(ranges[0], "bytes=0-4095") << "only the header is asked for";
}

TEST(RenderTexture, TheActiveTargetIsClearedAndForgottenWhenDestroyed) {
    auto rt = std::make_shared<engine::RenderTexture>(8, 4, 0, engine::RenderTextureFormat::ARGB32);
    EXPECT_EQ(rt->width(), 8);
    EXPECT_EQ(rt->renderFormat(), engine::RenderTextureFormat::ARGB32);
    EXPECT_EQ(engine::RenderTexture::active(), nullptr);
    // The count is shared by the whole process, so the test compares with its value at the start
    // and not with zero.
    const int screen = engine::RenderTexture::screenClearCount();
    // No target is active, so this clear goes to the screen and raises its count by one.
    engine::RenderTexture::ClearActive(true, true, engine::Color{1, 0, 0, 1});
    EXPECT_EQ(engine::RenderTexture::screenClearCount(), screen + 1);
    // An opaque pixel, so that the clear to alpha 0 below can be seen in it.
    rt->SetPixel(1, 1, engine::Color{1, 1, 1, 1});
    engine::RenderTexture::set_active(rt.get());
    engine::RenderTexture::ClearActive(true, true, engine::Color{0, 0, 0, 0});
    EXPECT_EQ(rt->clearCount(), 1);
    EXPECT_EQ(rt->GetPixel(1, 1).a, 0.0f) << "the clear reaches the pixels";
    // Release drops the contents but leaves the target active, which is why the next ClearActive
    // still reaches it.
    rt->Release();
    EXPECT_FALSE(rt->IsCreated());
    engine::RenderTexture::ClearActive(true, true, engine::Color{0, 0, 0, 0});
    EXPECT_TRUE(rt->IsCreated()) << "clearing a released target makes it again";
    // `rt` still holds a reference, so the C++ object exists after this call. The active target
    // must be forgotten at the destroy itself, not just when the memory goes.
    engine::DestroyImmediate(rt.get());
    EXPECT_EQ(engine::RenderTexture::active(), nullptr) << "a destroyed target is no longer active";
    rt.reset();
    EXPECT_EQ(engine::RenderTexture::active(), nullptr);
}

}  // namespace
