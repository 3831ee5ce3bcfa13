/*
 * Drives the update flow end to end inside one process: real HTTP requests go to LocalServer,
 * whose handler threads answer from a script, while FakeContent plays the content checks and notes
 * the calls made on it. UpdateTest wires both into the process-wide services, clears those before
 * and after a test, and moves time on by stepping frames. A test sets the answer first, starts a
 * request or the handler as a coroutine, runs frames until a condition holds, and then compares
 * what was recorded. Server state and the log are shared between threads, so a mutex guards each.
 */
#pragma once
// Test scaffolding for the update flow: an engine on a manual clock in a temporary folder, a
// local HTTP server on 127.0.0.1 with a scripted version endpoint and files, a scripted content
// source in place of the version manager, and recorders for the prompts, the loading-view
// progress and the engine log.

#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "core/AppConst.h"
#include "core/AppData.h"
#include "core/ChannelData.h"
#include "core/CoroutineManager.h"
#include "core/LocalHotfix.h"
#include "core/Logger.h"
#include "core/MultiLanguageUtil.h"
#include "core/PersistentDataMgr.h"
#include "core/RadavClientTrace.h"
#include "core/RadavConst.h"
#include "core/RootServices.h"
#include "core/Util.h"
#include "engine/Application.h"
#include "engine/Debug.h"
#include "engine/Engine.h"
#include "engine/Time.h"
#include "hotupdate/LoadManager.h"
#include "hotupdate/NewUpdateData.h"
#include "hotupdate/UpdateManager.h"
#include "core/AppPackage.h"
#include "hotupdate/morvane/Download.h"
#include "hotupdate/morvane/Downloader.h"
#include "hotupdate/morvane/Operation.h"
#include "hotupdate/morvane/Operations.h"
#include "hotupdate/morvane/Updater.h"
#include "hotupdate/morvane/Versions.h"
#include "net/YarrowhallHttpClient.h"

namespace updatetest {

using Lines = std::vector<std::string>;

// The blank is the one character escaped and the others pass unchanged, so this is no general URL
// encoder: "My Game" becomes "My%20Game".
inline std::string ReplaceAllBlanks(const std::string& text) {
    std::string out;
    for (char c : text) out += c == ' ' ? std::string("%20") : std::string(1, c);
    return out;
}

// A loopback HTTP server: the version endpoint answers as scripted; files are served with their
// length (HEAD too).
class LocalServer {
public:
    struct Answer {
        int status = 200;
        std::string body = "{}";
        int hangMs = 0;  // wait this long before answering (a hang past the client's time-out)
    };

    // Registers the routes, binds, and starts listening on a thread of its own. It returns once
    // the server runs, so a request sent straight after construction finds it listening.
    LocalServer() {
        // The version endpoint, and the development server's version file.
        auto version = [this](const httplib::Request& req, httplib::Response& res) {
            // The script is copied under the lock and used after its release, so a hanging answer
            // blocks neither SetAnswer nor Queries. Noting the query and copying the answer in one
            // locked step also means that a test which sees the query knows its answer is already
            // fixed.
            Answer answer;
            {
                std::lock_guard lock(mutex_);
                queries_.push_back(req.target);
                answer = answer_;
            }
            if (answer.hangMs > 0) {
                // Waiting on the condition instead of sleeping lets the destructor cut the hang
                // short; wait_for gives the mutex up while it waits.
                std::unique_lock lock(mutex_);
                wake_.wait_for(lock, std::chrono::milliseconds(answer.hangMs), [this] { return stopping_; });
            }
            res.status = answer.status;
            res.set_content(answer.body, "application/json");
        };
        server_.Get("/version/upgrade/client_update_config", version);
        server_.Get("/hot/NewUpdate.txt", version);
        server_.Get(R"(/files/(.+))", [this](const httplib::Request& req, httplib::Response& res) {
            std::string body;
            {
                std::lock_guard lock(mutex_);
                auto found = files_.find(req.matches[1].str());
                if (found == files_.end()) {
                    res.status = 404;
                    return;
                }
                body = found->second;
            }
            res.set_content(body, "application/octet-stream");
        });
        // Binding comes before the thread starts, so port_ is set before another thread or a test
        // can read it. The system picks a free port.
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }

    // Hanging handlers are released first; otherwise stopping and joining would have to wait out
    // their remaining hangMs.
    ~LocalServer() {
        {
            std::lock_guard lock(mutex_);
            // Set under the mutex so that a handler between its check of the flag and its sleep
            // can't miss the wake-up.
            stopping_ = true;
        }
        wake_.notify_all();
        server_.stop();
        if (thread_.joinable()) thread_.join();
    }

    int port() const { return port_; }
    std::string Host() const { return "127.0.0.1:" + std::to_string(port_); }
    std::string FileUrl(const std::string& name) const { return "http://" + Host() + "/files/" + name; }

    void SetAnswer(Answer answer) {
        std::lock_guard lock(mutex_);
        answer_ = std::move(answer);
    }
    void SetFile(const std::string& name, std::string bytes) {
        std::lock_guard lock(mutex_);
        files_[name] = std::move(bytes);
    }
    Lines Queries() const {
        std::lock_guard lock(mutex_);
        return queries_;
    }

private:
    httplib::Server server_;
    std::thread thread_;
    int port_ = 0;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;
    Answer answer_;
    Lines queries_;
    std::map<std::string, std::string> files_;
};

// The version manager's part of the update, scripted: statuses of the four checks, the preload
// size query and what was called, in order.
class FakeContent : public UpdateContent {
public:
    morvane::OperationStatus mainStatus = morvane::OperationStatus::Success;
    morvane::OperationStatus slotsStatus = morvane::OperationStatus::Success;
    morvane::OperationStatus groupStatus = morvane::OperationStatus::Success;
    morvane::OperationStatus slotsGroupStatus = morvane::OperationStatus::Success;
    std::shared_ptr<morvane::GetDownloadSize> query;
    std::optional<std::vector<std::string>> assets;
    bool skipMain = false;
    bool rollbackSetsSkipMain = false;  // a roll-back of "versions.json" sets the skip flag
    int attempts = 0;
    std::string downloadUrl;
    std::string slotsUrl;
    // Entries are "Name" or "Name:argument". The plain getters leave no entry, so how often the
    // flow asks them does not disturb an exact comparison.
    Lines calls;

    void SetDownloadURL(const std::string& url) override {
        downloadUrl = url;
        calls.push_back("SetDownloadURL:" + url);
    }
    void SetSlotsDownloadURL(const std::string& url) override {
        slotsUrl = url;
        calls.push_back("SetSlotsDownloadURL:" + url);
    }
    std::string GetDownloadURL() override { return downloadUrl; }
    void BackupHotUpdate(const std::string& f) override { calls.push_back("Backup:" + f); }
    void RollbackHotUpdate(const std::string& f) override {
        calls.push_back("Rollback:" + f);
        if (rollbackSetsSkipMain && f == "versions.json") skipMain = true;
    }
    void ClearHotUpdateBackups() override { calls.push_back("ClearBackups"); }
    // With rollbackSetsSkipMain this sets the flag whatever file is concerned, unlike
    // RollbackHotUpdate, where just "versions.json" does.
    void RollbackFailedDownloads() override {
        calls.push_back("RollbackFailedDownloads");
        if (rollbackSetsSkipMain) skipMain = true;
    }
    // Like the three checks after it, this notes the call, waits a frame and then reports. The
    // callback therefore comes in a later frame than the call, and a test can still change the
    // status until then.
    engine::Routine CheckUpdateVersionWithProgress(StatusCallback cb) override {
        calls.push_back("CheckMain");
        co_await engine::WaitForNextFrame{};
        cb(mainStatus);
    }
    engine::Routine CheckUpdateSlotsVersionWithProgress(StatusCallback cb) override {
        calls.push_back("CheckSlots");
        co_await engine::WaitForNextFrame{};
        cb(slotsStatus);
    }
    engine::Routine CheckUpdateGroupConfig(StatusCallback cb) override {
        calls.push_back("CheckGroup");
        co_await engine::WaitForNextFrame{};
        cb(groupStatus);
    }
    engine::Routine CheckUpdateSlotsGroupConfig(StatusCallback cb) override {
        calls.push_back("CheckSlotsGroup");
        co_await engine::WaitForNextFrame{};
        cb(slotsGroupStatus);
    }
    void InitDownloadStatusAndCallBack() override { calls.push_back("InitDownloadStatus"); }
    engine::Routine GetPreloadResDownloadSize() override {
        calls.push_back("GetPreloadResDownloadSize");
        co_await engine::WaitForNextFrame{};
    }
    std::shared_ptr<morvane::GetDownloadSize> preloadResDownloadSize() override { return query; }
    std::optional<std::vector<std::string>> preloadUpdateAssets() override { return assets; }
    bool SkipMainHotUpdateThisLaunch() override { return skipMain; }
    int slotsGroupConfigAttemptCount() override { return attempts; }
};

// One progress report of the loading view.
struct Progress {
    std::string info;
    float progress = 0.0f;
    bool isDownload = false;
    std::string size;
    std::string speed;
};

class UpdateTest : public ::testing::Test {
protected:
    // 1/32 s (31.25 ms) is exact in binary floating point, so 32 frames make exactly one second.
    static constexpr float kDt = 1.0f / 32.0f;

    void SetUp() override {
        root_ = std::filesystem::temp_directory_path() /
                ("radav_update_" + std::to_string(::getpid()) + "_" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(root_);
        std::filesystem::create_directories(root_ / "resources" / "Data");
        clock_ = std::make_shared<engine::ManualClock>();
        engine::EngineConfig config;
        config.clock = clock_;
        config.platform = engine::RuntimePlatform::Android;
        config.persistentRoot = (root_ / "persistent").string();
        config.temporaryRoot = (root_ / "temporary").string();
        config.streamingRoot = (root_ / "streaming").string();
        config.resourcesRoot = (root_ / "resources").string();
        config.dataRoot = (root_ / "My Game" / "Assets").string();  // a project folder with a blank
        std::filesystem::create_directories(config.dataRoot);
        // This comes before the channel, content and sinks are installed, since it would clear
        // them again.
        ResetProcess();
        engine::Engine::Start(config);
        engine::Debug::SetConsoleOutput(false);
        // Lines are kept as "type: message" and the third argument is dropped. The lock allows for
        // messages from a thread other than the test's.
        engine::Debug::AddMessageHandler([this](engine::LogType type, const std::string& message, const std::string&) {
            std::lock_guard lock(logMutex_);
            log_.push_back(std::string(engine::ToString(type)) + ": " + message);
        });
        engine::Application::SetInternetReachability(engine::NetworkReachability::ViaLocalAreaNetwork);
        engine::Application::SetIdentifier("com.radav.app");

        // Client texts: each key's text is the key itself, so prompts can be read back.
        const std::filesystem::path language = ScriptFramework::Util::LanguageDirectory();
        std::filesystem::create_directories(language);
        std::ofstream texts(language / "CSLocalizable_EN.txt");
        for (const char* key : {"CheckingVersion", "Updating", "Loading", "DownLoadTips", "UseFlow",
                                "PCConnectAdministrator", "GoDownLoad", "ExitGame", "Update", "Retry", "NewVersionApp",
                                "Skip", "NetWorkError", "UpgradeError"}) {
            texts << key << " = \"" << key << "\"\n";
        }
        texts << "UpgradeTips = \"Download {0}MB?\"\n";
        texts.close();
        PersistentDataMgr::SetString("SelectLanguage", "en");

        // These numbers pair with Record: its default SvnVersion 9 is above Svn 7 here, while a
        // record with versions "1.0" and "1.2" does not exceed 1.2 and lets the handler go on to
        // the content check.
        channel_ = std::make_shared<Halcyra::ChannelData>();
        channel_->ChannelID = "2011";
        channel_->Version = "1.2";
        channel_->Svn = 7;
        AppData::SetChannelData(channel_);

        RadavConst::SetNewUpdateURLProtocol("http");
        RadavConst::SetNewUpdateURLHost(server_.Host());
        RadavConst::SetNewUpdateURLPath("version/upgrade/client_update_config");

        content_ = std::make_shared<FakeContent>();
        UpdateManager::SetContent(content_);
        UpdateManager::SetTipSink([this](UpdateTip tip) { tips_.push_back(std::move(tip)); });
        RootServices::updateProgress.Add([this](const std::string& info, float progress, bool isDownload,
                                               const std::string& size, const std::string& speed) {
            progress_.push_back(Progress{info, progress, isDownload, size, speed});
        });
        // One second keeps the time-out case short: an answer held back for 2500 ms is past it,
        // one held back for 300 ms is not.
        Corlanix::Net::YarrowhallHttpClient::getInstance()->settings().requestTimeoutSeconds = 1;
        morvane::Updater::Ensure();
        morvane::Downloader::Ensure();
        Corlanix::RadavClientTrace::SetEnabled(true);  // these tests read the start-up record
    }

    // Transfers and operations are cleared while the engine still runs, then it is shut down, then
    // the statics are cleared. The server is a member of the fixture and so outlives this
    // function.
    void TearDown() override {
        Corlanix::Net::YarrowhallHttpClient::getInstance()->settings() = Corlanix::Net::HttpClientSettings{};
        morvane::Download::ClearAll();
        morvane::Operation::ClearAll();
        if (engine::Engine::IsStarted()) engine::Engine::Shutdown();
        ResetProcess();
        Corlanix::RadavClientTrace::SetEnabled(false);
        std::error_code ignored;
        std::filesystem::remove_all(root_, ignored);
    }

    // Runs before the engine starts and again after it has shut down, so what is called here has
    // to work without a running engine. A new static that the update flow keeps belongs in this
    // list, or its value leaks into the next test.
    static void ResetProcess() {
        UpdateManager::Reset();
        LoadManager::OnRelease();
        AppPackage::SetRunningAppCertificateSource(nullptr);
        ScriptFramework::AppConst::Reset();
        RadavConst::Reset();
        AppData::Reset();
        MultiLanguageUtil::Reset();
        RootServices::Reset();
        Corlanix::RadavClientTrace::Clear();
        LocalHotfix::isLocalHotfix = false;
        LocalHotfix::ResetProjectName();
        ScriptFramework::Util::SetLocalHotfixInfoUrlSource(nullptr);
    }

    // One frame; the manual clock moves with it, and the transfer threads get a moment.
    void Frame() {
        clock_->Advance(kDt);
        engine::Engine::Get().Step(kDt);
        // This millisecond is real time against 31.25 ms on the manual clock, so the two run at
        // different speeds. Server hangs follow real time.
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // Frames until done() (at most about seconds of real time); true when done.
    bool RunUntil(const std::function<bool()>& done, double seconds = 5.0) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        // The condition is tested before the first frame and ahead of the deadline, so one that
        // already holds costs no frame and one met in the last frame still counts.
        while (!done()) {
            if (std::chrono::steady_clock::now() > until) return false;
            Frame();
        }
        return true;
    }
    void Frames(int n) {
        for (int i = 0; i < n; ++i) Frame();
    }

    // The record an answer of json would give (content streams over HTTPS unless given).
    static std::string Record(const std::string& minVersion, const std::string& version, int svn = 9,
                              const std::string& downloadUrl = "https://store.example.test/app",
                              const std::string& vdic = "https://cdn.test/main/",
                              const std::string& slotsPath = "https://cdn.test/slots/") {
        // The values are pasted in without escaping, so a quote or backslash in an argument would
        // break the JSON. Nothing is validated, which lets tests send a version such as "1.x".
        return "{\"MinVersion\": \"" + minVersion + "\", \"Version\": \"" + version + "\", \"SvnVersion\": " +
               std::to_string(svn) + ", \"DownLoadURL\": \"" + downloadUrl + "\", \"VDic\": \"" + vdic +
               "\", \"SlotsPath\": \"" + slotsPath + "\"}";
    }

    Lines TipIds() const {
        Lines ids;
        for (const auto& t : tips_) ids.push_back(t.id);
        return ids;
    }
    // Searches from the newest back and gives null if the id was not raised. The pointer goes into
    // tips_, so a further prompt can leave it dangling.
    const UpdateTip* LastTip(const std::string& id) const {
        for (auto it = tips_.rbegin(); it != tips_.rend(); ++it) {
            if (it->id == id) return &*it;
        }
        return nullptr;
    }
    Lines ProgressTexts() const {
        Lines texts;
        for (const auto& p : progress_) texts.push_back(p.info);
        return texts;
    }
    // Counts lines, not occurrences: a line with the text twice adds 1. It takes logMutex_, so a
    // caller must not already hold it.
    int LogCount(const std::string& part) const {
        std::lock_guard lock(logMutex_);
        int n = 0;
        for (const auto& l : log_) n += l.find(part) != std::string::npos ? 1 : 0;
        return n;
    }
    bool Logged(const std::string& part) const { return LogCount(part) > 0; }
    Lines TraceCalls(const std::string& prefix) const {
        Lines out;
        for (const auto& c : Corlanix::RadavClientTrace::Calls()) {
            if (c.rfind(prefix, 0) == 0) out.push_back(c);
        }
        return out;
    }

    // Runs the handler to its end: finished_ counts the finish calls.
    void StartHandler() {
        // This returns when the handler first waits; frames run by the caller carry it on, and it
        // may stop at a prompt without a finish call.
        Corlanix::CoroutineManager::AddCoroutine(UpdateManager::getInstance().NewUpdateHandle([this] { ++finished_; }));
    }

    LocalServer server_;
    std::filesystem::path root_;
    std::shared_ptr<engine::ManualClock> clock_;
    std::shared_ptr<Halcyra::ChannelData> channel_;
    std::shared_ptr<FakeContent> content_;
    std::vector<UpdateTip> tips_;
    std::vector<Progress> progress_;
    // A counter instead of a flag, so a second finish call would show.
    int finished_ = 0;
    mutable std::mutex logMutex_;
    Lines log_;
};

}  // namespace updatetest
