#include "engine/Application.h"

#include <openssl/evp.h>

#include <fstream>
#include <cctype>
#include <cstdlib>
#include <sstream>

#include "EngineInternal.h"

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
    bool quitRequested = false;
    std::vector<std::string> openedUrls;
    NetworkReachability reachability = NetworkReachability::ViaLocalAreaNetwork;
    detail::AppRoots roots;
    std::string deviceId;
    bool languageSet = false;
    SystemLanguage language = SystemLanguage::Unknown;
    bool playing = true;
};

struct LanguageCode {
    SystemLanguage language;
    const char* code;
};
constexpr LanguageCode kLanguageCodes[] = {
    {SystemLanguage::English, "en"},   {SystemLanguage::Portuguese, "pt"},  {SystemLanguage::Spanish, "es"},
    {SystemLanguage::ChineseSimplified, "zh"}, {SystemLanguage::ChineseTraditional, "zh"},
    {SystemLanguage::Indonesian, "id"}, {SystemLanguage::Filipino, "fil"}, {SystemLanguage::Thai, "th"},
    {SystemLanguage::Vietnamese, "vi"}, {SystemLanguage::Malay, "ms"},     {SystemLanguage::Hindi, "hi"},
    {SystemLanguage::Arabic, "ar"},     {SystemLanguage::Russian, "ru"},   {SystemLanguage::French, "fr"},
    {SystemLanguage::German, "de"},     {SystemLanguage::Italian, "it"},   {SystemLanguage::Japanese, "ja"},
    {SystemLanguage::Korean, "ko"},     {SystemLanguage::Turkish, "tr"},
};

SystemLanguage LanguageOfProcessLocale() {
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = std::getenv(name);
        if (value == nullptr || *value == '\0') continue;
        std::string_view locale(value);
        // "pt_BR.UTF-8" -> "pt"; "zh_TW" is the traditional script.
        std::string_view code = locale.substr(0, locale.find_first_of("_.@"));
        SystemLanguage language = SystemLanguageFromCode(code);
        if (language == SystemLanguage::ChineseSimplified &&
            (locale.find("_TW") != std::string_view::npos || locale.find("_HK") != std::string_view::npos)) {
            language = SystemLanguage::ChineseTraditional;
        }
        return language;
    }
    return SystemLanguage::Unknown;
}

AppState& App() {
    static AppState state;
    return state;
}

// A stable id of this machine that does not reveal the machine id itself.
std::string MachineDeviceId() {
    std::string machine;
    for (const char* path : {"/etc/machine-id", "/var/lib/dbus/machine-id"}) {
        std::ifstream in(path);
        if (in && std::getline(in, machine) && !machine.empty()) break;
    }
    if (machine.empty()) machine = "unknown-machine";
    const std::string input = "radav-device-id:" + machine;
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(input.data(), input.size(), digest, &length, EVP_sha256(), nullptr) != 1) return "0";
    static const char* hex = "0123456789abcdef";
    std::string id;
    for (unsigned int i = 0; i < 16 && i < length; ++i) {
        id += hex[digest[i] >> 4];
        id += hex[digest[i] & 0xF];
    }
    return id;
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
    a = AppState{};
    a.platform = config.platform;
    a.productName = config.productName;
    a.version = config.version;
    a.identifier = config.identifier;
    a.developmentBuild = config.developmentBuild;
    a.roots = roots;
    a.deviceId = MachineDeviceId();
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
void QualitySettings::SetVSyncCount(int count) { App().vSyncCount = count < 0 ? 0 : count; }
int QualitySettings::globalTextureMipmapLimit() { return App().textureMipmapLimit; }
void QualitySettings::SetGlobalTextureMipmapLimit(int limit) { App().textureMipmapLimit = limit < 0 ? 0 : limit; }
void Application::SetTargetFrameRate(int fps) { App().targetFrameRate = fps <= 0 ? -1 : fps; }
int Application::sleepTimeout() { return App().sleepTimeout; }
void Application::SetSleepTimeout(int timeout) { App().sleepTimeout = timeout; }

void Application::Quit() {
    App().quitRequested = true;
    if (Engine::IsStarted()) Engine::Get().RequestQuit();
}
bool Application::quitRequested() {
    return Engine::IsStarted() ? Engine::Get().quitRequested() : App().quitRequested;
}

void Application::OpenURL(std::string url) { App().openedUrls.push_back(std::move(url)); }
const std::vector<std::string>& Application::OpenedUrls() { return App().openedUrls; }

NetworkReachability Application::internetReachability() { return App().reachability; }
void Application::SetInternetReachability(NetworkReachability reachability) { App().reachability = reachability; }

const std::string& Application::persistentDataPath() { return App().roots.persistent; }
const std::string& Application::temporaryCachePath() { return App().roots.temporary; }
const std::string& Application::streamingAssetsPath() { return App().roots.streaming; }
const std::string& Application::dataPath() { return App().roots.data; }
const std::string& Application::resourcesPath() { return App().roots.resources; }

const std::string& Application::deviceUniqueIdentifier() {
    AppState& a = App();
    if (a.deviceId.empty()) a.deviceId = MachineDeviceId();
    return a.deviceId;
}
void Application::SetDeviceUniqueIdentifier(std::string id) { App().deviceId = std::move(id); }

SystemLanguage Application::systemLanguage() {
    AppState& a = App();
    if (!a.languageSet) {
        a.language = LanguageOfProcessLocale();
        a.languageSet = true;
    }
    return a.language;
}
void Application::SetSystemLanguage(SystemLanguage language) {
    App().language = language;
    App().languageSet = true;
}

const char* ToIsoCode(SystemLanguage language) {
    for (const auto& entry : kLanguageCodes) {
        if (entry.language == language) return entry.code;
    }
    return "";
}

SystemLanguage SystemLanguageFromCode(std::string_view code) {
    std::string lower;
    for (char c : code) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (lower == "tl") lower = "fil";
    for (const auto& entry : kLanguageCodes) {
        if (lower == entry.code) return entry.language;
    }
    return SystemLanguage::Unknown;
}

}  // namespace engine
