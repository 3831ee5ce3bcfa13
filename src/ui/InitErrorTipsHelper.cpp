/*
 * Carries a failed start from the first record to the quit. Show and ShowFromException both end in
 * Report, which clears the previous outcome, logs the error, starts the log upload and then queues
 * the dialog. One HelperState is shared by all dialogs and holds the upload flag and its
 * generation, while each Dialog has its own report and close flag. The close button starts the
 * WaitAutoReportAndQuit routine, which polls the shared flag and the reporter's flag until both
 * are set or the time is up.
 */
#include "ui/InitErrorTipsHelper.h"

#include <chrono>
#include <ctime>
#include <cxxabi.h>
#include <filesystem>
#include <fmt/format.h>
#include <optional>
#include <stdexcept>
#include <system_error>
#include <typeinfo>

#include "core/CoroutineManager.h"
#include "core/DateUtils.h"
#include "core/GameLogUtil.h"
#include "core/Localizable.h"
#include "core/Logger.h"
#include "core/PersistentDataMgr.h"
#include "core/RadavClientTrace.h"
#include "sdk/SDKUtils.h"
#include "core/RadavConst.h"
#include "core/Util.h"
#include "engine/Application.h"
#include "engine/Debug.h"
#include "engine/Resources.h"
#include "engine/SystemInfo.h"
#include "engine/Time.h"
#include "net/YarrowhallHttpClient.h"
#include "core/LogUpload.h"
#include "telemetry/ZtFileUpload.h"
#include "telemetry/ZtReporter.h"
#include "ui/TipsManager.h"

namespace {

// The argument order in BuildErrorReportContent must match these numbers: {5} is the date, {6} the
// time of day and {7} the error code.
constexpr const char* kReportFormat =
    "PlayerId: {0} \n DeviceId: {1}\nAppId: {2}  Ver: {3} Model: {4}\nRun:{5}\n{6} Failed initialization!\nCode: {7}";
constexpr const char* kDefaultSupportUrl = "https://wa.me/0000000000";
constexpr const char* kSettingsMember = "ErrorReportWhatsAppUrl";

struct HelperState {
    // Starts as true: before the first failure there is no upload to wait for.
    bool localLogUploadFinished = true;
    // Counts the uploads started: only the callback of the latest one ends the wait.
    unsigned uploadGeneration = 0;
    int quitWaitsStarted = 0;
    // Unset means that the settings decide; once set, even to an empty text, it wins over them.
    std::optional<std::string> supportUrl;
};

HelperState& State() {
    static HelperState state;
    return state;
}

// One dialog: its report, close state and the record of its tip (the record changes when the
// tip is queued again after Contact).
struct Dialog {
    std::string tipsId;
    std::string report;
    InitErrorTipsHelper::ErrorReportCloseState closeState;
    std::weak_ptr<TipsData> tips;
};

void PushDialog(const std::shared_ptr<Dialog>& dialog);

// The device id of the platform SDK bridge (the empty text on Android and iOS).
std::string PlatformDeviceUUID() { return SDKUtils::GetDeviceUUID(); }

std::string LocalDate(std::chrono::system_clock::time_point when) {  // "MM/dd/yyyy"
    const std::tm tm = DateUtils::LocalTime(when);
    // std::tm counts months from 0 and years from 1900, hence the two additions.
    return fmt::format("{:02}/{:02}/{:04}", tm.tm_mon + 1, tm.tm_mday, tm.tm_year + 1900);
}

std::string LocalClock(std::chrono::system_clock::time_point when) {  // "HH:mm:ss"
    const std::tm tm = DateUtils::LocalTime(when);
    return fmt::format("{:02}:{:02}:{:02}", tm.tm_hour, tm.tm_min, tm.tm_sec);
}

std::string Demangle(const char* name) {
    int status = 0;
    // The returned buffer is allocated with malloc and belongs to the caller, so it is freed below
    // once copied. On failure it is null, the raw name is used instead, and freeing null does
    // nothing.
    char* demangled = abi::__cxa_demangle(name, nullptr, nullptr, &status);
    std::string full = status == 0 && demangled != nullptr ? demangled : name;
    std::free(demangled);
    return full;
}

std::string ShortName(const std::string& full) {
    // "net::HttpError" becomes "HttpError"; a name without a scope is returned whole.
    const auto colon = full.rfind("::");
    return colon == std::string::npos ? full : full.substr(colon + 2);
}

bool ErrorReportSucceeded() { return Zt::ZtReporter::IsLastErrorReportSuccess(); }

// The cancel action (the close button): starts the quit once per dialog.
void Close(const std::shared_ptr<Dialog>& dialog) {
    if (dialog->closeState.isClosing) return;
    // Set before the routine starts, so that during the wait a second click starts no second quit
    // and a click on Contact does not queue the dialog again.
    dialog->closeState.isClosing = true;
    ++State().quitWaitsStarted;
    // The routine gets a strong reference, which keeps the record alive until it is finished. If
    // the record is already gone, lock() gives null and the routine skips that step.
    Corlanix::CoroutineManager::AddCoroutine(InitErrorTipsHelper::WaitAutoReportAndQuit(dialog->tips.lock()));
}

void PushDialog(const std::shared_ptr<Dialog>& dialog) {
    // Contact opens the link; the queue then finishes that tip, so the same dialog is queued
    // again: the close button (the only way to quit) stays on screen.
    auto contact = [dialog] {
        InitErrorTipsHelper::OpenWhatsAppWithErrorReport(dialog->report);
        if (!dialog->closeState.isClosing) PushDialog(dialog);
    };
    // The record is looked up at the click and not captured here, so after a Contact the close
    // button finishes the record queued last.
    auto close = [dialog] { Close(dialog); };
    // The queue keeps the record and its actions, the actions keep the dialog; the dialog only
    // points at the record.
    dialog->tips = TipsManager::Instance()->Push(dialog->tipsId, dialog->report, contact, close, Localizable::Contact(),
                                                 std::string(), Localizable::InitFaildReportTips(), true, false);
}

// Show's steps after its record.
void Report(const std::string& tipsId, const std::string& errorCode, const std::string& logMessage) {
    auto& state = State();
    // Cleared before the new error is logged, so that the success of an earlier report cannot end
    // the wait for this one.
    Zt::ZtReporter::ResetLastErrorReportState();
    state.localLogUploadFinished = false;
    Logger::Error(InitErrorTipsHelper::FormatErrorLog(tipsId, logMessage.empty() ? errorCode : logMessage));
    // Started before the dialog is queued, so by the time the close button can be clicked the flag
    // already speaks for this failure's upload.
    InitErrorTipsHelper::TryUploadLocalLogFile();
    InitErrorTipsHelper::ShowPopup(tipsId, errorCode);
}

}  // namespace

// ---- settings and state -----------------------------------------------------------------------

std::string InitErrorTipsHelper::ErrorReportWhatsAppUrl() {
    auto& state = State();
    if (state.supportUrl) return *state.supportUrl;
    try {
        if (auto settings = engine::Resources::Load<engine::DataObject>(RadavConst::kSettingsPath)) {
            const auto& fields = settings->fields();
            auto it = fields.find(kSettingsMember);
            // get_ptr gives null when the member is not a string, so a wrongly typed setting falls
            // through to the default link instead of throwing.
            const std::string* value = it == fields.end() ? nullptr : it->get_ptr<const std::string*>();
            if (value != nullptr && !value->empty()) return *value;
        }
    } catch (const std::exception& e) {
        engine::Debug::LogWarning(std::string("InitErrorTipsHelper: settings unreadable, default support link: ") +
                                  e.what());
    }
    return kDefaultSupportUrl;
}

void InitErrorTipsHelper::SetErrorReportWhatsAppUrl(std::string url) { State().supportUrl = std::move(url); }

bool InitErrorTipsHelper::localLogUploadFinished() { return State().localLogUploadFinished; }
int InitErrorTipsHelper::quitWaitsStarted() { return State().quitWaitsStarted; }

void InitErrorTipsHelper::Reset() { State() = HelperState{}; }

// ---- the report -------------------------------------------------------------------------------

void InitErrorTipsHelper::ShowFromException(const std::string& tipsId, std::exception_ptr error) {
    std::string code = "Unknown error";
    std::string logText;
    if (error) {
        try {
            // Rethrowing is the way to reach the object behind an exception_ptr; the handlers
            // below then sort it by type.
            std::rethrow_exception(error);
        } catch (const std::exception& e) {
            // typeid on the reference gives the thrown type and not std::exception. A
            // std::runtime_error with "no file" gives the code "no file" and the log text
            // "std::runtime_error: no file"; with an empty message the code is "runtime_error".
            const std::string typeName = Demangle(typeid(e).name());
            code = e.what();
            if (code.empty()) code = ShortName(typeName);
            logText = typeName + ": " + e.what();
        } catch (...) {
            // A thrown value that is not a std::exception has no message, but the runtime still
            // knows its type: a thrown int is reported as "int".
            const std::type_info* type = abi::__cxa_current_exception_type();
            const std::string typeName = type != nullptr ? Demangle(type->name()) : std::string("unknown exception");
            code = ShortName(typeName);
            logText = typeName;
        }
    }
    Corlanix::RadavClientTrace::Record("InitErrorTipsHelper.ShowFromException:" + tipsId + "," + code);
    Report(tipsId, code, logText);
}

void InitErrorTipsHelper::Show(const std::string& tipsId, const std::string& errorCode, const std::string& logMessage) {
    Corlanix::RadavClientTrace::Record("InitErrorTipsHelper.Show:" + tipsId + "," + errorCode + "," + logMessage);
    Report(tipsId, errorCode, logMessage);
}

std::string InitErrorTipsHelper::FormatErrorLog(const std::string& tipsId, const std::string& message) {
    return fmt::format("{0}[{1}] {2}", ErrorLogPrefix, tipsId, message);
}

void InitErrorTipsHelper::TryUploadLocalLogFile() {
    auto& state = State();
    try {
        // Closed first, so that what has been logged so far is in the file when its size is read
        // and the upload starts.
        GameLogUtil::CloseLogFile();
        std::string folder = GameLogUtil::RootPath();
        if (folder.empty()) folder = ScriptFramework::Util::TempCachePath() + "LogicLog/";
        // One reading of the clock serves both the file name and the upload's time stamp, so they
        // cannot disagree around midnight.
        const auto now = engine::Time::Now();
        const std::string day = GameLogUtil::DayFileName(now);
        const std::filesystem::path file = folder + day;
        std::error_code ec;
        if (std::filesystem::is_regular_file(file, ec)) {
            std::string account = PersistentDataMgr::GetString(PersistentDataMgr::accountKey(), "");
            // The stored account may be empty when the start fails early, so the device id and
            // then a fixed word stand in for it in the upload path.
            if (account.empty()) account = GetDeviceId();
            if (account.empty()) account = "unknown";
            const auto size = std::filesystem::file_size(file, ec);
            // ec has to be tested as well: on an error file_size returns the largest possible
            // value, which would pass size > 0.
            if (!ec && size > 0) {
                const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
                // The account comes from stored data: it names one folder of the upload path and
                // never adds or climbs folders.
                const std::string target = LogUpload::TargetPath(engine::Application::productName(), account,
                                                                 "InitErrorReport", day, seconds);
                // Example: a first failure starts upload 1 and a second one upload 2. When upload
                // 1 ends, its callback compares 1 with 2 and returns, so the flag stays false
                // until upload 2 ends.
                const unsigned generation = ++state.uploadGeneration;
                Zt::ZtFileUpload::UploadFile(target, file.string(), [generation](bool success, const std::string& msg) {
                    if (generation != State().uploadGeneration) return;  // an earlier failure's upload
                    OnInitErrorLogUploadComplete(success, msg);
                });
                // From here on the callback sets the flag. A missing file, an empty one or an
                // exception falls through to the end, where it is set at once.
                return;
            }
        }
    } catch (const std::exception& e) {
        engine::Debug::LogError(std::string("InitErrorTipsHelper: the day file cannot be uploaded: ") + e.what());
    }
    ++state.uploadGeneration;  // a pending upload of an earlier failure no longer counts
    state.localLogUploadFinished = true;
}

void InitErrorTipsHelper::OnInitErrorLogUploadComplete(bool success, const std::string& msg) {
    // Set on failure too: the quit waits for the upload to end, not for it to succeed.
    State().localLogUploadFinished = true;
    if (!success) engine::Debug::LogWarning("InitErrorTipsHelper: the day file upload failed: " + msg);
}

std::string InitErrorTipsHelper::GetDeviceId() {
    std::string id = PlatformDeviceUUID();
    if (id.empty()) id = engine::Application::deviceUniqueIdentifier();
    return id;
}

std::string InitErrorTipsHelper::BuildErrorReportContent(const std::string& errorCode, const std::string& playerId,
                                                         const std::string& deviceId) {
    const auto now = engine::Time::Now();
    return fmt::format(kReportFormat, playerId, deviceId, RadavConst::ZtReporterID(), engine::Application::version(),
                       engine::SystemInfo::deviceModel(), LocalDate(now), LocalClock(now), errorCode);
}

void InitErrorTipsHelper::ShowPopup(const std::string& tipsId, const std::string& errorCode) {
    auto dialog = std::make_shared<Dialog>();
    dialog->tipsId = tipsId;
    // Built once per dialog, so the text on screen and the one Contact sends stay the same, also
    // when the dialog is queued again.
    dialog->report = BuildErrorReportContent(
        errorCode, PersistentDataMgr::GetString(PersistentDataMgr::accountKey(), ""), GetDeviceId());
    PushDialog(dialog);
}

void InitErrorTipsHelper::OpenWhatsAppWithErrorReport(const std::string& reportContent) {
    const std::string link = ErrorReportWhatsAppUrl();
    std::string separator;
    // Joins the query to whatever the link already has: "chat" gets "?text=", "chat?lang=en" gets
    // "&text=", and "chat?" gets just "text=".
    if (!link.empty() && (link.back() == '?' || link.back() == '&')) {
        separator = "";
    } else {
        separator = link.find('?') != std::string::npos ? "&" : "?";
    }
    // The report holds blanks and line breaks, and its values could hold "&" or "#", which
    // unencoded would cut the text short.
    engine::Application::OpenURL(link + separator + "text=" + Corlanix::Net::PercentEncode(reportContent));
}

// The record is taken by value because the routine outlives the call: a reference parameter could
// dangle after the first suspension.
engine::Routine InitErrorTipsHelper::WaitAutoReportAndQuit(std::shared_ptr<TipsData> tips) {
    const double start = engine::Time::realtimeSinceStartup();
    // Both the report and the upload must be done to leave early; the time limit ends the wait
    // when either one fails or hangs.
    while ((!ErrorReportSucceeded() || !State().localLogUploadFinished) &&
           engine::Time::realtimeSinceStartup() - start < ErrorLogUploadWaitSeconds) {
        co_await engine::WaitForNextFrame{};
    }
    if (tips) tips->Finish();
    engine::Application::Quit();
}
