#pragma once
// The start-up failure dialog: reports a failure from which the app cannot start. It logs the
// failure as an error, uploads the current day's logic log file through the telemetry file
// uploader, and queues a modal tip (TipsManager) with a report text, a Contact button that opens
// the support chat link carrying the report, and the close button that quits the app after
// giving the error report and the log upload up to 3 seconds to finish.
//
// Dialog ids in use: "InitFaild" (an exception on entering a state), "AError" (the root
// object's abort handler), "VFileNotFound" (missing version file).
//
// Each Show and ShowFromException also leaves its call in the start-up record
// (Corlanix::RadavClientTrace: "InitErrorTipsHelper.Show:<id>,<code>,<log>" and
// "InitErrorTipsHelper.ShowFromException:<id>,<code>"), which the start-up checks read.
// Main thread only.

#include <exception>
#include <memory>
#include <string>

#include "engine/Coroutine.h"

class TipsData;

class InitErrorTipsHelper {
public:
    InitErrorTipsHelper() = delete;

    static constexpr const char* ErrorLogPrefix = "[InitErrorReport]";
    static constexpr float ErrorLogUploadWaitSeconds = 3.0f;

    // The support chat link (a setting): a chat app's link that opens a conversation with the
    // support number and accepts a "text=" query. Taken from the member "ErrorReportWhatsAppUrl"
    // of the built-in settings "Data/AppSettings" when it has one, else the built-in default;
    // the setter overrides both.
    static std::string ErrorReportWhatsAppUrl();
    static void SetErrorReportWhatsAppUrl(std::string url);

    // The close state of one dialog: set once the close button has started the quit.
    struct ErrorReportCloseState {
        bool isClosing = false;
    };

    // The whole report: the error reporter's last-report flag (Zt::ZtReporter) and the upload
    // flag cleared, FormatErrorLog(tipsId, log) to
    // Logger::Error (an empty log text: the error code), the day file's upload, the dialog.
    static void Show(const std::string& tipsId, const std::string& errorCode, const std::string& logMessage);
    // Show with the error's message as code, or its type's short name when the message is
    // empty, and the error's full text (type and message) as log text; without an error, the
    // code "Unknown error".
    static void ShowFromException(const std::string& tipsId, std::exception_ptr error);

    // "[InitErrorReport][<tipsId>] <message>".
    static std::string FormatErrorLog(const std::string& tipsId, const std::string& message);

    // Closes the day file and uploads today's file when it exists and is not empty (under
    // "{product}/{account}/InitErrorReport_{yyyyMMdd}_{unix seconds}.txt", blanks as "_");
    // otherwise marks the upload finished at once.
    static void TryUploadLocalLogFile();
    // Queues the dialog's tip.
    static void ShowPopup(const std::string& tipsId, const std::string& errorCode);
    // The platform bridge's device id, else the engine's device unique identifier.
    static std::string GetDeviceId();
    static std::string BuildErrorReportContent(const std::string& errorCode, const std::string& playerId,
                                               const std::string& deviceId);
    // Opens the support link + separator + "text=" + the report percent-encoded.
    static void OpenWhatsAppWithErrorReport(const std::string& reportContent);
    // Waits (once per frame, at most 3 s of unscaled real time) for the error report (the
    // reporter's IsLastErrorReportSuccess) and the log upload, then finishes the tip and quits.
    static engine::Routine WaitAutoReportAndQuit(std::shared_ptr<TipsData> tips);
    // The upload's callback: the upload of the last failure has ended.
    static void OnInitErrorLogUploadComplete(bool success, const std::string& msg);

    // Whether the log upload started by the last failure has ended (or none was needed).
    static bool localLogUploadFinished();
    // How many quit waits the close buttons have started since the last Reset.
    static int quitWaitsStarted();

    // Back to the start state (flags, settings); for a fresh start in tests.
    static void Reset();
};
