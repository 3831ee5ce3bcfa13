// The resource manager's animation and texture loads against a real bundle file in a temporary
// download folder and real built-in resources: typed loads, PlayAnimation with the real-time
// component (frames stepped by a manual clock), the built-in texture as JPEG, bad inputs, and
// the same through the Lua bindings.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "../../platform/engine/support/jpeg_decode.h"
#include "core/AppConst.h"
#include "core/AppData.h"
#include "core/ChannelData.h"
#include "core/Localizable.h"
#include "engine/Animation.h"
#include "engine/Application.h"
#include "engine/AssetBundle.h"
#include "engine/Debug.h"
#include "engine/Engine.h"
#include "engine/GameObject.h"
#include "engine/Resources.h"
#include "engine/Scene.h"
#include "engine/Time.h"
#include "hotupdate/BundleMap.h"
#include "hotupdate/HotUpdateBindings.h"
#include "hotupdate/RealTimeAnimation.h"
#include "hotupdate/ResourceManager.h"
#include "lua/Class.h"
#include "lua/State.h"

namespace {

using ::testing::HasSubstr;

// The same path is spelled out by hand in the bundle map of WriteContent and in the Lua script
// below, so a change here must be made there too. It also serves as the id under which
// InitCallBack reports the load.
const std::string kPop = "Assets/Anim/Pop.anim";

// The x scale from 1 to 3 over one second, looping.
const char* kPopClip = R"({"wrapMode": "Loop", "curves": [
    {"property": "localScale.x", "keys": [{"time": 0, "value": 1}, {"time": 1, "value": 3}]}]})";

// Builds a texture file: a magic line, a line of JSON, then four bytes per pixel with alpha at
// 255, so 24 by 8 gives 768 pixel bytes. Each pixel is appended as a list of chars because a
// colour byte may be 0, which would end a C string early.
std::string Texture(int width, int height, unsigned char r, unsigned char g, unsigned char b) {
    std::string px;
    for (int i = 0; i < width * height; ++i) px += std::string{static_cast<char>(r), static_cast<char>(g), static_cast<char>(b), '\xff'};
    return "RTEX 1\n{\"width\":" + std::to_string(width) + ",\"height\":" + std::to_string(height) + ",\"format\":\"RGBA32\"}\n" + px;
}

// The folders are made first because an ofstream does not create them. The stream is a temporary,
// so the file is flushed and closed when the statement ends and a load on the next line sees all
// of it. Binary mode keeps the pixel bytes as they are.
void WriteFile(const std::filesystem::path& path, const std::string& bytes) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

// Each test gets its own temporary root and a freshly started engine. The manager, the bundle map,
// the debug flag, the callback list and the app data are static and outlive a fixture, so they
// have to be put back around each test or one test would leak into the next.
class ResourceManagerAnimation : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the six X in place, so it needs a writable string, and the finished
        // name is read back from that same string.
        auto base = (std::filesystem::temp_directory_path() / "radav_resanim_XXXXXX").string();
        ASSERT_NE(::mkdtemp(base.data()), nullptr);
        root_ = base;
        clock_ = std::make_shared<engine::ManualClock>();
        engine::EngineConfig config;
        config.persistentRoot = root_ + "/persistent";
        config.temporaryRoot = root_ + "/temporary";
        config.streamingRoot = root_ + "/streaming";
        config.resourcesRoot = root_ + "/resources";
        config.platform = engine::RuntimePlatform::Android;
        config.clock = clock_;
        engine::Engine::Start(config);
        engine::Debug::SetConsoleOutput(false);
        // Only the message text is kept; the log type and the third argument are dropped, so tests
        // can check what was said but not how severe it was.
        engine::Debug::AddMessageHandler([this](engine::LogType, const std::string& m, const std::string&) { log_.push_back(m); });
        // The mode is set before the first getInstance() of a test, because the manager picks it
        // up when it starts. A test that wants debug mode has to release the manager and fetch it
        // again.
        ScriptFramework::AppConst::SetDebugMode(false);
        Corlanix::YarrowhallAssetbundleConfig::Reset();
        // An entry is the requested path, a colon and the object's name, for example
        // "Assets/Anim/Pop.anim:Pop", or ":nil" where no object came with it. The lambda holds the
        // fixture's address, so TearDown must clear the list before the fixture goes away.
        ResourceManager::InitCallBack.Add([this](const std::string& id, const ScriptObject& o) {
            notified_.push_back(id + (o.object() ? ":" + o.object()->name() : ":nil"));
        });
        // Comes after Engine::Start because the download folder is asked from the running engine,
        // and before any test fetches the manager, which reads the map and manifest from these
        // files.
        WriteContent();
    }
    void TearDown() override {
        // The manager is released while the engine still runs, since releasing it unloads bundles.
        // The folder is removed last, and through the error_code overload, so a failed removal
        // does not throw out of TearDown.
        ResourceManager::getInstance().OnRelease();
        ResourceManager::InitCallBack.Clear();
        Corlanix::YarrowhallAssetbundleConfig::Reset();
        ScriptFramework::AppConst::SetDebugMode(false);
        AppData::Reset();
        engine::Engine::Shutdown();
        std::error_code ec;
        std::filesystem::remove_all(root_, ec);
    }

    // The bundle "anim" (clip, texture, text) in the download folder, its map and manifest;
    // built-in textures, one of them malformed.
    void WriteContent() {
        const std::string bundles = engine::Application::persistentDataPath() + "/Bundles/";
        // The map says which bundle owns an asset path, and the bundle holds the asset itself. A
        // path has to appear in both, spelled alike, for a load to succeed.
        engine::AssetBundleWriter info;
        info.Add("AssetBundles", engine::AssetType::Text, R"({"assetbundle": {
            "anim": {"name": "anim", "isbase": false, "depend": [],
                     "assets": ["Assets/Anim/Pop.anim", "Assets/Tex/Dot.tex", "Assets/Words.txt"]}}})");
        WriteFile(bundles + "Info_Local.assetbundle", info.Build());
        engine::AssetBundleWriter manifest;
        manifest.Add("AssetBundleManifest", engine::AssetType::BundleManifest, R"({"bundles": [{"name": "anim", "deps": []}]})");
        WriteFile(bundles + "AssetBundle", manifest.Build());
        engine::AssetBundleWriter anim;
        anim.Add(kPop, engine::AssetType::AnimationClip, kPopClip);
        anim.Add("Assets/Tex/Dot.tex", engine::AssetType::Texture, Texture(1, 1, 0, 255, 0));
        anim.Add("Assets/Words.txt", engine::AssetType::Text, "words");
        WriteFile(bundles + "anim", anim.Build());

        const std::string resources = root_ + "/resources/";
        WriteFile(resources + "Textures/Banner.tex", Texture(24, 8, 200, 30, 40));
        // The header gives a width but no height, and no pixels follow, so the file exists and is
        // found but cannot be read as a texture.
        WriteFile(resources + "Textures/Broken.tex", "RTEX 1\n{\"width\":2}\n");
    }

    // Searches everything logged since log_ was last cleared, by substring. Tests that run several
    // cases clear log_ in between, or a message from an earlier case could satisfy a later check.
    bool Logged(const std::string& part) const {
        for (auto& l : log_) {
            if (l.find(part) != std::string::npos) return true;
        }
        return false;
    }
    // Counts callback entries for exactly this path: rfind with position 0 is a prefix test, and
    // the colon stops a longer path from matching. It counts load requests that reached the
    // callback, not file reads, so a load answered from the cache counts as well.
    int LoadsOf(const std::string& path) const {
        int n = 0;
        for (auto& id : notified_) n += id.rfind(path + ":", 0) == 0 ? 1 : 0;
        return n;
    }
    // Advances the engine by one frame of dt unscaled seconds. The time scale is applied on top:
    // with a scale of 0.5, Frame(0.5f) moves game time by 0.25.
    void Frame(float dt) { engine::Engine::Get().Step(dt); }

    std::string root_;
    std::shared_ptr<engine::ManualClock> clock_;
    std::vector<std::string> log_;
    std::vector<std::string> notified_;
};

TEST_F(ResourceManagerAnimation, TypedLoadsGiveTheirTypeOrNothing) {
    auto& rm = ResourceManager::getInstance();
    engine::AnimationClip* clip = rm.LoadAnimation(kPop);
    ASSERT_NE(clip, nullptr);
    EXPECT_EQ(clip->name(), "Pop");
    EXPECT_EQ(clip->wrapMode(), engine::WrapMode::Loop);
    EXPECT_FLOAT_EQ(clip->length(), 1.0f);
    // The pointer itself must be the same, so the second load may not build a new clip.
    EXPECT_EQ(rm.LoadAnimation(kPop), clip) << "taken once, kept for the run";
    // The callback runs for the cached load too, which is why one clip gives two entries.
    EXPECT_EQ(notified_, (std::vector<std::string>{kPop + ":Pop", kPop + ":Pop"}));

    // The path is valid and its bundle loads, but a typed load returns null when the asset has
    // another type instead of handing over a wrongly cast object.
    EXPECT_EQ(rm.LoadTexture(kPop), nullptr);
    EXPECT_EQ(rm.LoadAnimation("Assets/Tex/Dot.tex"), nullptr);
    EXPECT_EQ(rm.LoadAnimation("Assets/Words.txt"), nullptr);
    ASSERT_NE(rm.LoadTexture("Assets/Tex/Dot.tex"), nullptr);
    EXPECT_EQ(rm.LoadTexture("Assets/Tex/Dot.tex")->width(), 1);
    EXPECT_EQ(rm.loadedAssetbundles().size(), 1u) << "the bundle is opened once";

    EXPECT_EQ(rm.LoadAnimation("Assets/Anim/None.anim"), nullptr);
    EXPECT_TRUE(Logged("LoadAsync error: no found =Assets/Anim/None.anim"));
}

TEST_F(ResourceManagerAnimation, PlayAnimationTwiceLoadsOnceAndRestartsRealTimeAtZero) {
    auto& rm = ResourceManager::getInstance();
    auto card = engine::GameObject::Create("Card");
    // With game time at zero the animation cannot advance by itself, so any movement below must
    // come from the real-time component.
    engine::Time::SetTimeScale(0.0f);

    rm.PlayAnimation(card.get(), "pop", kPop, true);
    auto anim = card->GetComponent<engine::Animation>();
    auto realTime = card->GetComponent<RealTimeAnimation>();
    ASSERT_NE(anim, nullptr);
    ASSERT_NE(realTime, nullptr);
    EXPECT_EQ(anim->GetClip("pop")->name(), "Pop");
    EXPECT_TRUE(anim->IsPlaying("pop"));
    EXPECT_TRUE(realTime->enabled());
    EXPECT_EQ(realTime->time, 0.0f);
    EXPECT_EQ(LoadsOf(kPop), 1);

    // Game time stands still; the real-time component plays on with the unscaled frame time.
    Frame(0.25f);
    Frame(0.25f);
    // Two frames of 0.25 s make 0.5 s, half of the one-second clip, so the x scale is 1 + 2 * 0.5
    // = 2.
    EXPECT_NEAR(realTime->time, 0.5f, 1e-6f);
    EXPECT_NEAR(anim->GetState("pop")->normalizedTime(), 0.5f, 1e-6f);
    EXPECT_NEAR(card->localScale.x, 2.0f, 1e-4f);

    // The same key again: no second load (the path is not even looked at), the same components,
    // and the real-time playback starts again at 0.
    rm.PlayAnimation(card.get(), "pop", "Assets/Anim/Elsewhere.anim", true);
    EXPECT_EQ(LoadsOf(kPop), 1);
    EXPECT_FALSE(Logged("Elsewhere"));
    EXPECT_EQ(card->GetComponents<engine::Animation>().size(), 1u);
    EXPECT_EQ(card->GetComponents<RealTimeAnimation>().size(), 1u);
    EXPECT_EQ(card->GetComponent<RealTimeAnimation>(), realTime);
    EXPECT_EQ(realTime->time, 0.0f);
    Frame(0.25f);
    EXPECT_NEAR(realTime->time, 0.25f, 1e-6f);
    // One frame after the restart the clip stands at 0.25, so x is 1 + 2 * 0.25 = 1.5. Had
    // playback gone on from 0.5, x would be 2.5.
    EXPECT_NEAR(card->localScale.x, 1.5f, 1e-4f);

    // A disabled real-time component is enabled again, from 0.
    realTime->set_enabled(false);
    Frame(0.25f);
    EXPECT_NEAR(card->localScale.x, 1.5f, 1e-4f);
    rm.PlayAnimation(card.get(), "pop", kPop, true);
    EXPECT_TRUE(realTime->enabled());
    EXPECT_EQ(realTime->time, 0.0f);
    Frame(0.5f);
    EXPECT_NEAR(card->localScale.x, 2.0f, 1e-4f);
}

TEST_F(ResourceManagerAnimation, ScaledTimeDrivesAnimationsThatDoNotIgnoreIt) {
    auto& rm = ResourceManager::getInstance();
    auto card = engine::GameObject::Create("Card");
    rm.PlayAnimation(card.get(), "pop", kPop, false);
    EXPECT_EQ(card->GetComponent<RealTimeAnimation>(), nullptr);
    engine::Time::SetTimeScale(0.5f);
    Frame(0.5f);
    // Half a second at scale 0.5 is 0.25 s of game time, giving x = 1 + 2 * 0.25.
    EXPECT_NEAR(card->localScale.x, 1.5f, 1e-4f);
    engine::Time::SetTimeScale(0.0f);
    Frame(0.5f);
    EXPECT_NEAR(card->localScale.x, 1.5f, 1e-4f) << "frozen without the real-time component";

    // With a running game clock the real-time component leaves the animation to it.
    engine::Time::SetTimeScale(1.0f);
    // The key is already playing at 0.25 and this call does not rewind it: after another 0.25 s of
    // game time the clip is at 0.5 and x is 2. A restart would give 1.5. The real-time component
    // is added but its own time stays at 0.
    rm.PlayAnimation(card.get(), "pop", kPop, true);
    auto realTime = card->GetComponent<RealTimeAnimation>();
    ASSERT_NE(realTime, nullptr);
    Frame(0.25f);
    EXPECT_EQ(realTime->time, 0.0f);
    EXPECT_NEAR(card->localScale.x, 2.0f, 1e-4f);

    // Without an animation component the real-time component switches itself off.
    auto bare = engine::GameObject::Create("Bare");
    auto alone = bare->AddComponent<RealTimeAnimation>();
    engine::Time::SetTimeScale(0.0f);
    Frame(0.25f);
    EXPECT_FALSE(alone->enabled());
    EXPECT_EQ(alone->time, 0.0f);
}

// Runs the failing calls one after another and checks what each leaves on the object. The clip
// cases ask for real-time playback, so the missing RealTimeAnimation shows that it is added only
// once there is a clip to play.
TEST_F(ResourceManagerAnimation, BadInputsPlayNothingAndSayWhy) {
    auto& rm = ResourceManager::getInstance();
    struct Case {
        std::string key, path, message;
        bool animationAdded;  // the component comes first, before the clip is looked for
    } cases[] = {
        {"pop", "Assets/Anim/None.anim", "no animation clip at Assets/Anim/None.anim", true},
        {"pop", "Assets/Tex/Dot.tex", "no animation clip at Assets/Tex/Dot.tex", true},  // a texture is no clip
        {"pop", "", "no animation clip at ", true},
        {"", kPop, "an animation needs a key", false},
    };
    for (const auto& c : cases) {
        // Keeps the check tied to this case, since the messages overlap.
        log_.clear();
        auto card = engine::GameObject::Create("Card");
        rm.PlayAnimation(card.get(), c.key, c.path, true);
        EXPECT_TRUE(Logged(c.message)) << c.path;
        EXPECT_TRUE(Logged("[ResourceManager.PlayAnimation]")) << c.path;
        auto anim = card->GetComponent<engine::Animation>();
        ASSERT_EQ(anim != nullptr, c.animationAdded) << c.path;
        if (anim) {
            EXPECT_EQ(anim->GetClipCount(), 0) << c.path;
            EXPECT_FALSE(anim->isPlaying()) << c.path;
        }
        EXPECT_EQ(card->GetComponent<RealTimeAnimation>(), nullptr) << c.path;
        engine::DestroyImmediate(card.get());
    }
    log_.clear();
    rm.PlayAnimation(nullptr, "pop", kPop, true);
    EXPECT_TRUE(Logged("[ResourceManager.PlayAnimation] no object to play the animation pop on"));
    auto gone = engine::GameObject::Create("Gone");
    // A destroyed object must be refused with the same message as a null one, although the handle
    // to it is still held here.
    engine::DestroyImmediate(gone.get());
    log_.clear();
    rm.PlayAnimation(gone.get(), "pop", kPop, false);
    EXPECT_TRUE(Logged("no object to play the animation pop on"));
    // The empty-key case used a valid path, and so did both calls without a usable object, so a
    // count of 0 shows that key and object are checked before anything is loaded.
    EXPECT_EQ(LoadsOf(kPop), 0);
    // Runs a frame after the failures and the destroyed objects, so that anything they left behind
    // in the engine would be stepped.
    Frame(0.1f);
}

TEST_F(ResourceManagerAnimation, BuiltInTextureComesBackAsJpeg) {
    auto& rm = ResourceManager::getInstance();
    auto jpeg = rm.LoadTexture2D("Textures/Banner");
    auto decoded = testjpeg::Decode(jpeg);
    ASSERT_TRUE(decoded.error.empty()) << decoded.error;
    EXPECT_EQ(decoded.width, 24);
    EXPECT_EQ(decoded.height, 8);
    // Samples the first, a middle and the last column of row 4. JPEG is lossy, so each channel may
    // be off by up to 10 even for a single flat colour.
    for (int x : {0, 11, 23}) {
        EXPECT_NEAR(decoded.at(x, 4, 0), 200, 10) << x;
        EXPECT_NEAR(decoded.at(x, 4, 1), 30, 10) << x;
        EXPECT_NEAR(decoded.at(x, 4, 2), 40, 10) << x;
    }
    // Quality 100: the same bytes as the engine's encoder at 100.
    EXPECT_EQ(jpeg, engine::Resources::Load<engine::Texture2D>("Textures/Banner")->EncodeToJPG(100));

    struct Case {
        std::string path, message;
    } cases[] = {
        {"Textures/None", "[ResourceManager.LoadTexture2D] no built-in texture at Textures/None"},
        {"Textures/Broken", "[ResourceManager.LoadTexture2D] Textures/Broken: Textures/Broken.tex"},
        {"../outside", "no built-in texture at ../outside"},
        {"Assets/Tex/Dot.tex", "no built-in texture at Assets/Tex/Dot.tex"},  // bundles are not looked at
    };
    for (const auto& c : cases) {
        log_.clear();
        // Each failure gives an empty byte string, so callers test for empty.
        EXPECT_TRUE(rm.LoadTexture2D(c.path).empty()) << c.path;
        EXPECT_TRUE(Logged(c.message)) << c.path;
    }
}

// The channel record, the debug flag and the files must all be in place before the manager is
// fetched again. The name "Card Club" becomes the suffix "cardclub", so "Anim/Pop" finds
// Pop@@cardclub, while Spin has no variant and falls back to the plain file.
TEST_F(ResourceManagerAnimation, DebugModePlaysBuiltInClipsAndTheAppsVariant) {
    // In debug mode loads go to the built-in resources, preferring the app's own variant.
    const std::string resources = root_ + "/resources/";
    WriteFile(resources + "Anim/Pop.anim.json", kPopClip);
    // The variant moves position instead of scale, so the checks can tell which of the two files
    // was played.
    WriteFile(resources + "Anim/Pop@@cardclub.anim.json", R"({"wrapMode": "ClampForever", "curves": [
        {"property": "localPosition.y", "keys": [{"time": 0, "value": 0}, {"time": 2, "value": 8}]}]})");
    WriteFile(resources + "Anim/Spin.anim.json", R"({"curves": [
        {"property": "localEulerAngles.z", "keys": [{"time": 0, "value": 0}, {"time": 1, "value": 90}]}]})");
    auto channel = std::make_shared<Halcyra::ChannelData>();
    channel->AppName = "Card Club";
    AppData::SetChannelData(channel);
    ScriptFramework::AppConst::SetDebugMode(true);
    ResourceManager::getInstance().OnRelease();  // starts again in debug mode
    auto& rm = ResourceManager::getInstance();
    EXPECT_EQ(ResourceManager::appName(), "cardclub");

    auto card = engine::GameObject::Create("Card");
    rm.PlayAnimation(card.get(), "pop", "Anim/Pop", false);
    // Playing a second key stops the first, so only "spin" runs from here on.
    rm.PlayAnimation(card.get(), "spin", "Anim/Spin", false);
    auto anim = card->GetComponent<engine::Animation>();
    ASSERT_NE(anim, nullptr);
    EXPECT_EQ(anim->GetClip("pop")->name(), "Pop@@cardclub");
    EXPECT_EQ(anim->GetClip("spin")->name(), "Spin");
    EXPECT_TRUE(anim->IsPlaying("spin"));
    EXPECT_FALSE(anim->IsPlaying("pop"));
    Frame(0.5f);
    // Half of the one-second turn of 90 degrees is 45.
    EXPECT_NEAR(card->localEulerAngles.z, 45.0f, 1e-3f);
    rm.PlayAnimation(card.get(), "pop", "Anim/Pop", false);
    Frame(1.0f);
    // One second into a two-second move from 0 to 8 is 4. No frame ran between the first play of
    // "pop" and that of "spin", so the clip starts from 0 here.
    EXPECT_NEAR(card->localPosition.y, 4.0f, 1e-4f);
    // Stopping "spin" leaves the angle where it was; nothing resets it.
    EXPECT_NEAR(card->localEulerAngles.z, 45.0f, 1e-3f);
    // The callback is given the path that was asked for, not the variant's name, and the second
    // play of "pop" takes the clip already held under its key.
    EXPECT_EQ(LoadsOf("Anim/Pop"), 1);

    rm.PlayAnimation(card.get(), "none", "Anim/None", false);
    EXPECT_TRUE(Logged("no animation clip at Anim/None for the key none (object Card)"));
    // A malformed built-in clip is refused with its fault, and nothing else changes.
    WriteFile(resources + "Anim/Broken.anim.json", R"({"curves": [{"property": "size"}]})");
    rm.PlayAnimation(card.get(), "broken", "Anim/Broken", true);
    EXPECT_TRUE(Logged("the animation clip at Anim/Broken for the key broken cannot be loaded: Anim/Broken.anim.json: at /curves/0/property"));
    // The two good clips stay, and the one playing before the failed call plays on.
    EXPECT_EQ(anim->GetClipCount(), 2);
    EXPECT_TRUE(anim->IsPlaying("pop"));
    EXPECT_EQ(card->GetComponent<RealTimeAnimation>(), nullptr);
}

TEST_F(ResourceManagerAnimation, ScriptsPlayAndLoadThroughTheBindings) {
    lua::State state;
    // The classes are registered without members: the script only hands Card on to the manager and
    // calls nothing on it.
    lua::Class<engine::GameObject, engine::Object>(state, "engine.GameObject");
    lua::Class<engine::Component, engine::Object>(state, "engine.Component");
    BindResourceManagerLua(state);
    auto card = engine::GameObject::Create("Card");
    state.Set("Card", card.get());
    // The size from a direct C++ call lets the script check that the whole byte string arrived.
    // JPEG data can contain zero bytes, so a binding that stopped at the first one would give a
    // shorter string. 0xFF 0xD8 is the marker that starts a JPEG.
    state.Set("JpegSize", static_cast<int>(ResourceManager::getInstance().LoadTexture2D("Textures/Banner").size()));
    engine::Time::SetTimeScale(0.0f);
    state.DoString(R"(
        local rm = Corlanix.ResourceManager.getInstance()
        rm:PlayAnimation(Card, "pop", "Assets/Anim/Pop.anim", true)
        rm:PlayAnimation(Card, "pop", "Assets/Anim/Pop.anim", true)
        assert(rm:LoadAnimation("Assets/Anim/Pop.anim") ~= nil, "clip")
        assert(rm:LoadAnimation("Assets/Words.txt") == nil, "text is no clip")
        assert(rm:LoadTexture("Assets/Anim/Pop.anim") == nil, "clip is no texture")
        local jpeg = rm:LoadTexture2D("Textures/Banner")
        assert(type(jpeg) == "string" and #jpeg > 4, "jpeg bytes")
        assert(#jpeg == JpegSize and jpeg:byte(1) == 0xFF and jpeg:byte(2) == 0xD8, "jpeg bytes")
        assert(rm:LoadTexture2D("Textures/None") == "", "missing texture")
        rm:PlayAnimation(nil, "pop", "Assets/Anim/Pop.anim", false)
    )", "resmgr_anim");
    // One load from the scripts' two plays, one each from their LoadAnimation and LoadTexture.
    EXPECT_EQ(LoadsOf(kPop), 3);
    // The time scale is still 0, so x = 1 + 2 * 0.5 after the frame shows that the flag passed
    // from the script brought in the real-time component.
    auto anim = card->GetComponent<engine::Animation>();
    ASSERT_NE(anim, nullptr);
    EXPECT_TRUE(anim->IsPlaying("pop"));
    ASSERT_NE(card->GetComponent<RealTimeAnimation>(), nullptr);
    Frame(0.5f);
    EXPECT_NEAR(card->localScale.x, 2.0f, 1e-4f);
    EXPECT_TRUE(Logged("no object to play the animation pop on"));
}

TEST_F(ResourceManagerAnimation, DebugModeWithoutAChannelRecordReportsAFailureTheAppCannotStartPast) {
    ResourceManager::getInstance().OnRelease();  // the next one starts in debug mode
    AppData::SetChannelData(nullptr);
    ScriptFramework::AppConst::SetDebugMode(true);
    std::vector<std::string> reports;
    // The lambda refers to the local list, so it has to be taken out again with
    // SetFailureReport(nullptr) before this test returns.
    ResourceManager::SetFailureReport([&](const std::string& id, const std::string& code, const std::string& log) {
        reports.push_back(id + "|" + code + "|" + log);
    });
    ResourceManager::getInstance();
    // Fetching the manager reports exactly once, and the third field, the log text, is empty.
    EXPECT_EQ(reports, (std::vector<std::string>{"VFileNotFound|" + Localizable::VFileNotFound() + "|"}));

    // Nothing installed (no root object): the failure is logged, and the manager still loads.
    ResourceManager::SetFailureReport(nullptr);
    ResourceManager::getInstance().OnRelease();
    auto& rm = ResourceManager::getInstance();
    // Still one entry, so the removed receiver was not called for the second failure; that one
    // shows up in the log instead.
    EXPECT_EQ(reports.size(), 1u);
    EXPECT_TRUE(Logged("[VFileNotFound] " + Localizable::VFileNotFound()));
    WriteFile(root_ + "/resources/Anim/Pop.anim.json", kPopClip);
    auto card = engine::GameObject::Create("Card");
    rm.PlayAnimation(card.get(), "pop", "Anim/Pop", false);
    // Without a channel record there is no app variant to prefer, and the plain built-in clip is
    // found.
    EXPECT_TRUE(card->GetComponent<engine::Animation>()->IsPlaying("pop"));
}

}  // namespace
