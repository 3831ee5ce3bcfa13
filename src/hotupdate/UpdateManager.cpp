/*
 * Runs the start-up update: it fetches the version record, compares the app's version with it,
 * offers a new app package or checks the content manifests, then downloads what changed and calls
 * the stored finish action. NewUpdateHandle starts the chain, and each stage starts the next
 * through coroutines or prompt callbacks. The singleton's status fields and total size carry
 * results between stages, while content work goes through the replaceable UpdateContent interface.
 * Version files are backed up before the checks, and the backups are dropped once the new content
 * is recorded or the old content restored.
 */
#include "hotupdate/UpdateManager.h"

#include <algorithm>
#include <charconv>
#include <exception>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <string_view>
#include <system_error>
#include <unordered_map>
#include <utility>

#include <fmt/format.h>

#include "core/AppConst.h"
#include "core/AppData.h"
#include "core/CommonUtils.h"
#include "core/CoroutineManager.h"
#include "core/LocalHotfix.h"
#include "core/Localizable.h"
#include "core/Logger.h"
#include "core/PersistentDataMgr.h"
#include "core/RootServices.h"
#include "core/RadavClientTrace.h"
#include "core/RadavConst.h"
#include "core/Util.h"
#include "engine/Application.h"
#include "engine/Debug.h"
#include "engine/WebRequest.h"
#include "hotupdate/NewUpdateData.h"
#include "core/AppPackage.h"
#include "hotupdate/VersionManager.h"
#include "hotupdate/morvane/Download.h"
#include "hotupdate/morvane/Manifest.h"
#include "hotupdate/morvane/Operations.h"
#include "hotupdate/morvane/Versions.h"
#include "net/NetWorkUtils.h"
#include "net/YarrowhallHttpClient.h"
#include "sdk/NativeToolkit.h"

namespace {

// Sizes are counted in bytes by the downloads and in megabytes by the thresholds and prompts here;
// a float divisor keeps the fraction.
constexpr float kMegabyte = 1024.0f * 1024.0f;

// Replaceable parts of the flow. An empty member means the normal one is used: the installed tips
// queue, the version manager adapter or the HTTP size probe.
struct Seams {
    UpdateManager::TipSink tipSink;
    std::shared_ptr<UpdateContent> content;
    UpdateManager::SizeProbe sizeProbe;
};

// A function-local static is built on first use, so a setter called during static initialization
// of another file still finds it constructed.
Seams& S() {
    static Seams seams;
    return seams;
}

// Installed by the root object; not a test seam, so Reset leaves it.
UpdateManager::TipSink& TipsQueue() {
    static UpdateManager::TipSink queue;
    return queue;
}

// Clears the request flag however the request routine ends (also when it is stopped).
struct RequestingGuard {
    // NewUpdateHandle waits while this flag is up, so it must fall on every way out of the request
    // or the loop would wait for ever.
    RequestingGuard() { UpdateManager::isRequestingVersion = true; }
    ~RequestingGuard() { UpdateManager::isRequestingVersion = false; }
    // A copy would lower the flag in its own destructor while the request it was copied from is
    // still running.
    RequestingGuard(const RequestingGuard&) = delete;
    RequestingGuard& operator=(const RequestingGuard&) = delete;
};

// Escapes spaces and nothing else: "my build" becomes "my%20build", and a "%20" already present is
// not escaped twice.
std::string ReplaceBlanks(std::string text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        if (c == ' ') out += "%20";
        else out += c;
    }
    return out;
}

// Outside local-hot-update and debug modes content comes over HTTPS, or from the loopback
// interface where the development server runs: the MD5 sums that check downloaded scripts and
// bundles are served by the same host, so over plain HTTP anyone on the path could replace both.
bool ContentAddressesChecked() { return !LocalHotfix::isLocalHotfix && !ScriptFramework::AppConst::DebugMode(); }

void RequireTrustedContentAddress(const char* field, const std::string& address) {
    // Throws instead of returning a result, so OnGetVersionInfo handles a refused address in the
    // same catch as a parse error. Callers skip empty addresses, which name no host to check.
    if (!ContentAddressesChecked() || ScriptFramework::Util::IsTrustedContentAddress(address)) return;
    throw std::runtime_error(fmt::format("{0} '{1}' is refused: content addresses must be https://", field, address));
}

// The version answer as the failure logs quote it: its first few kB, then a note of its full
// length (the error log and the day file take one line per failed try).
constexpr std::size_t kQuotedAnswerBytes = 4096;

std::string QuotedAnswer(const std::string& answer) {
    // An answer of exactly 4096 bytes is quoted whole. One of 5000 ASCII bytes gives its first
    // 4096 followed by "... (5000 bytes in all)".
    if (answer.size() <= kQuotedAnswerBytes) return answer;
    std::size_t cut = kQuotedAnswerBytes;
    // Not inside a UTF-8 sequence: back to the byte that starts one.
    while (cut > 0 && (static_cast<unsigned char>(answer[cut]) & 0xC0) == 0x80) --cut;
    // If a three-byte character occupies bytes 4095 to 4097, the loop has moved the cut from 4096
    // to 4095, so that character is left out entirely and the quoted text stays valid UTF-8.
    return fmt::format("{0}... ({1} bytes in all)", std::string_view(answer).substr(0, cut), answer.size());
}

// Turns a successful transfer into a stored record. NewUpdateHandle learns of success just by
// finding that record in AppData, so each refusal here has to happen before SetNewUpdateData;
// leaving without storing is what makes it try again.
void OnGetVersionInfo(const std::shared_ptr<engine::WebRequest>& www, int retryCount, const std::string& url) {
    const std::string json = www->text();
    try {
        std::shared_ptr<NewUpdateData> data = NewUpdateData::Parse(json);
        if (!data) {
            // The literal null: nothing usable arrived. A record received earlier stays.
            Logger::Error(fmt::format("OnGetVersionInfo deserialize null. retryCount={0}, url='{1}', json='{2}'",
                                      retryCount, url, QuotedAnswer(json)));
            return;
        }
        // A record that points the content streams at plain HTTP is refused like a malformed one.
        if (!data->VDic.empty()) RequireTrustedContentAddress("VDic", data->VDic);
        // Both addresses are checked before anything is stored. If the second were checked after
        // storing, a refused record would already count as received.
        if (!data->SlotsPath.empty()) RequireTrustedContentAddress("SlotsPath", data->SlotsPath);
        AppData::SetNewUpdateData(data);
        // In local hot-update mode the server's addresses give way to the local ones, and the
        // slots address depends on the channel ID, or on an empty string when no channel record is
        // loaded. This must come before the two setters below, which hand the final addresses to
        // the content side.
        if (LocalHotfix::isLocalHotfix) {
            data->VDic = ReplaceBlanks(LocalHotfix::NewUpdateUrl());
            const auto channel = AppData::ChannelData();
            data->SlotsPath = LocalHotfix::SlotsUrl(channel ? channel->ChannelID : std::string());
        }
        const auto content = UpdateManager::Content();
        content->SetDownloadURL(data->VDic);
        content->SetSlotsDownloadURL(data->SlotsPath);
    } catch (const std::exception& e) {
        // A malformed record (not JSON, no readable MinVersion or Version...) is a failed
        // request: it is not stored, and the handler asks again.
        Logger::Error(fmt::format("OnFinishNewUpdateInfo retryCount={0}, url='{1}', json='{2}', error='{3}'", retryCount,
                                  url, QuotedAnswer(json), e.what()));
    }
}

// Leaves AppData untouched, so the waiting loop in NewUpdateHandle sees no record and uses up
// another try. The server's answer is logged too, because an error status can come with a body.
void OnGetVersionInfoFailed(const std::shared_ptr<engine::WebRequest>& www, int retryCount, const std::string& url) {
    Logger::Error(fmt::format("RequestVersionInfo failed. retryCount={0}, url='{1}', responseCode={2}, error='{3}', response='{4}'",
                              retryCount, url, www->responseCode(), www->error(), QuotedAnswer(www->text())));
}

// Asks for the headers alone and blocks the caller until they arrive or the time limit ends. A
// failed request throws, which DownloadApp turns into a retry prompt, while a reply without a
// usable length returns -1 and lets the download go on.
long long ProbeContentLength(const std::string& url) {
    auto head = engine::WebRequest::Head(url);
    head->SetTimeout(Corlanix::Net::YarrowhallHttpClient::getInstance()->settings().requestTimeoutSeconds);
    const auto result = head->SendBlocking();
    if (result != engine::WebRequestResult::Success) {
        throw std::runtime_error(fmt::format("size probe of '{}' failed: {}", url,
                                             head->error().empty() ? std::string(engine::ToString(result)) : head->error()));
    }
    const std::string length = head->GetResponseHeader("Content-Length");
    long long value = -1;
    const auto [end, ec] = std::from_chars(length.data(), length.data() + length.size(), value);
    // The whole header must be one non-negative number: "1048576" gives 1048576, while an empty
    // header, "12a" or "-5" gives -1. Without the end check "12a" would pass as 12.
    if (ec != std::errc() || end != length.data() + length.size() || value < 0) return -1;
    return value;
}

// The file name of a package address: the text after its last "/", without query or fragment.
std::string PackageFileName(const std::string& url) {
    // For "files/game.apk?v=2" the query is cut first and "game.apk" is left. Cutting first
    // matters because a query may itself contain a slash. A path ending in a slash gives an empty
    // name.
    std::string path = url.substr(0, url.find_first_of("?#"));
    const auto slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The update flow's content operations on the version manager (the component must exist; an
// absent one is reported by each call).
class VersionManagerContent : public UpdateContent {
public:
    void SetDownloadURL(const std::string& url) override { VersionManager::SetDownloadURL(url); }
    void SetSlotsDownloadURL(const std::string& url) override { VersionManager::SetSlotsDownloadURL(url); }
    std::string GetDownloadURL() override { return VersionManager::GetDownloadURL(); }
    void BackupHotUpdate(const std::string& fileName) override { Require().BackupHotUpdate(fileName); }
    void RollbackHotUpdate(const std::string& fileName) override { Require().RollbackHotUpdate(fileName); }
    void ClearHotUpdateBackups() override { Require().ClearHotUpdateBackups(); }
    void RollbackFailedDownloads() override { Require().RollbackFailedDownloads(); }
    engine::Routine CheckUpdateVersionWithProgress(StatusCallback callback) override {
        // The call is made and its routine held in a local before the await, as in
        // RequestVersionInfo; the local lives in this coroutine's frame until the check has ended.
        engine::Routine check = Require().CheckUpdateVersionWithProgress(std::move(callback));
        co_await std::move(check);
    }
    engine::Routine CheckUpdateSlotsVersionWithProgress(StatusCallback callback) override {
        engine::Routine check = Require().CheckUpdateSlotsVersionWithProgress(std::move(callback));
        co_await std::move(check);
    }
    engine::Routine CheckUpdateGroupConfig(StatusCallback callback) override {
        engine::Routine check = Require().CheckUpdateGroupConfig(std::move(callback));
        co_await std::move(check);
    }
    engine::Routine CheckUpdateSlotsGroupConfig(StatusCallback callback) override {
        engine::Routine check = Require().CheckUpdateSlotsGroupConfig();
        co_await std::move(check);
        // The version manager's check reports no status: a configuration that the manifests
        // list but that is still not on the device after the check failed to download.
        const std::string path = VersionManager::SlotsGroupConfigPath;
        // A configuration that the manifests do not list counts as success, since there was
        // nothing to fetch. The test has to follow the await, because it judges what the check
        // left on the device.
        const bool failed = morvane::Versions::Contains(path) && !VersionManager::IsDownloaded(path, true);
        if (callback) callback(failed ? morvane::OperationStatus::Failed : morvane::OperationStatus::Success);
    }
    void InitDownloadStatusAndCallBack() override { Require().InitDownloadStatusAndCallBack(); }
    engine::Routine GetPreloadResDownloadSize() override {
        std::shared_ptr<engine::Coroutine> sizing = Require().GetPreloadResDownloadSize();
        co_await std::move(sizing);
    }
    std::shared_ptr<morvane::GetDownloadSize> preloadResDownloadSize() override {
        return Require().preloadResDownloadSize;
    }
    std::optional<std::vector<std::string>> preloadUpdateAssets() override { return Require().preloadUpdateAssets; }
    bool SkipMainHotUpdateThisLaunch() override { return VersionManager::SkipMainHotUpdateThisLaunch; }
    int slotsGroupConfigAttemptCount() override { return Require().slotsGroupConfigAttemptCount; }

private:
    // Looks the component up on every call instead of keeping a pointer, so the adapter may be
    // created before the version manager exists and does not hold on to an old one. Static members
    // of VersionManager are used without it.
    static VersionManager& Require() {
        VersionManager* vm = VersionManager::Instance();
        if (!vm) throw std::logic_error("the version manager is not running");
        return *vm;
    }
};

}  // namespace

UpdateManager& UpdateManager::getInstance() {
    static UpdateManager instance;
    return instance;
}

// Confirmation belongs to debug and local hot-update runs and needs at least one listed bundle.
// The answer therefore changes when HotUpdateLines is filled or cleared, and callers must ask
// after BuildHotUpdateLines.
bool UpdateManager::NeedConfirmHotUpdate() {
    return (ScriptFramework::AppConst::DebugMode() || LocalHotfix::isLocalHotfix) && !HotUpdateLines.empty();
}

// ---- seams -------------------------------------------------------------------------------------

void UpdateManager::SetTipSink(TipSink sink) { S().tipSink = std::move(sink); }

void UpdateManager::SetTipsQueue(TipSink queue) { TipsQueue() = std::move(queue); }

void UpdateManager::PushTip(UpdateTip tip) {
    // A sink set through SetTipSink takes the prompt before the installed queue does. With
    // neither, the tip is logged and dropped together with its callbacks, so whatever its buttons
    // would have started does not happen.
    if (S().tipSink) {
        S().tipSink(std::move(tip));
        return;
    }
    if (TipsQueue()) {
        TipsQueue()(std::move(tip));
        return;
    }
    Logger::Error("UpdateManager: no tips queue is installed; the prompt " + tip.id + " is not shown");
}

void UpdateManager::SetContent(std::shared_ptr<UpdateContent> content) { S().content = std::move(content); }

std::shared_ptr<UpdateContent> UpdateManager::Content() {
    // A content object that was set wins; otherwise one adapter is created on first need and
    // shared. It holds no state of its own, so Reset can leave it in place.
    if (S().content) return S().content;
    static const std::shared_ptr<UpdateContent> versionManager = std::make_shared<VersionManagerContent>();
    return versionManager;
}

void UpdateManager::SetSizeProbe(SizeProbe probe) { S().sizeProbe = std::move(probe); }

void UpdateManager::Reset() {
    UpdateManager& self = getInstance();
    // The statuses start as Success, and the check callbacks overwrite them. AskNewUpdate reads
    // all four together, so a failure left over from an earlier run must not survive here.
    self.updateManifetStatus = morvane::OperationStatus::Success;
    self.updateGroupInfoStatus = morvane::OperationStatus::Success;
    self.updateSlotsManifetStatus = morvane::OperationStatus::Success;
    self.updateSlotsGroupInfoStatus = morvane::OperationStatus::Success;
    self.downloadTotalSize = 0.0f;
    self.updateFinish = nullptr;
    self.mustUpdate = false;
    HotUpdateLines.clear();
    IsHotUpdateDownloadFinished = false;
    StayAfterHotUpdate = false;
    OnHotUpdatePanelOpen.Clear();
    OnHotUpdateReadyForConfirm.Clear();
    isRequestingVersion = false;
    // Assigning an empty Seams removes the sink, content and probe in one step, so a member added
    // to the struct is reset without a change here.
    S() = Seams{};
}

void UpdateManager::CallFinish() {
    // Works on a copy because the action may start a new update, which assigns updateFinish and
    // would otherwise destroy the function while it runs. The stored action is kept, so a retry
    // can pass it on again.
    Action finish = updateFinish;
    if (finish) finish();
}

void UpdateManager::ShowVersionStep(int step) const {
    RootServices::UpdateProgress(Localizable::GetVersionCheckStr(step), -1.0f);
}

// ---- version information -----------------------------------------------------------------------

engine::Routine UpdateManager::RequestVersionInfo(bool showProgress, int retryCount) {
    Corlanix::RadavClientTrace::Record(std::string("UpdateManager.RequestVersionInfo:") +
                                       (showProgress ? "True" : "False") + "," + std::to_string(retryCount));
    if (showProgress) getInstance().ShowVersionStep(1);
    // Raised before the address is worked out, so the early exit below also lowers it. From here
    // the caller's loop waits for this request instead of starting another.
    RequestingGuard requesting;
    // The source must be installed before NewUpdateInfoUrl is read on the next line, so that the
    // local hot-update address can be taken into account.
    ScriptFramework::Util::SetLocalHotfixInfoUrlSource(&LocalHotfix::NewUpdateInfoUrl);
    const std::string url = ScriptFramework::Util::NewUpdateInfoUrl();
    // Where plain http is refused, no redirect may lead there either (in both transfer layers).
    engine::WebRequest::SetInsecureRedirectsAllowed(!ContentAddressesChecked());
    morvane::Download::SetInsecureRedirectsAllowed(!ContentAddressesChecked());
    if (ContentAddressesChecked() && !ScriptFramework::Util::IsTrustedContentAddress(url)) {
        // The record names where the content comes from: it is not asked of a plain HTTP host.
        // This counts as a failed request.
        Logger::Error(fmt::format("RequestVersionInfo failed. retryCount={0}, url='{1}', responseCode=0, error='{2}', response=''",
                                  retryCount, url, "the version-information address must be https://"));
        // Ends without a record, so the caller counts this as a used try and asks again while
        // tries remain.
        co_return;
    }
    auto www = engine::WebRequest::Get(url);
    auto client = Corlanix::Net::YarrowhallHttpClient::getInstance();
    // Callbacks and the routine are named: temporaries inside a co_await expression are not
    // handled reliably by every compiler.
    Corlanix::Net::YarrowhallHttpClient::RequestCallback onSuccess =
        [retryCount, url](const std::shared_ptr<engine::WebRequest>& r) { OnGetVersionInfo(r, retryCount, url); };
    Corlanix::Net::YarrowhallHttpClient::RequestCallback onFailure =
        [retryCount, url](const std::shared_ptr<engine::WebRequest>& r) { OnGetVersionInfoFailed(r, retryCount, url); };
    // The handlers captured the address and try number by value, so they do not depend on this
    // frame. Moving them leaves the two named callbacks empty; they must not be used after this
    // line.
    engine::Routine request = client->request(www, std::move(onSuccess), std::move(onFailure));
    co_await std::move(request);
}

engine::Routine UpdateManager::NewUpdateHandle(Action finishFunc) {
    // Stored in the singleton because later stages finish through CallFinish, long after this
    // routine has returned.
    updateFinish = std::move(finishFunc);
    int retries = 3;
    while (true) {
        // Tested first on every pass, so a record that is already loaded skips the request, and
        // one that arrives on the last try is used before the error prompt is considered.
        if (AppData::NewUpdateData()) {
            ShowVersionStep(4);
            AppVersionStateHandle(CheckGameVersion());
            co_return;
        }
        // Up to three requests are started, logged with the counts 3, 2 and 1. Once retries is 0
        // the second condition still keeps the loop waiting for the last request; without it the
        // error prompt would appear while that request was running.
        if (retries > 0 || isRequestingVersion) {
            if (!isRequestingVersion) {
                Corlanix::CoroutineManager::AddCoroutine(RequestVersionInfo(true, retries));
                --retries;
            }
            // Yields once per frame, which lets the request routine make progress; looping without
            // it would freeze the application.
            co_await engine::WaitForNextFrame{};
            continue;
        }
        UpdateTip tip;
        tip.id = "netError";
        tip.content = Localizable::NetWorkError();
        tip.confirmBtnText = Localizable::Retry();
        tip.cancelBtnText = Localizable::NetworkDetection();
        // The retry begins a new run with three fresh tries and the same finish action, since this
        // routine ends as soon as the prompt is pushed.
        tip.confirmEvent = [this] { Corlanix::CoroutineManager::AddCoroutine(NewUpdateHandle(updateFinish)); };
        tip.cancelEvent = [] { Corlanix::Net::NetWorkUtils::OpenNetworkDetection(true); };
        PushTip(std::move(tip));
        co_return;
    }
}

void UpdateManager::SkipNewUpdate() {
    // Leaves the update out: the four stored address keys are deleted first, so the finish action
    // already finds them gone.
    ShowVersionStep(5);
    PersistentDataMgr::DeleteKey(RadavConst::NewUpdateURLProtocolKey());
    PersistentDataMgr::DeleteKey(RadavConst::NewUpdateURLHostKey());
    PersistentDataMgr::DeleteKey(RadavConst::NewUpdateURLPathKey());
    PersistentDataMgr::DeleteKey(RadavConst::NewUpdateURLValidCount());
    CallFinish();
}

AppVersionState UpdateManager::CheckGameVersion() {
    ShowVersionStep(6);
    // Local hot-update goes straight to the content update, before the records are required, so
    // neither version number matters in that mode.
    if (LocalHotfix::isLocalHotfix) return AppVersionState::MustNewUpdateData;
    const auto channel = AppData::ChannelData();
    const auto data = AppData::NewUpdateData();
    if (!channel || !data) {
        throw std::logic_error("CheckGameVersion needs the channel record and the version record");
    }
    // The minimum is tested before the newest version, otherwise a forced update would be offered
    // as optional. With MinVersion 1.3.0 and Version 1.5.0, app 1.2.0 must update, 1.4.0 may
    // update, and 1.5.0 goes on to CheckDataVersion.
    if (CommonUtils::CompareVersion(channel->Version, data->MinVersion) < 0) return AppVersionState::MustUpdateAPP;
    if (CommonUtils::CompareVersion(channel->Version, data->Version) < 0) return AppVersionState::HaveNewerApp;
    return CheckDataVersion();
}

// Compares no content version: once the records exist, the manifests are always checked, and
// AskNewUpdate finds out whether anything changed. Its other effect is to throw when a record is
// missing.
AppVersionState UpdateManager::CheckDataVersion() {
    if (!LocalHotfix::isLocalHotfix && (!AppData::ChannelData() || !AppData::NewUpdateData())) {
        throw std::logic_error("CheckDataVersion needs the channel record and the version record");
    }
    return AppVersionState::MustNewUpdateData;
}

void UpdateManager::AppVersionStateHandle(AppVersionState state) {
    ShowVersionStep(7);
    switch (state) {
        case AppVersionState::MustUpdateAPP:
            // Declining a required app version quits, because the installed one is below the
            // minimum the server accepts.
            AskDownloadNewApp(true, [] { RootServices::QuitApplication(); });
            break;
        case AppVersionState::HaveNewerApp:
            // Declining an optional app version continues with the content update for the
            // installed app, so skipping the package does not skip the resources.
            AskDownloadNewApp(false, [this] {
                CheckDataVersion();
                AppVersionStateHandle(AppVersionState::MustNewUpdateData);
            });
            break;
        case AppVersionState::MustNewUpdateData:
        case AppVersionState::HaveNewerData:
            Corlanix::CoroutineManager::AddCoroutine(AskNewUpdate(true));
            break;
        case AppVersionState::NotNewUpdate:
            CallFinish();
            break;
    }
}

// Builds the prompt for a new app version; the caller decides what declining does. The platform
// and download address are read when the user confirms, not when the prompt is made.
void UpdateManager::AskDownloadNewApp(bool must, Action cancelEvent) {
    UpdateTip tip;
    tip.id = "UpdateApp";
    tip.content = Localizable::NewVersionApp();
    tip.confirmBtnText = Localizable::GoDownLoad();
    tip.cancelBtnText = must ? Localizable::ExitGame() : Localizable::Skip();
    tip.cancelEvent = std::move(cancelEvent);
    tip.confirmEvent = [this, must] {
        const auto data = AppData::NewUpdateData();
        const std::string url = data ? data->DownLoadURL : std::string();
        switch (engine::Application::platform()) {
            case engine::RuntimePlatform::IPhonePlayer:
                engine::Application::OpenURL(url);
                RootServices::QuitApplication();
                break;
            case engine::RuntimePlatform::Android:
                // On mobile data a second prompt asks before the package is fetched, since it may
                // cost the user; on other connections the download starts directly.
                if (engine::Application::internetReachability() == engine::NetworkReachability::ViaCarrierDataNetwork) {
                    UpdateTip ask;
                    ask.id = "update";
                    ask.content = Localizable::DownLoadTips();
                    ask.confirmBtnText = Localizable::UseFlow();
                    ask.confirmEvent = [this] { DownloadApk(); };
                    ask.cancelEvent = [this, must] {
                        if (must) RootServices::QuitApplication();
                        else DownloadApk();
                    };
                    PushTip(std::move(ask));
                } else {
                    DownloadApk();
                }
                break;
            case engine::RuntimePlatform::WindowsPlayer: {
                UpdateTip pc;
                pc.id = "PCUpdate";
                pc.content = Localizable::PCConnectAdministrator();
                pc.cancelEvent = [url] {
                    engine::Application::OpenURL(url);
                    RootServices::QuitApplication();
                };
                PushTip(std::move(pc));
                break;
            }
            default:
                break;
        }
    };
    PushTip(std::move(tip));
}

void UpdateManager::DownloadApk() {
    const auto data = AppData::NewUpdateData();
    const std::string url = data ? data->DownLoadURL : std::string();
    // The length test guards the subtraction: for a shorter address size() - 4 would wrap and
    // compare would throw std::out_of_range. The match is exact, so "game.apk" is downloaded here,
    // while "game.apk?v=2" is opened outside the app.
    if (url.size() >= 4 && url.compare(url.size() - 4, 4, ".apk") == 0) {
        DownloadApp(url);
        return;
    }
    engine::Application::OpenURL(url);
    RootServices::QuitApplication();
}

// Shared by the package download and its installation step: confirm runs the given retry and
// cancel quits the application.
void UpdateManager::PushLoadError(const std::string& text, Action retry) {
    UpdateTip tip;
    tip.id = "loadError";
    tip.content = text;
    tip.confirmBtnText = Localizable::Retry();
    tip.confirmEvent = std::move(retry);
    tip.cancelEvent = [] { RootServices::QuitApplication(); };
    PushTip(std::move(tip));
}

void UpdateManager::DownloadApp(const std::string& url) {
    RootServices::UpdateProgress(std::string(), -1.0f);
    try {
        // A probe that was set replaces the real HTTP one. The choice is made on every call, so a
        // retry picks up a probe changed in between.
        const SizeProbe probe = S().sizeProbe ? S().sizeProbe : SizeProbe(&ProbeContentLength);
        const long long length = probe(url);
        // An unknown length shows no progress line.
        const float size = length < 0 ? -1.0f : static_cast<float>(length) / kMegabyte;
        Corlanix::CoroutineManager::AddCoroutine(LoadManager::getInstance().ReLoadRes(
            url, std::nullopt,
            [this](const std::shared_ptr<engine::WebRequest>& request, const LoadManager::LoadArgs& args) {
                OnFinishApk(request, args);
            },
            nullptr, size, size, false));
    } catch (const std::exception& e) {
        // Reached when the size probe or the start of the download throws. The address is captured
        // by value, as the parameter is gone by the time the user presses retry.
        PushLoadError(e.what(), [this, url] { DownloadApp(url); });
    }
}

void UpdateManager::OnFinishApk(const std::shared_ptr<engine::WebRequest>& request, const LoadManager::LoadArgs&) {
    namespace fs = std::filesystem;
    std::string path;
    try {
        const std::string name = PackageFileName(request->url());
        // The name comes from the address, so it is checked before it becomes part of a path. If
        // the check throws, path is still empty and the handler below removes nothing.
        ScriptFramework::Util::CheckFileName(name, false);
        const fs::path folder = fs::path(engine::Application::persistentDataPath()) / "apk";
        path = fmt::format("{0}/apk/{1}", engine::Application::persistentDataPath(), name);
        fs::create_directories(folder);
        {
            const auto& bytes = request->data();
            std::ofstream out(path, std::ios::binary | std::ios::trunc);
            out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
            // Closing flushes the buffered bytes, so a full disk may show up just here; testing
            // the stream before the close could accept a truncated package.
            out.close();
            if (!out) throw std::runtime_error("cannot write '" + path + "'");
        }
        // Runs after the inner block has closed the file, so the check reads the complete package
        // from disk.
        AppPackage::VerifyForInstall(path);
    } catch (const std::exception& e) {
        Logger::Error(fmt::format("OnFinishApk: the downloaded package is refused: {}", e.what()));
        if (!path.empty()) {
            std::error_code ignored;
            // The error_code overload does not throw, so a failed removal cannot keep the retry
            // prompt from appearing.
            fs::remove(path, ignored);
        }
        PushLoadError(Localizable::UpgradeError(), [this] { DownloadApk(); });
        return;
    }
    RootServices::QuitApplication();
    NativeToolkit::Instance()->InstallApk(path);
}

// ---- resource update ---------------------------------------------------------------------------

engine::Routine UpdateManager::AskNewUpdate(bool must) {
    ShowVersionStep(8);
    mustUpdate = must;
    const auto content = Content();
    // Both version files are backed up before any check runs, because the checks may replace them
    // and the callbacks below restore from these copies.
    content->BackupHotUpdate(morvane::Versions::kVersionsFile);
    content->BackupHotUpdate(morvane::Versions::kSlotsVersionsFile);
    // Each routine is named before it is awaited (see RequestVersionInfo).
    engine::Routine step =
        content->CheckUpdateVersionWithProgress([this](morvane::OperationStatus s) { UpdateManifestCallback(s); });
    // The four checks run one after another, and a failed one does not stop the rest: each
    // callback records its status and the decision is taken after the last. The group
    // configurations come after the manifests that list them.
    co_await std::move(step);
    step = content->CheckUpdateSlotsVersionWithProgress(
        [this](morvane::OperationStatus s) { UpdateSlotsManifestCallback(s); });
    co_await std::move(step);
    step = content->CheckUpdateGroupConfig([this](morvane::OperationStatus s) { UpdateGroupInfoCallback(s); });
    co_await std::move(step);
    step = content->CheckUpdateSlotsGroupConfig([this](morvane::OperationStatus s) { UpdateSlotsGroupInfoCallback(s); });
    co_await std::move(step);
    constexpr auto ok = morvane::OperationStatus::Success;
    const bool mainOk = updateManifetStatus == ok && updateGroupInfoStatus == ok;
    const bool slotsOk = updateSlotsManifetStatus == ok && updateSlotsGroupInfoStatus == ok;
    if (!mainOk || !slotsOk) {
        // A check failed, so nothing will be downloaded. A stream whose own checks succeeded may
        // already have taken the server's version files, whose bundles are not on the device: it
        // goes back to the files it had, so the app runs with content that is whole. (A stream
        // whose check failed was rolled back by its callback.)
        if (mainOk) content->RollbackHotUpdate(morvane::Versions::kVersionsFile);
        if (slotsOk) content->RollbackHotUpdate(morvane::Versions::kSlotsVersionsFile);
    }
    content->InitDownloadStatusAndCallBack();
    if (mainOk && slotsOk) {
        engine::Routine check = CheckResInfo();
        co_await std::move(check);
        co_return;
    }
    // No download follows, so the backups have served their purpose. The app then starts with the
    // content it had; a failed check does not block the launch. On the success path the backups
    // stay until the download is recorded or declined.
    content->ClearHotUpdateBackups();
    CallFinish();
}

void UpdateManager::UpdateManifestCallback(morvane::OperationStatus status) {
    updateManifetStatus = status;
    if (status == morvane::OperationStatus::Failed) {
        Content()->RollbackHotUpdate(morvane::Versions::kVersionsFile);
    }
}

void UpdateManager::UpdateSlotsManifestCallback(morvane::OperationStatus status) {
    updateSlotsManifetStatus = status;
    if (status == morvane::OperationStatus::Failed) {
        Content()->RollbackHotUpdate(morvane::Versions::kSlotsVersionsFile);
    }
}

// A failed group configuration undoes the main version file even when the manifest check passed,
// because the stream is accepted as a whole or not at all.
void UpdateManager::UpdateGroupInfoCallback(morvane::OperationStatus status) {
    updateGroupInfoStatus = status;
    if (status == morvane::OperationStatus::Failed) {
        Content()->RollbackHotUpdate(morvane::Versions::kVersionsFile);
    }
}

void UpdateManager::UpdateSlotsGroupInfoCallback(morvane::OperationStatus status) {
    updateSlotsGroupInfoStatus = status;
    if (status == morvane::OperationStatus::Failed) {
        Logger::Error("UpdateSlotsGroupInfoCallback: the slots group configuration could not be updated; the slots "
                      "content stays as it was");
        Content()->RollbackHotUpdate(morvane::Versions::kSlotsVersionsFile);
    }
}

engine::Routine UpdateManager::CheckResInfo() {
    ShowVersionStep(10);
    const auto content = Content();
    engine::Routine sizing = content->GetPreloadResDownloadSize();
    // The size query must finish before it is read below. This await stands outside the try block,
    // so the handler there covers reading the result and deciding on the download, not the sizing
    // itself.
    co_await std::move(sizing);
    try {
        const auto query = content->preloadResDownloadSize();
        // A missing query counts as 0 MB, which CheckDownload treats as nothing to do.
        downloadTotalSize = query ? static_cast<float>(query->downloadSize) / kMegabyte : 0.0f;
        Logger::Warning(fmt::format("更新大小 Res+Lua:{0}", downloadTotalSize));
        CheckDownload();
    } catch (const std::exception& e) {
        // The first attempt is not a retry: three attempts are reported as 2, and max keeps zero
        // attempts from being reported as -1.
        const int attempts = std::max(0, content->slotsGroupConfigAttemptCount() - 1);
        const std::string text = e.what();
        RootServices::AbortErrorHandler(fmt::format("{0}\nRetry Count: {1}\n{2}", "9", attempts, text), text);
    }
}

void UpdateManager::CheckDownload() {
    ShowVersionStep(11);
    // Files whose bytes are all held already (a transfer that ended before its file was put in
    // place) still need their download to check them and move them in: only nothing listed is
    // nothing to do.
    const auto query = Content()->preloadResDownloadSize();
    const bool listed = query && !query->changes.empty();
    // Both conditions are needed: a size of 0 with one listed change still goes on to the
    // download, while 0 with an empty list records the new version and finishes.
    if (!(downloadTotalSize > 0.0f) && !listed) {
        UpdateRecord();
        CallFinish();
        return;
    }
    // A local network or less than 5 MB starts without asking: 3.2 MB over mobile data downloads
    // at once, while 12.5 MB prompts with "12.50". A listed change of 0 MB also passes here
    // without a prompt.
    if (engine::Application::internetReachability() == engine::NetworkReachability::ViaLocalAreaNetwork ||
        downloadTotalSize < 5.0f) {
        Corlanix::CoroutineManager::AddCoroutine(NewUpdateDownLoad());
        return;
    }
    UpdateTip tip;
    tip.id = "update";
    tip.content = Localizable::GetHotUpgradeTips(fmt::format("{:.2f}", static_cast<double>(downloadTotalSize)));
    tip.confirmBtnText = Localizable::Update();
    tip.confirmEvent = [this] { Corlanix::CoroutineManager::AddCoroutine(NewUpdateDownLoad()); };
    tip.cancelBtnText = mustUpdate ? Localizable::ExitGame() : Localizable::Skip();
    tip.cancelEvent = [this] {
        // A required update cannot be skipped, so cancelling quits.
        if (mustUpdate) {
            RootServices::QuitApplication();
            return;
        }
        const auto content = Content();
        // An optional update that is declined restores the earlier content before its backups are
        // dropped; the reverse order could leave nothing to restore from.
        content->RollbackFailedDownloads();
        content->ClearHotUpdateBackups();
        CallFinish();
    };
    PushTip(std::move(tip));
}

engine::Routine UpdateManager::NewUpdateDownLoad() {
    RootServices::UpdateProgress(Localizable::GetUpdateCheckStr(1), -1.0f);
    engine::Routine download = DownLoadRes(false);
    co_await std::move(download);
}

// Explains why each changed bundle is downloaded: either a preload asset lives in it, or it is
// needed by a bundle that holds one. Lines are appended, so the caller clears the list first.
void UpdateManager::BuildHotUpdateLines(const morvane::GetDownloadSize& query) {
    // The direct bundles in the order of the preload assets, each once.
    std::set<std::string> direct;
    std::vector<std::string> directInOrder;
    const auto assets = Content()->preloadUpdateAssets();
    if (assets) {
        for (const auto& path : *assets) {
            const auto bundle = morvane::Versions::GetBundle(morvane::Versions::ResolvePath(path));
            // The set answers whether a bundle was seen and the vector keeps the order; a bundle
            // holding several preload assets is entered at the first one.
            if (bundle && direct.insert(bundle->name).second) directInOrder.push_back(bundle->name);
        }
    }
    // dependency name -> the direct bundles that need it, in the order found, each once
    std::unordered_map<std::string, std::vector<std::string>> from;
    for (const auto& name : directInOrder) {
        // A bundle is looked up by name in every loaded manifest, as its dependencies are known to
        // the manifest that contains it. The same dependency may turn up through several, hence
        // the duplicate test.
        for (const auto& manifest : morvane::Versions::Manifests) {
            if (!manifest) continue;
            const auto bundle = manifest->GetBundle(name);
            if (!bundle) continue;
            for (const auto& dep : manifest->GetDependencies(*bundle)) {
                if (!dep) continue;
                auto& list = from[dep->name];
                if (std::find(list.begin(), list.end(), name) == list.end()) list.push_back(name);
            }
        }
    }
    for (const auto& change : query.changes) {
        const double kb = static_cast<double>(change.size) / 1024.0;
        std::string line;
        // Direct is tested first, so a bundle that is both preloaded and a dependency is listed as
        // direct. A change of 1536 bytes is shown as 1.50kb.
        if (direct.count(change.bundle) != 0) {
            line = fmt::format("[direct] {0} {1:.2f}kb", change.bundle, kb);
        } else {
            const auto found = from.find(change.bundle);
            // A changed bundle that no direct bundle leads to is still listed, with its source
            // given as unknown. Without preload assets every change ends up in this form.
            const std::string sources =
                found == from.end() || found->second.empty() ? std::string("未知") : fmt::format("{}", fmt::join(found->second, ", "));
            line = fmt::format("[dependency] {0} {1:.2f}kb, [from] [00ff00]{2}[-]", change.bundle, kb, sources);
        }
        HotUpdateLines.push_back(line);
        engine::Debug::Log(line);
    }
}

engine::Routine UpdateManager::DownLoadRes(bool isRetry) {
    // The lines and flags of an earlier run are cleared before the list is rebuilt; otherwise a
    // retry would show old bundles and could keep an old request to stay.
    HotUpdateLines.clear();
    IsHotUpdateDownloadFinished = false;
    StayAfterHotUpdate = false;
    const auto content = Content();
    const auto query = content->preloadResDownloadSize();
    if (query) BuildHotUpdateLines(*query);
    if (NeedConfirmHotUpdate()) OnHotUpdatePanelOpen();

    // Shared with the loader, which reports through it whether the app is quitting; the routine
    // itself returns no value.
    auto outcome = std::make_shared<LoadManager::Outcome>();
    // A total of 0.5 MB or less is passed on as -1: 0.3 becomes -1, while 12.5 stays 12.5.
    const float total = downloadTotalSize <= 0.5f ? -1.0f : downloadTotalSize;
    // Holds the content object by shared pointer, so a rollback works on the object this download
    // began with even if SetContent replaces it meanwhile.
    LoadManager::Action rollback = [content] { content->RollbackFailedDownloads(); };
    engine::Routine download = LoadManager::getInstance().MorvaneReLoadRes(
        content->GetDownloadURL(), query, std::nullopt, nullptr, std::move(rollback), total, isRetry, nullptr, outcome);
    co_await std::move(download);
    if (outcome->quit) co_return;  // the app is ending; nothing is recorded

    content->InitDownloadStatusAndCallBack();
    // Recording comes after the download has returned without quitting, because it drops the
    // backups and stores the new revision; earlier, an interrupted download could no longer be
    // undone.
    UpdateRecord();
    IsHotUpdateDownloadFinished = true;
    if (NeedConfirmHotUpdate()) OnHotUpdateReadyForConfirm();
    // A listener may set StayAfterHotUpdate to hold the app on the update panel. The finish action
    // is then left to ContinueAfterHotUpdateConfirm, so startup waits until that is called.
    if (NeedConfirmHotUpdate() && StayAfterHotUpdate) co_return;
    CallFinish();
}

void UpdateManager::ContinueAfterHotUpdateConfirm() {
    // Empties the list before finishing, so NeedConfirmHotUpdate is false again by the time the
    // finish action runs.
    HotUpdateLines.clear();
    IsHotUpdateDownloadFinished = false;
    StayAfterHotUpdate = false;
    CallFinish();
}

void UpdateManager::UpdateRecord() {
    const auto content = Content();
    // Commits the update: without backups the earlier version files can no longer be restored, so
    // callers come here when the content is complete or nothing needed downloading.
    content->ClearHotUpdateBackups();
    // When the main update is skipped for this launch, the stored revision stays as it was, since
    // the main content has not moved to the server's revision.
    if (content->SkipMainHotUpdateThisLaunch()) return;
    const auto data = AppData::NewUpdateData();
    if (!data) return;
    const std::string key = RadavConst::SvnVersionKey();
    PersistentDataMgr::SetInt(key, data->SvnVersion);
    // The channel record takes the value read back from storage, keeping its own revision as the
    // fallback, so the running session and the next launch agree on the number.
    if (auto channel = AppData::ChannelData()) channel->Svn = PersistentDataMgr::GetInt(key, channel->Svn);
}
