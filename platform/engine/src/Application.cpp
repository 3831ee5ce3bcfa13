/*
 * Holds the process-wide application settings in one AppState and offers them through static
 * getters and setters. ResetApplication puts the whole state back to defaults and then copies in
 * the engine configuration and the root paths. Network, language and device id are not kept as
 * settings here: they are read from and written to the Device facts. Quit requests go to the
 * running engine when there is one, and are otherwise only remembered. The language functions at
 * the end translate between the engine's enumeration and ISO codes through one shared table.
 */
#include "engine/Application.h"

#include <cctype>

#include "EngineInternal.h"
#include "engine/DeviceFacts.h"

namespace engine {
namespace {

struct AppState {
    RuntimePlatform platform = RuntimePlatform::Android;
    std::string productName;
    std::string version;
    std::string identifier;
    int targetFrameRate = -1;
    int vSyncCount = 0;
    int textureMipmapLimit = 0;
    bool developmentBuild = false;
    int sleepTimeout = SleepTimeout::SystemSetting;
    // Answers quitRequested() only while no engine is started; a started engine keeps its own
    // flag.
    bool quitRequested = false;
    std::vector<std::string> openedUrls;
    detail::AppRoots roots;
    std::string deviceId;  // a copy of the device fact, for the reference handed out
    bool playing = true;
};

struct LanguageCode {
    SystemLanguage language;
    const char* code;
};
// Searched from the top in both directions, so order matters where a code repeats: "zh" stands for
// both Chinese scripts, and looking it up gives ChineseSimplified because that entry comes first.
constexpr LanguageCode kLanguageCodes[] = {
    {SystemLanguage::English, "en"},   {SystemLanguage::Portuguese, "pt"},  {SystemLanguage::Spanish, "es"},
    {SystemLanguage::ChineseSimplified, "zh"}, {SystemLanguage::ChineseTraditional, "zh"},
    {SystemLanguage::Indonesian, "id"}, {SystemLanguage::Filipino, "fil"}, {SystemLanguage::Thai, "th"},
    {SystemLanguage::Vietnamese, "vi"}, {SystemLanguage::Malay, "ms"},     {SystemLanguage::Hindi, "hi"},
    {SystemLanguage::Arabic, "ar"},     {SystemLanguage::Russian, "ru"},   {SystemLanguage::French, "fr"},
    {SystemLanguage::German, "de"},     {SystemLanguage::Italian, "it"},   {SystemLanguage::Japanese, "ja"},
    {SystemLanguage::Korean, "ko"},     {SystemLanguage::Turkish, "tr"},
};

// The state is built on first call, so it is ready even when another static initialiser asks for
// it.
AppState& App() {
    static AppState state;
    return state;
}

}  // namespace

const char* ToString(RuntimePlatform platform) {
    switch (platform) {
        case RuntimePlatform::Android: return "Android";
        case RuntimePlatform::IPhonePlayer: return "IPhonePlayer";
        case RuntimePlatform::OSXPlayer: return "OSXPlayer";
        case RuntimePlatform::WindowsPlayer: return "WindowsPlayer";
        case RuntimePlatform::Editor: return "Editor";
        case RuntimePlatform::Other: return "Other";
        case RuntimePlatform::LinuxPlayer: return "LinuxPlayer";
        case RuntimePlatform::WebGLPlayer: return "WebGLPlayer";
    }
    return "Other";
}

namespace detail {

void ResetApplication(const EngineConfig& config, const AppRoots& roots) {
    AppState& a = App();
    // Assigning a fresh state clears what the configuration does not carry, such as the frame
    // rate, the opened URLs, the quit flag and the playing flag. It must come before the copies
    // below, which it would otherwise wipe out.
    a = AppState{};
    a.platform = config.platform;
    a.productName = config.productName;
    a.version = config.version;
    a.identifier = config.identifier;
    a.developmentBuild = config.developmentBuild;
    a.roots = roots;
    // The device facts live outside AppState, so the assignment above does not touch them.
    Device::Reload();
}

void ResetApplicationDefaults() {
    ResetApplication(EngineConfig{}, AppRoots{});
}

}  // namespace detail

RuntimePlatform Application::platform() { return App().platform; }
void Application::SetPlatform(RuntimePlatform platform) { App().platform = platform; }
bool Application::isMobilePlatform() {
    return App().platform == RuntimePlatform::Android || App().platform == RuntimePlatform::IPhonePlayer;
}
bool Application::isEditor() { return App().platform == RuntimePlatform::Editor; }
bool Application::isPlaying() { return App().playing; }
void Application::SetPlaying(bool playing) { App().playing = playing; }

const std::string& Application::productName() { return App().productName; }
void Application::SetProductName(std::string name) { App().productName = std::move(name); }
const std::string& Application::version() { return App().version; }
const std::string& Application::engineVersion() {
    static const std::string text = "radav-engine 1.0";
    return text;
}
bool Application::isDevelopmentBuild() { return App().developmentBuild; }
void Application::SetDevelopmentBuild(bool development) { App().developmentBuild = development; }
void Application::SetVersion(std::string version) { App().version = std::move(version); }
const std::string& Application::identifier() { return App().identifier; }
void Application::SetIdentifier(std::string identifier) { App().identifier = std::move(identifier); }

int Application::targetFrameRate() { return App().targetFrameRate; }
int QualitySettings::vSyncCount() { return App().vSyncCount; }
// Negative counts are stored as 0.
void QualitySettings::SetVSyncCount(int count) { App().vSyncCount = count < 0 ? 0 : count; }
int QualitySettings::globalTextureMipmapLimit() { return App().textureMipmapLimit; }
void QualitySettings::SetGlobalTextureMipmapLimit(int limit) { App().textureMipmapLimit = limit < 0 ? 0 : limit; }
// Zero and negative rates all become -1, the same value as the default: 0 gives -1, 60 stays 60.
void Application::SetTargetFrameRate(int fps) { App().targetFrameRate = fps <= 0 ? -1 : fps; }
int Application::sleepTimeout() { return App().sleepTimeout; }
void Application::SetSleepTimeout(int timeout) { App().sleepTimeout = timeout; }

void Application::Quit() {
    // The request is recorded here first, so it is kept even when no engine is running to receive
    // it.
    App().quitRequested = true;
    if (Engine::IsStarted()) Engine::Get().RequestQuit();
}
bool Application::quitRequested() {
    return Engine::IsStarted() ? Engine::Get().quitRequested() : App().quitRequested;
}

void Application::OpenURL(std::string url) { App().openedUrls.push_back(std::move(url)); }
const std::vector<std::string>& Application::OpenedUrls() { return App().openedUrls; }

NetworkReachability Application::internetReachability() { return Device::Facts().network; }
void Application::SetInternetReachability(NetworkReachability reachability) {
    Device::Update([reachability](DeviceFacts& f) { f.network = reachability; });
}

const std::string& Application::persistentDataPath() { return App().roots.persistent; }
const std::string& Application::temporaryCachePath() { return App().roots.temporary; }
const std::string& Application::streamingAssetsPath() { return App().roots.streaming; }
const std::string& Application::dataPath() { return App().roots.data; }
const std::string& Application::resourcesPath() { return App().roots.resources; }

const std::string& Application::deviceUniqueIdentifier() {
    AppState& a = App();
    // The getter returns a reference, so the id is copied into state that outlives the call. Each
    // call refreshes that copy, which means a reference held from earlier shows the new id too.
    a.deviceId = Device::Facts().deviceId;
    return a.deviceId;
}
void Application::SetDeviceUniqueIdentifier(std::string id) {
    Device::Update([&id](DeviceFacts& f) { f.deviceId = std::move(id); });
}

// The device's language fact as the engine numbers it; "zh" in Taiwan and Hong Kong is the
// traditional script.
SystemLanguage Application::systemLanguage() {
    // One copy of the facts is taken, so language and country are judged from the same snapshot.
    const DeviceFacts f = Device::Facts();
    SystemLanguage language = SystemLanguageFromCode(f.language);
    if (language == SystemLanguage::ChineseSimplified && (f.country == "TW" || f.country == "HK")) {
        language = SystemLanguage::ChineseTraditional;
    }
    return language;
}
void Application::SetSystemLanguage(SystemLanguage language) {
    // The code "zh" does not tell the scripts apart, so the country has to agree with
    // systemLanguage(). ChineseTraditional with country "US" changes it to "TW", while "HK" is
    // kept; ChineseSimplified with "HK" changes it to "CN". Other languages leave the country
    // alone.
    Device::Update([language](DeviceFacts& f) {
        f.language = ToIsoCode(language);
        const bool traditionalCountry = f.country == "TW" || f.country == "HK";
        if (language == SystemLanguage::ChineseTraditional && !traditionalCountry) f.country = "TW";
        if (language == SystemLanguage::ChineseSimplified && traditionalCountry) f.country = "CN";
    });
}

const char* ToIsoCode(SystemLanguage language) {
    for (const auto& entry : kLanguageCodes) {
        if (entry.language == language) return entry.code;
    }
    // Languages without a table entry, Unknown among them, give an empty code.
    return "";
}

SystemLanguage SystemLanguageFromCode(std::string_view code) {
    std::string lower;
    // The cast to unsigned char is needed because std::tolower is undefined for negative values,
    // which a plain char may hold.
    for (char c : code) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // "tl" is accepted as another code for Filipino, which the table lists as "fil".
    if (lower == "tl") lower = "fil";
    for (const auto& entry : kLanguageCodes) {
        // The whole code must match: "EN" finds English, but "en-US" ends as Unknown.
        if (lower == entry.code) return entry.language;
    }
    return SystemLanguage::Unknown;
}

}  // namespace engine
