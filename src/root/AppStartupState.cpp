/*
 * Puts the language files and the version manager in place, then hands the state machine on.
 * OnEnter starts one of two routines: StartCheck, which can also clear old downloads, waits for
 * the splash and goes to state 1, or StartTest, which goes straight to state 2. Both compare the
 * stored stamp with the package's, which GetAppTimeStamp leaves in appTimeStamp, with stampRead_
 * telling whether it could be read. The copy routines share one flag that starts true and that a
 * failure turns false; a new stamp is stored only while it is still true.
 */
#include "root/AppStartupState.h"

#include <charconv>
#include <exception>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <system_error>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/AppConst.h"
#include "core/AppData.h"
#include "core/CoroutineManager.h"
#include "core/Localizable.h"
#include "core/Logger.h"
#include "core/MultiLanguageUtil.h"
#include "core/PersistentDataMgr.h"
#include "root/RadavClient.h"
#include "core/RadavClientTrace.h"
#include "core/RadavConst.h"
#include "root/SplashStartGame.h"
#include "core/Util.h"
#include "engine/Application.h"
#include "engine/Debug.h"
#include "engine/Scene.h"
#include "engine/Time.h"
#include "engine/WebRequest.h"
#include "core/LocalHotfix.h"
#include "hotupdate/VersionManager.h"
#include "sdk/FBToolKit.h"
#include "tracking/HalcyraAnalyseSystem.h"
#include "ui/InitErrorTipsHelper.h"

namespace fs = std::filesystem;
using Corlanix::CoroutineManager;

namespace {

constexpr const char* kAppVersionFile = "AppVersion.txt";
constexpr const char* kLanguageFolder = "/CSLanguage/";

// Changes ASCII letters only and does not depend on the locale, so file names come out the same on
// every device.
std::string Upper(std::string s) {
    for (char& c : s) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return s;
}

// Used for both the check and the copy, so the two agree on the name: "en" gives
// "CSLocalizable_EN.txt".
std::string LanguageFileName(const std::string& code) { return "CSLocalizable_" + Upper(code) + ".txt"; }

// An empty file gives an empty text, while one that cannot be opened gives nullopt, so callers can
// tell the two apart.
std::optional<std::string> ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream out;
    out << in.rdbuf();
    if (in.bad()) return std::nullopt;
    return out.str();
}

// Writes bytes to `path` through "<path>.tmp" and a rename; false (logged) on failure.
bool WriteThroughTemp(const fs::path& path, const std::string& bytes) {
    // The temporary file lies beside the target, which keeps the rename within one directory. The
    // target is replaced only after all bytes are written, so a failed write leaves an earlier
    // file as it was.
    const fs::path temp = path.string() + ".tmp";
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        out.flush();
        // This one test also covers a failed open, since writes to a stream in a failed state do
        // nothing. The flush before it brings out errors that buffering would still hide, and the
        // end of the block closes the file before the rename.
        if (!out) {
            Logger::Error(fmt::format("[CopyRawAssetToPath] cannot write {}", temp.string()));
            std::error_code ignored;
            fs::remove(temp, ignored);
            return false;
        }
    }
    std::error_code ec;
    fs::rename(temp, path, ec);
    if (ec) {
        Logger::Error(fmt::format("[CopyRawAssetToPath] cannot rename {} to {}: {}", temp.string(), path.string(),
                                  ec.message()));
        fs::remove(temp, ec);
        return false;
    }
    return true;
}

// The version manager lives on a scene object of its own for the app's lifetime; the first
// scene does not carry one, so start-up makes it when it is missing.
VersionManager* EnsureVersionManager() {
    if (VersionManager* running = VersionManager::Instance()) return running;
    auto object = engine::GameObject::Create("VersionManager");
    object->AddComponent<VersionManager>();
    engine::DontDestroyOnLoad(object.get());
    // Asked for again after the component is added, so the result can still be null; both callers
    // test it before they use it.
    return VersionManager::Instance();
}

}  // namespace

// Sends the same name to both tracking services. StartCheck calls it in a pair around the
// unpacking, and the end is reported even when a language file could not be copied.
void AppStartupState::ReportMilestone(const std::string& name) {
    FBToolKit::Instance()->FacebookLogAppEvent(name, 0.0f, std::string());
    HalcyraAnalyseSystem::ReportEvent(HalcyraAnalyseSystem::EventData{name, std::nullopt});
}

bool AppStartupState::IsLanguageFolderComplete() {
    const std::string folder = ScriptFramework::Util::LanguageDirectory();
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) return false;
    // The names are appended without a separator, so LanguageDirectory() has to end with one. Only
    // the presence of a regular file is tested, not its content; that is enough for files made by
    // WriteThroughTemp, which get their final name only when complete.
    if (!fs::is_regular_file(folder + RadavConst::SupportLanguageFileName(), ec)) return false;
    for (const std::string& code : MultiLanguageUtil::GetSupportLanguage()) {
        if (!fs::is_regular_file(folder + LanguageFileName(code), ec)) return false;
    }
    return true;
}

void AppStartupState::OnEnter(Corlanix::YarrowhallFSMState* pre) {
    Corlanix::RadavClientTrace::Record(std::string("AppStartupState.OnEnter:") + (pre ? pre->Name() : "none"));
    try {
        // StartTest is used only in debug mode without a local hotfix; a local hotfix takes the
        // full check even there.
        if (!ScriptFramework::AppConst::DebugMode() || LocalHotfix::isLocalHotfix) {
            CoroutineManager::AddCoroutine(StartCheck());
        } else {
            CoroutineManager::AddCoroutine(StartTest());
        }
    } catch (...) {
        InitErrorTipsHelper::ShowFromException("InitFaild", std::current_exception());
    }
}

// The routines run over many frames, and the machine may have moved on by the time they finish. A
// change is made only while this state is still the current one; otherwise the request is dropped.
void AppStartupState::ChangeFromHere(std::uint32_t state) {
    RadavClient* root = RadavClient::Instance();
    if (root == nullptr || root->FSM() == nullptr || root->FSM()->CurState() != this) return;
    root->ChangeState(state);
}

engine::Routine AppStartupState::StartCheck() {
    // Holds the state alive across the waits below. weak_from_this gives an empty pointer when no
    // shared_ptr owns the object, where shared_from_this would throw.
    const auto keep = weak_from_this().lock();
    co_await CoroutineManager::AddCoroutine(GetAppTimeStamp());
    // The stored stamp is read after the wait for GetAppTimeStamp, and -1 stands for a stamp never
    // stored. With 100 stored and 200 in the package the two differ, so the package is unpacked
    // and the downloads are cleared.
    const std::int32_t stored = PersistentDataMgr::GetInt(RadavConst::DeviceTimeStampKey(), -1);
    const bool languagesComplete = IsLanguageFolderComplete();
    if (!stampRead_) {
        // Nothing tells whether the package is new: the downloaded content stays; missing
        // language files are still put in place.
        if (!languagesComplete) {
            auto copied = std::make_shared<bool>(true);
            co_await CoroutineManager::AddCoroutine(CopyLanguageFile(copied));
        }
    } else if (stored != appTimeStamp || !languagesComplete) {
        ReportMilestone("vx_unzip_start");
        auto copied = std::make_shared<bool>(true);
        // The copy is started first and its handle passed on, so RecoverAppFile can clear the
        // downloads and then wait for the same copy before judging the flag.
        auto copy = CoroutineManager::AddCoroutine(CopyLanguageFile(copied));
        co_await CoroutineManager::AddCoroutine(RecoverAppFile(copy, copied));
        ReportMilestone("vx_unzip_end");
    }
    co_await WaitForSplash();
    // Init comes after the unpacking, so the version manager starts on content that has already
    // been cleared or kept.
    if (VersionManager* versions = EnsureVersionManager()) co_await versions->Init();
    ChangeFromHere(1);
}

engine::Routine AppStartupState::StartTest() {
    const auto keep = weak_from_this().lock();
    // Here Init runs before the stamp is looked at. This routine never clears downloads, reports
    // no milestones and does not wait for the splash.
    if (VersionManager* versions = EnsureVersionManager()) co_await versions->Init();
    co_await CoroutineManager::AddCoroutine(GetAppTimeStamp());
    const std::int32_t stored = PersistentDataMgr::GetInt(RadavConst::DeviceTimeStampKey(), -1);
    if (stored != appTimeStamp || !IsLanguageFolderComplete()) {
        auto copied = std::make_shared<bool>(true);
        auto copy = CoroutineManager::AddCoroutine(CopyLanguageFile(copied));
        RadavClient::UpdateProgress(Localizable::GetGameStateStr(GameStateType::AppStartup), -1.0f);
        co_await copy;
        // Without a readable stamp, appTimeStamp holds no value from this package, so it must not
        // be stored even when all copies succeeded.
        if (stampRead_ && *copied) PersistentDataMgr::SetInt(RadavConst::DeviceTimeStampKey(), appTimeStamp);
    }
    ChangeFromHere(2);
}

engine::Routine AppStartupState::GetAppTimeStamp() {
    const auto keep = weak_from_this().lock();
    const std::string path = engine::Application::streamingAssetsPath() + "/" + kAppVersionFile;
    std::string content;
    std::string readError;
    // On Android the packaged file is fetched with a web request; elsewhere it is read from disk.
    // Both ways end in content or readError, which are judged together below.
    if (engine::Application::platform() == engine::RuntimePlatform::Android) {
        auto request = engine::WebRequest::Get(path);
        co_await request->SendWebRequest();
        if (request->result() == engine::WebRequestResult::Success) {
            content = request->text();
        } else {
            readError = request->error();
        }
    } else {
        std::error_code ec;
        if (fs::exists(path, ec)) {
            if (auto text = ReadFile(path)) content = *text;
        } else {
            readError = "no such file";
        }
    }

    // Set back to true only as the last step of the try block, so any error on the way leaves the
    // stamp marked as unread.
    stampRead_ = false;
    try {
        if (!readError.empty()) throw std::runtime_error(readError);
        const nlohmann::json record = nlohmann::json::parse(content);
        if (!record.is_object()) throw std::runtime_error("not a JSON object");
        // A record without "timestamp" still counts as read and leaves appTimeStamp at its earlier
        // value.
        if (auto it = record.find("timestamp"); it != record.end()) {
            if (!it->is_string()) throw std::runtime_error("\"timestamp\" is not a text");
            const std::string text = it->get<std::string>();
            std::int32_t value = 0;
            const char* first = text.data();
            const char* last = text.data() + text.size();
            auto [end, ec] = std::from_chars(first, last, value);
            // The whole text must be one 32-bit number: "1700" is accepted, "1700a" stops before
            // its end, and "3000000000" is out of range. appTimeStamp is assigned only after this
            // test, so a bad text never changes it.
            if (text.empty() || ec != std::errc() || end != last) {
                throw std::runtime_error("\"timestamp\" is not a 32-bit number: " + text);
            }
            appTimeStamp = value;
        }
        stampRead_ = true;
    } catch (const std::exception& e) {
        Logger::Error(fmt::format("AppStartupState: {} cannot be read ({}); the downloaded content is kept", path,
                                  e.what()));
    }
    co_await engine::WaitForNextFrame{};
}

engine::Routine AppStartupState::RecoverAppFile(std::shared_ptr<engine::Coroutine> languageCopy,
                                                std::shared_ptr<bool> copied) {
    const auto keep = weak_from_this().lock();
    // Resetting the stamp before anything is deleted marks the unpacking as unfinished. If it does
    // not complete, the next start finds -1 instead of, say, 200 and unpacks again.
    PersistentDataMgr::SetInt(RadavConst::DeviceTimeStampKey(), -1);
    VersionManager::ClearDownloadData();
    // The stamp is stored only once every language file is in place.
    if (languageCopy) co_await languageCopy;
    if (copied && *copied) {
        PersistentDataMgr::SetInt(RadavConst::DeviceTimeStampKey(), appTimeStamp);
    } else {
        Logger::Error("AppStartupState: the language files were not all copied; the package is unpacked again at the next start");
    }
    // Stored whether or not the language files were copied; without channel data the earlier value
    // stays.
    if (auto channel = AppData::ChannelData()) PersistentDataMgr::SetInt(RadavConst::SvnVersionKey(), channel->Svn);
    co_await engine::WaitForNextFrame{};
}

engine::Routine AppStartupState::CopyLanguageFile(std::shared_ptr<bool> ok) {
    const std::string source = engine::Application::streamingAssetsPath() + kLanguageFolder;
    const std::string target = ScriptFramework::Util::LanguageDirectory();
    const std::string listName = RadavConst::SupportLanguageFileName();
    // The list file is finished before the language codes are asked for. Its failure only lowers
    // the shared flag, and the language files are still tried.
    co_await CoroutineManager::AddCoroutine(CopyRawAssetToPath(source + listName, target + listName, ok));
    const std::vector<std::string> languages = MultiLanguageUtil::GetSupportLanguage();
    if (languages.empty()) co_return;
    std::vector<std::shared_ptr<engine::Coroutine>> copies;
    for (const std::string& code : languages) {
        const std::string name = LanguageFileName(code);
        // All copies are started before the first is awaited, so they can overlap. They share one
        // flag that none of them raises again, so a single failure outlasts later successes.
        copies.push_back(CoroutineManager::AddCoroutine(CopyRawAssetToPath(source + name, target + name, ok)));
    }
    for (auto& copy : copies) co_await copy;
}

engine::Routine AppStartupState::CopyRawAssetToPath(std::string sourcePath, std::string desPath,
                                                    std::shared_ptr<bool> ok) {
    // Callers must set the flag to true beforehand, as success never writes it. A null flag is
    // allowed, and failures are then only logged.
    auto fail = [&ok] {
        if (ok) *ok = false;
    };
    std::error_code ec;
    const fs::path destination(desPath);
    // An error here is not tested on its own: if the folder is missing, opening the temporary file
    // fails and the copy is reported as failed there.
    fs::create_directories(destination.parent_path(), ec);
    if (engine::Application::platform() == engine::RuntimePlatform::Android) {
        auto request = engine::WebRequest::Get(sourcePath);
        co_await request->SendWebRequest();
        if (request->result() != engine::WebRequestResult::Success) {
            Logger::Infor("ReleaseResources  file is wrong ::" + request->error());
            fail();
            co_return;
        }
        const auto& data = request->data();
        if (!WriteThroughTemp(destination, std::string(data.begin(), data.end()))) fail();
        co_await engine::WaitForNextFrame{};
        co_return;
    }
    if (fs::exists(sourcePath, ec)) {
        auto bytes = ReadFile(sourcePath);
        if (!bytes || !WriteThroughTemp(destination, *bytes)) fail();
    } else {
        Logger::Warning(fmt::format("[CopyRawAssetToPath] 找不到当前源文件({})，复制失败", sourcePath));
        fail();
    }
    co_await engine::WaitForEndOfFrame{};
}

engine::Routine AppStartupState::WaitForSplash() {
    const double start = engine::Time::time();
    // Checked before any wait, so a splash that has already ended costs no time. Otherwise it is
    // polled every 0.1 s.
    while (!StartGame::TimeCountEnd()) {
        const double waited = engine::Time::time() - start;
        // The shorter way out applies only while no StartGame object exists, and the scene is
        // searched only once that time has passed. A splash that is present may run on until
        // kSplashEndTimeout, which ends the wait in any case.
        if (waited >= kSplashAppearTimeout && engine::FindObjectOfType<StartGame>() == nullptr) {
            Logger::Warning(fmt::format("AppStartupState: no splash appeared within {} s; start-up goes on",
                                        kSplashAppearTimeout));
            co_return;
        }
        if (waited >= kSplashEndTimeout) {
            Logger::Warning(fmt::format("AppStartupState: the splash did not end within {} s; start-up goes on",
                                        kSplashEndTimeout));
            co_return;
        }
        co_await engine::WaitForSeconds{0.1f};
    }
}
