#pragma once
// ZtReporter: the telemetry SDK's error reporter. Each distinct error of the running app is sent
// once to the report endpoint.
//
// Sources:
//   - the engine log, messages logged on the main thread: an error is reported as its text; an
//     assertion or exception as text, line break and stack trace; warnings and plain messages
//     are not. While a message is being turned into a report (`logging`), errors logged by that
//     work are ignored, so a failure inside the reporter is never reported by itself.
//   - an exception that leaves a thread unhandled: C++ goes on after no such event, so a
//     terminate handler formats it ("<demangled type>: <what()>") and, once per process, posts it
//     synchronously with the same form on the terminating thread before the process ends.
//
// A message is taken only while sending is allowed (ZtSendGate: 5 reports in a row that failed
// their three tries switch it off; one report is let through per 60 s of unscaled time after
// the last failure) and fewer than kMaxReportsUnderWay reports are under way (a network that
// keeps the answers would otherwise hold a connection per distinct error); a message dropped
// then is not remembered. Otherwise its 32-bit hash
// (FNV-1a over the UTF-8 bytes) is remembered for the life of the process and a text seen
// before is dropped; a text holding one of the four filtered texts (itself or in the extra
// message) is written to standard output as "过滤掉日志: " + text and dropped.
//
// The report: a URL-encoded form (RFC 3986, Zt::FormText) in this order: "appId", "sys",
// "ver", "resVersion" (RadavConst::GetClientVersionLabel at the moment of the report), "model",
// "uid", "device", "msg" ("(" + project + "/" + app + ")\n" + text, project and app being the
// fourth-last and second-last parts of LocalHotfix::NewUpdateUrl split at "/"), "extMsg". POST
// with a 10 s time-out, "Content-Type: application/x-www-form-urlencoded" and "User-Agent:
// ztreport"; up to 3 tries in a row, the same form each time. Any accepted report sets the flag
// IsLastErrorReportSuccess.
//
// A process-wide service whose state is static; its posting routines run on a component of the
// same class on the hidden, scene-surviving object "ZtReport". Main thread only, except for the
// terminate handler.

#include <cstdint>
#include <string>
#include <string_view>

#include "engine/Component.h"

namespace Zt {

// The device and app fields of every report, filled once by Init.
struct ReportInfo {
    std::string OperatingSystem;
    std::string Version;
    std::string DeviceModel;
    std::string Uid;
    std::string Device;
};

class ZtReporter : public engine::GameBehaviour {
public:
    static constexpr int RetryMaxCount = 3;
    static constexpr int RequestTimeout = 10;
    static constexpr int kMaxReportsUnderWay = 4;
    static constexpr const char* kFilteredPrefix = "过滤掉日志: ";

    std::string TypeName() const override { return "Zt.ZtReporter"; }

    // The first call keeps the id and the report address, creates the host object, hooks the
    // log and the terminate handler, fills the report fields and logs "ZtReporter init"; later
    // calls are ignored.
    static void Init(int id, const std::string& path);
    // The user id of later reports; nothing before Init.
    static void SetUid(const std::string& uid);
    // Clears the last-report flag (the start-up failure dialog does, just before it logs).
    static void ResetLastErrorReportState();
    // Whether a report has been accepted since the flag was last cleared.
    static bool IsLastErrorReportSuccess();

    // The 32-bit hash the de-duplication keeps of a text.
    static std::uint32_t TextHash(std::string_view text);
    // The "(project/app)" pair of a bundle address ("https://h/p/PROJ/Bundles/APP/": PROJ, APP).
    static std::string ProjectAndApp(std::string_view bundleUrl);
    // The text of the current exception as the terminate handler reports it.
    static std::string DescribeCurrentException();

    // ---- state (tests and diagnostics) ----
    static bool IsInited();
    static int AppId();
    static std::string ReportPath();
    static const ReportInfo& Info();
    static bool SendingEnabled();
    static int FailCount();
    static int LastFailTime();
    static ZtReporter* component();

    // Back to the uninitialised state (the log hook removed, the host object destroyed, the
    // remembered texts forgotten). The terminate handler stays installed but idle.
    static void ResetForTests();
};

}  // namespace Zt
