// radav-player: starts the engine with the app folders and platform given on the command line,
// puts the app's root object into the first scene and runs frames until the app quits.
//
//   radav-player [--root DIR] [--persistent DIR] [--temporary DIR] [--streaming DIR]
//                [--data DIR] [--resources DIR] [--version-url URL] [--platform NAME] [--frames N]
//                [--pause-at N --resume-at M] [--manual-clock] [--until-run] [--bare]
//                [--log-level error|warning|log]
//
// --help prints one line per flag with its default. --root sets the base of the three writable
// folders (DIR/persistent, DIR/temporary, DIR/data); each folder flag overrides its own. Without
// --root the writable folders are under the folder "run" in the build folder. The app's built-in
// content is read from the repository's assets/ (assets/StreamingAssets, assets/Resources) unless
// --streaming and --resources say otherwise; a start with the root object whose content folder
// is missing or empty stops at once with exit status 2, naming the folder and its flag. Relative folders are made absolute against the working
// folder before the engine starts. --version-url stores the version-information address where
// the app keeps its replacement address (the NewUpdateURL* preferences). Platforms: Android (the
// default), IPhonePlayer, OSXPlayer, WindowsPlayer, Editor, Other. --frames N stops after N
// frames; otherwise the player runs until the app quits (or SIGINT / SIGTERM asks it to).
//
// --pause-at N --resume-at M: the app goes to the background when frame N has ended (focus lost,
// then pause) and comes back M - N frame intervals later (resume, then focus), as a phone does;
// no frame runs in between. --manual-clock: time moves one frame interval per frame, and between
// frames the player only gives up the processor briefly (benchmarks: the splash and the
// time-outs take no real time). --until-run: quit after the frame in which the run state is
// ready (the scripts' Main has returned). --bare: no root object, the frames run empty.
// --microphone FILE.wav: a capture device that plays the file; --speaker FILE.wav: what the audio
// sources play is mixed into that file, written when the player ends.
// --log-level (a development aid): the engine log's filter, set in the root object's first frame
// right after the root has set its own, so that a script writer sees the warnings that explain
// a refused call.
//
// Every change of application state is printed as "radav-player: FSMState change A --> B", and
// the frame in which the run state is ready as "radav-player: run state ready at frame ...".
// The loading view's progress texts are printed as "radav-player: loading: ..." (a few lines a
// second at most), and a notice when the update waits on the failure prompt of the version
// request. Standard output is line-buffered, so a redirected log reads in time order.
// A second player on a data folder that a running one holds exits at once with status 3.

#include <atomic>
#include <csignal>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "engine/Application.h"
#include "engine/Audio.h"
#include "engine/Debug.h"
#include "engine/Engine.h"
#include "engine/GameObject.h"
#include "engine/Scene.h"
#include "engine/Time.h"
#include "apple/SignInWithApple.h"
#include "facebook/FacebookService.h"
#include "java/AndroidApp.h"
#include "player/Player.h"
#include "store/StoreService.h"
#include "services/Adjust.h"
#include "services/Firebase.h"
#include "services/PlayReview.h"
#include "services/Push.h"

#ifdef RADAV_PLAYER_ROOT
#include "root/RadavClientBoot.h"
#include "player/Road.h"
#endif

namespace {

std::atomic<bool> g_stop{false};

void OnSignal(int) { g_stop = true; }

int CountObjects() {
    int count = 0;
    engine::ForEachSceneObject(false, [&](engine::GameObject&) {
        ++count;
        return true;
    });
    return count;
}

}  // namespace

int main(int argc, char** argv) {
    // One line at a time, as the engine's log lines are: a log file reads in time order.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    player::Options options;
    bool help = false;
    const std::string error = player::ParseOptions(argc, argv, options, help);
    if (!error.empty()) {
        std::fprintf(stderr, "radav-player: %s\n", error.c_str());
        player::PrintUsage(stderr);
        return 2;
    }
    if (help) {
        player::PrintUsage(stdout);
        return 0;
    }

    std::error_code cwdError;
    const std::filesystem::path workingFolder = std::filesystem::current_path(cwdError);
    const player::Folders folders =
        player::ResolveFolders(options, std::filesystem::path(RADAV_BUILD_DIR) / "run",
                               std::filesystem::path(RADAV_SOURCE_DIR) / "assets", workingFolder);
#ifdef RADAV_PLAYER_ROOT
    if (!options.bare) {
        if (const std::string wrong = player::CheckContentFolders(folders); !wrong.empty()) {
            std::fprintf(stderr, "radav-player: %s\n", wrong.c_str());
            return 2;
        }
    }
#endif
    engine::EngineConfig config;
    config.persistentRoot = folders.persistent;
    config.temporaryRoot = folders.temporary;
    config.streamingRoot = folders.streaming;
    config.dataRoot = folders.data;
    config.resourcesRoot = folders.resources;
    config.platform = options.platform;
    if (options.manualClock) config.clock = std::make_shared<player::PacedClock>();

    // One player per data folder: a second one on the same folder stops here.
    std::string lockError;
    const auto folderLock = player::DataFolderLock::Acquire(config.persistentRoot, lockError);
    if (!folderLock) {
        std::fprintf(stderr, "radav-player: %s\n", lockError.c_str());
        return 3;
    }

    try {
        engine::Engine& engine = engine::Engine::Start(config);
        std::signal(SIGINT, OnSignal);
        std::signal(SIGTERM, OnSignal);
        std::printf("radav-player: platform %s\n", engine::ToString(engine::Application::platform()));
        // As an Android device, the app's Java side answers with its default state.
        if (engine::Application::platform() == engine::RuntimePlatform::Android) {
            java::AndroidAppState device;
            device.appPackageName = engine::Application::identifier();
            java::AndroidApp::Install(device);
        }
        // Store, Facebook and Sign in with Apple answer as their in-process services do, with
        // their default state: three consumables in the store, one Facebook account.
        store::StoreService::Install(store::FakeStore::WithDefaultCatalogue());
        fb::Facebook::Install(fb::FakeFacebook::Create());
        apple::SignInWithApple::Install(apple::FakeSignInWithApple::Create());
        // The analytics, attribution, review and push services, with their default answers.
        services::InstallFirebase(std::make_shared<services::FakeFirebase>());
        services::InstallAdjust(std::make_shared<services::FakeAdjust>());
        services::InstallPlayReview(std::make_shared<services::FakePlayReview>());
        services::PushService::Install();
        // The sound devices this machine lacks, when asked for.
        if (!options.microphone.empty()) {
            if (const std::string wrong = player::UseMicrophoneFile(options.microphone); !wrong.empty()) {
                std::fprintf(stderr, "radav-player: %s\n", wrong.c_str());
                engine::Engine::Shutdown();
                return 2;
            }
            std::printf("radav-player: microphone plays %s\n", options.microphone.c_str());
        }
        if (!options.speaker.empty()) {
            engine::Speaker::Open(player::kSpeakerFrequency);
            std::printf("radav-player: speaker mixes into %s\n", options.speaker.c_str());
        }
        std::printf("  persistent-data %s\n  temporary-cache %s\n  streaming-assets %s\n  data %s\n  resources %s\n",
                    engine::Application::persistentDataPath().c_str(), engine::Application::temporaryCachePath().c_str(),
                    engine::Application::streamingAssetsPath().c_str(), engine::Application::dataPath().c_str(),
                    engine::Application::resourcesPath().c_str());

#ifdef RADAV_PLAYER_ROOT
        if (options.manualClock) player::FollowManualClock();
        const int echo = player::EchoStateChanges(stdout);
        const bool withRoot = !options.bare;
        if (!options.versionUrl.empty()) {
            player::VersionAddress address;
            player::ParseVersionUrl(options.versionUrl, address);
            player::StoreVersionAddress(address);
            std::printf("radav-player: version information from %s\n", options.versionUrl.c_str());
        }
        player::ProgressEcho progress(stdout);
        player::WaitNotice waitNotice(stdout);
#else
        const bool withRoot = false;
#endif
        bool rootCreated = false;
        engine.AddFrameCallback(engine::FramePhase::FrameStart, [&] {
            if (g_stop) engine::Engine::Get().RequestQuit();
            if (rootCreated || !withRoot) return;
            rootCreated = true;
#ifdef RADAV_PLAYER_ROOT
            CreateRootObject();  // before the start phase of the first frame
#endif
        });
        // The root object sets the log filter as it starts (in the start phase of its first
        // frame); --log-level takes its place right after, once.
        bool levelSet = false;
        if (options.logLevel) {
            engine.AddFrameCallback(engine::FramePhase::BeforeRoutines, [&] {
                if (levelSet || (!rootCreated && withRoot)) return;
                levelSet = true;
                engine::Debug::SetFilterLogType(*options.logLevel);
                std::printf("radav-player: log level %s\n", engine::ToString(*options.logLevel));
            });
        }
        int objectsAtEnd = 0;
        bool runReported = false;
        engine.AddFrameCallback(engine::FramePhase::FrameEnd, [&] {
            objectsAtEnd = CountObjects();
#ifdef RADAV_PLAYER_ROOT
            progress.Flush();
            waitNotice.Check();
            if (!runReported && withRoot && player::RunStateReady()) {
                runReported = true;
                std::printf("radav-player: run state ready at frame %lld: cpu %.3f s, rss %ld kB, read %lld bytes\n",
                            engine::Time::frameCount(), player::ProcessCpuSeconds(), player::ResidentKilobytes(),
                            static_cast<long long>(player::ReadBytes()));
                std::fflush(stdout);
                if (options.untilRun) engine::Engine::Get().RequestQuit();
            }
#endif
        });
        std::unique_ptr<player::PauseSchedule> trip;
        if (options.pauseAt >= 0) {
            trip = std::make_unique<player::PauseSchedule>(engine, options.pauseAt, options.resumeAt, stdout);
        }

        const double realStart = engine.clock().Seconds();
        const int code = engine.Run(options.frames);
        const double realSeconds = engine.clock().Seconds() - realStart;
        trip.reset();
        if (!options.speaker.empty()) {
            if (const std::string wrong = player::WriteSpeakerFile(options.speaker); !wrong.empty()) {
                std::fprintf(stderr, "radav-player: %s\n", wrong.c_str());
            } else {
                std::printf("radav-player: speaker wrote %.2f s to %s\n",
                            static_cast<double>(engine::Speaker::Mix().size()) / player::kSpeakerFrequency,
                            options.speaker.c_str());
            }
        }
        const int fps = engine::Application::targetFrameRate();
        std::printf("radav-player: ran %lld frames in %.2f s of %s time (target %d frames per second), %.2f s of game time\n",
                    engine::Time::frameCount(), realSeconds, options.manualClock ? "manual-clock" : "real",
                    fps > 0 ? fps : 60, engine::Time::time());
        if (withRoot) {
            std::printf("  root object RadavClient created on the first frame\n");
        } else {
            std::printf("  no root object: the frames ran empty\n");
        }
        std::printf("  scene objects at the last frame: %d\n", objectsAtEnd);
        std::printf("  cpu %.3f s, rss %ld kB\n", player::ProcessCpuSeconds(), player::ResidentKilobytes());
        const char* end = "the frame limit";
        if (engine.quitRequested()) {
            end = g_stop ? "a signal" : (runReported && options.untilRun) ? "the run state being ready" : "the app quitting";
        }
        std::printf("  ended by %s\n", end);
        std::fflush(stdout);
#ifdef RADAV_PLAYER_ROOT
        player::StopStateEcho(echo);
#endif
        engine::Engine::Shutdown();
        return code;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "radav-player: %s\n", e.what());
        engine::Engine::Shutdown();
        return 1;
    }
}
