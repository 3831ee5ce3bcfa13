#pragma once
// The application as the engine sees it: platform identity, product data, frame-rate and sleep
// settings, quit, opening URLs, network reachability, the app folders and the device id.
// Main thread only. Values are reset by Engine::Start / Engine::Shutdown.

#include <string>
#include <string_view>
#include <vector>

namespace engine {

enum class RuntimePlatform { Android, IPhonePlayer, OSXPlayer, WindowsPlayer, Editor, Other, LinuxPlayer, WebGLPlayer };
const char* ToString(RuntimePlatform platform);

enum class NetworkReachability { NotReachable, ViaCarrierDataNetwork, ViaLocalAreaNetwork };

// The device's language as the engine numbers it (Unknown when the device names none we know).
enum class SystemLanguage {
    Unknown = 0, English, Portuguese, Spanish, ChineseSimplified, ChineseTraditional, Indonesian,
    Filipino, Thai, Vietnamese, Malay, Hindi, Arabic, Russian, French, German, Italian, Japanese,
    Korean, Turkish
};
// The ISO 639-1 code of a language ("en", "pt", "zh"...), "" for Unknown; and back.
const char* ToIsoCode(SystemLanguage language);
SystemLanguage SystemLanguageFromCode(std::string_view code);

// Values for Application::SetSleepTimeout besides a number of seconds.
struct SleepTimeout {
    static constexpr int NeverSleep = -1;
    static constexpr int SystemSetting = -2;
};

class Application {
public:
    static RuntimePlatform platform();
    static void SetPlatform(RuntimePlatform platform);
    static bool isMobilePlatform();  // Android or IPhonePlayer
    static bool isEditor();
    // Playing (the default, always so in the app) or editing: a preview in an authoring tool.
    // While not playing, Destroy acts at once (as DestroyImmediate). Reset to playing by
    // Engine::Start and Engine::Shutdown.
    static bool isPlaying();
    static void SetPlaying(bool playing);

    static const std::string& productName();
    static void SetProductName(std::string name);
    static const std::string& version();
    static void SetVersion(std::string version);
    // The engine's own version text (not the app's).
    static const std::string& engineVersion();
    // Whether this player is a development build (EngineConfig::developmentBuild).
    static bool isDevelopmentBuild();
    static void SetDevelopmentBuild(bool development);
    static const std::string& identifier();
    static void SetIdentifier(std::string identifier);

    // Frames per second the run loop aims at; -1 (the default) means the platform default (60).
    static int targetFrameRate();
    static void SetTargetFrameRate(int fps);
    static int sleepTimeout();
    static void SetSleepTimeout(int timeout);

    // Asks the engine to quit after the current frame.
    static void Quit();
    static bool quitRequested();

    // Opening a URL is recorded, never performed.
    static void OpenURL(std::string url);
    static const std::vector<std::string>& OpenedUrls();

    static NetworkReachability internetReachability();
    static void SetInternetReachability(NetworkReachability reachability);

    // The app folders, from the roots given to Engine::Start; no trailing slash.
    static const std::string& persistentDataPath();
    static const std::string& temporaryCachePath();
    static const std::string& streamingAssetsPath();
    static const std::string& dataPath();
    // The app's built-in resource folder (read by Resources).
    static const std::string& resourcesPath();

    // A stable id of this device (hashed from the machine id unless set).
    static const std::string& deviceUniqueIdentifier();
    static void SetDeviceUniqueIdentifier(std::string id);

    // The device language: from the locale of the process (LC_ALL, LC_MESSAGES, LANG) unless set.
    static SystemLanguage systemLanguage();
    static void SetSystemLanguage(SystemLanguage language);
};

// Rendering quality settings the frame pacing reads.
class QualitySettings {
public:
    // Vertical blanks to wait for between frames: 0 (the default here: no display to wait for)
    // lets the target frame rate pace the frames.
    static int vSyncCount();
    static void SetVSyncCount(int count);
    // Mipmap levels every texture skips when it is drawn (0, the default: full resolution);
    // negative values are taken as 0.
    static int globalTextureMipmapLimit();
    static void SetGlobalTextureMipmapLimit(int limit);
};

}  // namespace engine
