// Quick-debug mode of the collector: the quick-collect address and short period, the overview
// benchmark session beside it, the form extras and the path-depth rules.

#include "telemetry/RuRidevadizQuickDebug.h"

#include <fmt/format.h>

#include <algorithm>
#include <exception>

#include "engine/Debug.h"
#include "telemetry/RuRidevadizMgr.h"
#include "telemetry/RuRidevadizState.h"
#include "telemetry/ZtExtremeBenchSession.h"
#include "telemetry/ZtFormText.h"
#include "telemetry/ZtPerformanceMode.h"

namespace Zt {
namespace {

// Switches the collector between its regular reports and a quick-debug channel, whose address,
// capture flag and path-depth rules live in one shared state beside the collector's own. Enabling
// needs an initialised collector; it saves the regular interval, redirects reports, starts the
// overview session and asks for a report at once. Disabling ends the session, clears the address
// and puts the saved interval back. The report code takes its address from this state and appends
// the form extras while the mode is on.
constexpr float kMinInterval = 3.0f;
constexpr int kMaxPathDepth = 16;
constexpr const char* kDefaultRuleOp = "setactive";
constexpr const char* kOverviewTag = "ZtCollect/QuickDebug";

void Warn(const std::string& text) { engine::Debug::LogWarning(text); }

const char* TrueFalse(bool value) { return value ? "True" : "False"; }

}  // namespace

// The function-local static is built on the first call, so its use does not depend on the
// initialisation order of other source files. Callers get a reference and change the shared state
// directly.
QuickDebugState& QuickDebug() {
    static QuickDebugState state;
    return state;
}

void ResetQuickDebugForTests() { QuickDebug() = QuickDebugState{}; }

void StartQuickDebugExtras() {
    CollectorState& s = Collector();
    QuickDebugState& q = QuickDebug();
    // The flag goes up before the checks, so it can be true while no session runs:
    // ZtExtremeOverviewEnabled() answers for the flag, not for the session.
    q.overviewEnabled = true;
    // Needs s.quickDebug to be set already, which is why EnableQuickDebug sets it before calling
    // here. A session that is already active is left as it is, so enabling twice does not start a
    // second one.
    if (!s.quickDebug || !q.overviewEnabled || ZtPerformanceMode::IsDeepProfilerActive() || s.isShutDown ||
        ZtExtremeBenchSession::IsActive()) {
        return;
    }
    // A std::exception thrown here ends in a warning, so EnableQuickDebug still completes and
    // quick-debug reports go out without the session.
    try {
        // App id 12 at a NowMs() of 5000 gives "quick-12-5000", so two runs of one app get
        // different ids unless they start at the same NowMs() value.
        const std::string runId = fmt::format("quick-{}-{}", s.appId, ZtExtremeBenchSession::NowMs());
        // The session is given the regular report path, not the quick-collect one; an unset path
        // is passed as empty text.
        ZtExtremeBenchSession::StartSession(runId, s.appId, RuRidevadizMgr::Uid(), s.reportPath.value_or(""));
        ZtExtremeBenchSession::BeginTag(std::string(kOverviewTag));
        engine::Debug::Log("[RuRidevadiz] 快速调试 CPU 计数器已启动 runId=" + runId);
    } catch (const std::exception& e) {
        Warn(std::string("[RuRidevadiz] 快速调试 CPU 计数器启动失败: ") + e.what());
    }
}

void StopQuickDebugOverview() {
    // Returning early here lets callers stop the overview without knowing whether its start was
    // refused.
    if (!ZtExtremeBenchSession::IsActive()) return;
    ZtExtremeBenchSession::EndTag();
    // The result arrives through a callback that captures nothing, so no local of this function
    // has to outlive the call.
    ZtExtremeBenchSession::EndSessionAndUpload([](bool ok, const std::string& message) {
        engine::Debug::Log(std::string("[RuRidevadiz] ZtExtreme overview 上传 ok=") + TrueFalse(ok) + " " + message);
    });
}

void StopQuickDebugExtras() {
    QuickDebug().overviewEnabled = false;
    StopQuickDebugOverview();
}

// Gives one pair when no snapshot can be had and 15 otherwise: the marker, the tag and the 13
// figures. The order of the vector is the order in which WriteMainBody writes them.
std::vector<std::pair<std::string, std::string>> QuickDebugFormExtras() {
    std::vector<std::pair<std::string, std::string>> extras;
    extras.emplace_back("quickDebug", "1");
    OverviewSnapshot o;
    if (!ZtExtremeBenchSession::TryGetActiveOverviewSnapshot(o)) return extras;
    extras.emplace_back("ztExtremeTag", o.TagName);
    const std::pair<const char*, float> figures[] = {
        {"ztExtremeScriptMs", o.ScriptMs},     {"ztExtremeRenderMs", o.RenderMs},     {"ztExtremePhysicsMs", o.PhysicsMs},
        {"ztExtremeAnimMs", o.AnimMs},         {"ztExtremeUiMs", o.UiMs},             {"ztExtremeLoadingMs", o.LoadingMs},
        {"ztExtremeParticleMs", o.ParticleMs}, {"ztExtremeWaitMs", o.WaitMs},         {"ztExtremeNativeMs", o.NativeMs},
        {"ztExtremeFtMainMs", o.FtMainMs},     {"ztExtremeFtRenderMs", o.FtRenderMs}, {"ztExtremeFtGpuMs", o.FtGpuMs},
        {"ztExtremeFtPresentMs", o.FtPresentMs},
    };
    for (const auto& [key, value] : figures) extras.emplace_back(key, FormText::Fixed(value, 3));
    return extras;
}

// ---- script-facing members ----

void RuRidevadizMgr::EnableQuickDebug(const std::string& serverBaseUrl, float intervalSeconds) {
    // Keeps the collector's present app id, which must already be positive, and passes false for
    // capture. Calling this overload after the longer one therefore turns frame capture off again.
    EnableQuickDebug(serverBaseUrl, Collector().appId, intervalSeconds, false);
}

void RuRidevadizMgr::EnableQuickDebug(const std::string& serverBaseUrl, int projectAppId, float intervalSeconds,
                                      bool captureScreenshot) {
    CollectorState& s = Collector();
    QuickDebugState& q = QuickDebug();
    // The four checks come before the first write, so a refused call leaves both states as they
    // were.
    if (serverBaseUrl.empty()) {
        Warn("[RuRidevadiz] EnableQuickDebug: serverBaseUrl 为空");
        return;
    }
    if (projectAppId <= 0) {
        Warn("[RuRidevadiz] EnableQuickDebug: projectAppId 无效，请传入项目 ID");
        return;
    }
    if (!s.inited) {
        Warn("[RuRidevadiz] EnableQuickDebug: 请先 Init 常规采集地址，再开启快速调试");
        return;
    }
    if (ZtPerformanceMode::IsDeepProfilerActive()) {
        Warn("[RuRidevadiz] EnableQuickDebug: Deep Profiler 运行中，请先关闭深度分析");
        return;
    }
    // Trailing slashes are cut so that the join below yields a single one: "host//" becomes "host"
    // and then "host/api/quick-collect". The empty test ends the loop for text made of slashes
    // alone.
    std::string base = serverBaseUrl;
    while (!base.empty() && base.back() == '/') base.pop_back();
    // Saved only when the mode is entered. With a regular interval of 30, enabling at 5 and again
    // at 10 still keeps 30; saving on the second call would store 5, and disabling would bring
    // back the wrong period.
    if (!s.quickDebug) s.normalReportInterval = s.ReportInterval;
    s.appId = projectAppId;
    q.baseUrl = base;
    q.reportPath = base + "/api/quick-collect";
    s.quickDebug = true;
    q.captureFrame = captureScreenshot;
    // Earlier failed posts may have switched reporting off. Clearing that along with the count
    // lets the next report through without the wait in CheckCanLog, though a paused collector
    // stays paused.
    s.enable = true;
    s.failCount = 0;
    // The lower bound applies here: a request for 1 second gives 3, while 10 stays 10.
    s.ReportInterval = std::max(kMinInterval, intervalSeconds);

    // The placeholders serve the log line alone; a missing uid or device id does not stop quick
    // debug from being enabled.
    const std::string uid = s.collectInfo && !s.collectInfo->Uid.empty() ? s.collectInfo->Uid : "(未设置，可选)";
    const std::string device = s.collectInfo && !s.collectInfo->Device.empty() ? s.collectInfo->Device : "(无设备ID)";
    engine::Debug::Log(fmt::format("[RuRidevadiz] 快速调试已开启（仅 quick-collect，不落盘） appId={} uid={} device={} "
                                   "interval={}s capture={} quick={}",
                                   s.appId, uid, device, FormText::General(s.ReportInterval), TrueFalse(captureScreenshot),
                                   q.reportPath));
    StartQuickDebugExtras();
    s.requestImmediateReport = true;
}

void RuRidevadizMgr::DisableQuickDebug() {
    CollectorState& s = Collector();
    QuickDebugState& q = QuickDebug();
    StopQuickDebugExtras();
    s.quickDebug = false;
    q.captureFrame = false;
    q.reportPath.clear();
    q.baseUrl.clear();
    // The 30 seconds are used when no positive interval was saved at enabling, so the collector
    // does not end up with a zero or negative period.
    s.ReportInterval = s.normalReportInterval > 0.0f ? s.normalReportInterval : 30.0f;
    s.enable = true;
    s.failCount = 0;
    s.requestImmediateReport = true;
    engine::Debug::Log("[RuRidevadiz] 快速调试已关闭，恢复常规采集 → " + s.reportPath.value_or(""));
}

void RuRidevadizMgr::SetQuickDebugInterval(float seconds) {
    CollectorState& s = Collector();
    if (!s.quickDebug) {
        Warn("[RuRidevadiz] SetQuickDebugInterval: 请先 EnableQuickDebug");
        return;
    }
    // Changes the interval in use and leaves normalReportInterval alone, so disabling still
    // returns to the regular period.
    s.ReportInterval = std::max(kMinInterval, seconds);
    engine::Debug::Log(fmt::format("[RuRidevadiz] 快速调试采集间隔 {}s", FormText::General(s.ReportInterval)));
}

void RuRidevadizMgr::SetQuickDebugScreenshot(bool capture) {
    if (!Collector().quickDebug) {
        Warn("[RuRidevadiz] SetQuickDebugScreenshot: 请先 EnableQuickDebug");
        return;
    }
    QuickDebug().captureFrame = capture;
    engine::Debug::Log(std::string("[RuRidevadiz] 快速调试截屏 ") + (capture ? "开" : "关"));
}

void RuRidevadizMgr::SetQuickDebugStack(const std::string& op, const std::string& name) {
    std::string o;
    std::string n;
    if (!op.empty() && !name.empty()) {
        o = FormText::Trim(op);
        n = FormText::Trim(name);
    }
    if (!o.empty()) {
        engine::Debug::Log("[RuRidevadiz] 快速调试调用栈 op=" + o + " name=" + n);
    } else {
        engine::Debug::Log("[RuRidevadiz] 快速调试调用栈已关闭");
    }
}

// Adds or updates the depth for one op. An empty op stands for "setactive", and ops are compared
// exactly, including case. Depths are clamped to 0..16, so -2 becomes 0 and 40 becomes 16.
void RuRidevadizMgr::SetQuickDebugPathDepth(const std::string& op, int depth) {
    QuickDebugState& q = QuickDebug();
    const std::string key = op.empty() ? kDefaultRuleOp : op;
    const int clamped = std::clamp(depth, 0, kMaxPathDepth);
    for (int i = 0; i < q.pathDepthRuleCount; ++i) {
        PathDepthRule& rule = q.pathDepthRules[static_cast<std::size_t>(i)];
        // Updating in place keeps one rule per op and uses no further slot.
        if (rule.Op == key) {
            rule.Depth = clamped;
            return;
        }
    }
    // A ninth op is dropped without a message. The test comes after the loop, so existing rules
    // can still be changed when the table is full.
    if (q.pathDepthRuleCount >= QuickDebugState::kMaxRules) return;
    // The count is used as the index and then raised: with two rules stored, the new one goes to
    // index 2 and the count becomes 3.
    q.pathDepthRules[static_cast<std::size_t>(q.pathDepthRuleCount++)] = PathDepthRule{key, clamped};
}

bool RuRidevadizMgr::IsQuickDebugEnabled() { return Collector().quickDebug; }
bool RuRidevadizMgr::ZtExtremeOverviewEnabled() { return QuickDebug().overviewEnabled; }
std::string RuRidevadizMgr::QuickDebugReportPath() { return QuickDebug().reportPath; }

// The engine offers no API-call hook for the deep capture to record: these stay empty.
void RuRidevadizMgr::StartKelvoApiHookForDeepCapture() {}
void RuRidevadizMgr::StopKelvoApiHookForDeepCapture() {}
std::string RuRidevadizMgr::DrainKelvoApiEventsJsonForDeepCapture() { return ""; }

}  // namespace Zt
