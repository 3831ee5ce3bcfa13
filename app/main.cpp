// radav-player: starts the engine with the app folders and platform given on the command line,
// puts the app's root object into the first scene and runs frames until the app quits.
//
//   radav-player [--root DIR] [--persistent DIR] [--temporary DIR] [--streaming DIR]
//                [--data DIR] [--resources DIR] [--platform NAME] [--frames N]
//
// --root sets the base of the five folders (DIR/persistent, DIR/temporary, DIR/streaming,
// DIR/data, DIR/resources); each folder flag overrides its own. Without them the app's built-in
// content is read from the repository's assets/ (assets/StreamingAssets, assets/Resources) and
// the writable folders are under the folder "run" in the build folder. Platforms: Android (the default), IPhonePlayer, OSXPlayer,
// WindowsPlayer, Editor, Other. --frames N stops after N frames; otherwise the player runs until
// the app quits (or SIGINT / SIGTERM asks it to).

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>

#include "engine/Application.h"
#include "engine/Debug.h"
#include "engine/Engine.h"
#include "engine/GameObject.h"
#include "engine/Scene.h"
#include "engine/Time.h"

#ifdef RADAV_PLAYER_ROOT
#include "core/RadavClientBoot.h"
#endif

namespace {

std::atomic<bool> g_stop{false};

void OnSignal(int) { g_stop = true; }

struct Options {
    std::string root;
    std::map<std::string, std::string> folders;
    engine::RuntimePlatform platform = engine::RuntimePlatform::Android;
    int frames = -1;
};

void Usage(std::FILE* out) {
    std::fprintf(out,
                 "usage: radav-player [--root DIR] [--persistent DIR] [--temporary DIR] [--streaming DIR]\n"
                 "                    [--data DIR] [--resources DIR] [--platform NAME] [--frames N]\n"
                 "platforms: Android (default), IPhonePlayer, OSXPlayer, WindowsPlayer, Editor, Other\n");
}

bool ParsePlatform(std::string_view name, engine::RuntimePlatform& out) {
    using engine::RuntimePlatform;
    for (RuntimePlatform p : {RuntimePlatform::Android, RuntimePlatform::IPhonePlayer, RuntimePlatform::OSXPlayer,
                              RuntimePlatform::WindowsPlayer, RuntimePlatform::Editor, RuntimePlatform::Other}) {
        if (name == engine::ToString(p)) {
            out = p;
            return true;
        }
    }
    return false;
}

// Returns false (after a message) on a bad command line.
bool Parse(int argc, char** argv, Options& options, bool& help) {
    for (int i = 1; i < argc; ++i) {
        const std::string_view flag = argv[i];
        if (flag == "--help" || flag == "-h") {
            help = true;
            return true;
        }
        if (i + 1 >= argc) {
            std::fprintf(stderr, "radav-player: %s needs a value\n", argv[i]);
            return false;
        }
        const std::string value = argv[++i];
        if (flag == "--root") {
            options.root = value;
        } else if (flag == "--persistent" || flag == "--temporary" || flag == "--streaming" || flag == "--data" ||
                   flag == "--resources") {
            options.folders[std::string(flag.substr(2))] = value;
        } else if (flag == "--platform") {
            if (!ParsePlatform(value, options.platform)) {
                std::fprintf(stderr, "radav-player: unknown platform '%s'\n", value.c_str());
                return false;
            }
        } else if (flag == "--frames") {
            char* end = nullptr;
            const long n = std::strtol(value.c_str(), &end, 10);
            if (value.empty() || *end != '\0' || n < 0 || n > 1'000'000'000) {
                std::fprintf(stderr, "radav-player: --frames needs a whole number of 0 or more, not '%s'\n", value.c_str());
                return false;
            }
            options.frames = static_cast<int>(n);
        } else {
            std::fprintf(stderr, "radav-player: unknown option '%s'\n", argv[i - 1]);
            return false;
        }
    }
    return true;
}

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
    Options options;
    bool help = false;
    if (!Parse(argc, argv, options, help)) {
        Usage(stderr);
        return 2;
    }
    if (help) {
        Usage(stdout);
        return 0;
    }

    const std::filesystem::path base = options.root.empty() ? std::filesystem::path(RADAV_BUILD_DIR) / "run" : std::filesystem::path(options.root);
    const std::filesystem::path assets = std::filesystem::path(RADAV_SOURCE_DIR) / "assets";
    auto folder = [&](const char* name) {
        auto it = options.folders.find(name);
        if (it != options.folders.end()) return it->second;
        if (options.root.empty() && std::string_view(name) == "streaming") return (assets / "StreamingAssets").string();
        if (options.root.empty() && std::string_view(name) == "resources") return (assets / "Resources").string();
        return (base / name).string();
    };
    engine::EngineConfig config;
    config.persistentRoot = folder("persistent");
    config.temporaryRoot = folder("temporary");
    config.streamingRoot = folder("streaming");
    config.dataRoot = folder("data");
    config.resourcesRoot = folder("resources");
    config.platform = options.platform;

    try {
        engine::Engine& engine = engine::Engine::Start(config);
        std::signal(SIGINT, OnSignal);
        std::signal(SIGTERM, OnSignal);
        std::printf("radav-player: platform %s\n", engine::ToString(engine::Application::platform()));
        std::printf("  persistent-data %s\n  temporary-cache %s\n  streaming-assets %s\n  data %s\n  resources %s\n",
                    engine::Application::persistentDataPath().c_str(), engine::Application::temporaryCachePath().c_str(),
                    engine::Application::streamingAssetsPath().c_str(), engine::Application::dataPath().c_str(),
                    engine::Application::resourcesPath().c_str());

        bool rootCreated = false;
        engine.AddFrameCallback(engine::FramePhase::FrameStart, [&] {
            if (g_stop) engine::Engine::Get().RequestQuit();
            if (rootCreated) return;
            rootCreated = true;
#ifdef RADAV_PLAYER_ROOT
            CreateRootObject();  // before the start phase of the first frame
#endif
        });
        int objectsAtEnd = 0;
        engine.AddFrameCallback(engine::FramePhase::FrameEnd, [&] { objectsAtEnd = CountObjects(); });

        const double realStart = engine.clock().Seconds();
        const int code = engine.Run(options.frames);
        const double realSeconds = engine.clock().Seconds() - realStart;
        const int fps = engine::Application::targetFrameRate();
        std::printf("radav-player: ran %lld frames in %.2f s of real time (target %d frames per second), %.2f s of game time\n",
                    engine::Time::frameCount(), realSeconds, fps > 0 ? fps : 60, engine::Time::time());
#ifdef RADAV_PLAYER_ROOT
        std::printf("  root object RadavClient created on the first frame\n");
#else
        std::printf("  no root component in this build: the frames ran empty\n");
#endif
        std::printf("  scene objects at the last frame: %d\n", objectsAtEnd);
        std::printf("  ended by %s\n", engine.quitRequested() ? (g_stop ? "a signal" : "the app quitting") : "the frame limit");
        engine::Engine::Shutdown();
        return code;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "radav-player: %s\n", e.what());
        engine::Engine::Shutdown();
        return 1;
    }
}
