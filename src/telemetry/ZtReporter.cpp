/*
 * Turns error, assert and exception messages from the engine's log into form posts to one address,
 * and sends a last report when the process terminates on an exception. Init creates the host
 * object, fills the shared state and then registers the log and terminate handlers. A logged
 * message goes from HandleLog through RealLog, which applies the send gate, the limit on reports
 * under way, the de-duplication and the filter, to PostRequest, a routine on the host that feeds
 * its outcome back into the gate. The terminate path shares the gate and the duplicate set, but
 * posts once and blocks.
 */
#include "telemetry/ZtReporter.h"

#include <cxxabi.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>
#include <typeinfo>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/LocalHotfix.h"
#include "core/PlatformLabel.h"
#include "core/RadavConst.h"
#include "engine/Application.h"
#include "engine/Coroutine.h"
#include "engine/Debug.h"
#include "engine/Engine.h"
#include "engine/GameObject.h"
#include "engine/Scene.h"
#include "engine/SystemInfo.h"
#include "engine/Time.h"
#include "engine/WebRequest.h"
#include "telemetry/ZtFormText.h"
#include "telemetry/ZtSendGate.h"

namespace Zt {
namespace {

constexpr const char* kObjectName = "ZtReport";
// Matched as case-sensitive substrings, so "NetError State=" catches that text with whatever
// follows it.
constexpr const char* kFilteredMessages[] = {
    "Could not resolve all Firebase dependencies",
    "超过最大等待时长，判断为后台切换回来",
    "NetError State=",
    "下载头像失败",
};
// How long a second thread that terminates waits for the first one's report to go out.
constexpr auto kTerminateWait = std::chrono::seconds(15);

// Counts a report as under way for as long as its routine's frame lives (posting, trying again,
// or stopped with its host); the count is the state's of the moment the report began.
class UnderWay {
public:
    explicit UnderWay(std::shared_ptr<std::atomic<int>> count) : count_(std::move(count)) { ++*count_; }
    UnderWay(UnderWay&&) noexcept = default;
    UnderWay& operator=(UnderWay&&) = delete;
    UnderWay(const UnderWay&) = delete;
    UnderWay& operator=(const UnderWay&) = delete;
    ~UnderWay() {
        // A moved-from object holds no count, so moving it into a routine's frame still gives one
        // decrement for the one increment.
        if (count_) --*count_;
    }

private:
    std::shared_ptr<std::atomic<int>> count_;
};

// The reporter's state. The main thread owns it; `lock` is held only for short sections that
// neither log nor call out, so that the terminate handler of another thread can read it.
struct ReporterState {
    std::mutex lock;
    bool inited = false;
    int appId = 0;
    std::string reportPath;
    ReportInfo info;
    ZtSendGate gate;
    bool lastErrorReportSuccess = false;
    // Hashes of the messages already taken; they stay until ResetForTests, so a repeated text is
    // reported at most once.
    std::unordered_set<std::uint32_t> reportedMessages;
    bool logging = false;  // main thread only
    int logHandler = 0;
    // Weak, so the reporter does not keep the host alive; users lock it and also ask the engine
    // whether the object still lives.
    std::weak_ptr<ZtReporter> host;
    // Reports under way (ZtReporter::kMaxReportsUnderWay at most).
    std::shared_ptr<std::atomic<int>> underWay = std::make_shared<std::atomic<int>>(0);
};

// A function-local static is built on first use, and C++ makes that safe when several threads
// arrive together.
ReporterState& Reporter() {
    static ReporterState state;
    return state;
}

double UnscaledNow() { return engine::Time::unscaledTime(); }

bool Filtered(const std::string& text) {
    for (const char* filtered : kFilteredMessages) {
        if (text.find(filtered) != std::string::npos) return true;
    }
    return false;
}

// The separator goes before a field unless the form is still empty: "appId=7", then
// "appId=7&sys=...". Key and value are both escaped, so an '&' or '=' inside a message cannot
// split the form.
void AddField(std::string& form, std::string_view key, std::string_view value) {
    if (!form.empty()) form += '&';
    FormText::AppendEscaped(form, key);
    form += '=';
    FormText::AppendEscaped(form, value);
}

struct FormFields {
    int appId = 0;
    ReportInfo info;
};

// Works on a copy of the state, because it calls other modules and so must run without the
// reporter's lock.
std::string BuildForm(const FormFields& fields, const std::string& msg, const std::string& extMsg) {
    std::string resVersion;
    try {
        resVersion = RadavConst::GetClientVersionLabel();
    } catch (...) {
        // No label: the report still goes out.
    }
    std::string form;
    // Escaping can turn one byte into three characters, such as %0A for a line break; the estimate
    // avoids regrowth for long stack traces and is no limit.
    form.reserve(256 + msg.size() * 3 + extMsg.size() * 3);
    AddField(form, "appId", std::to_string(fields.appId));
    AddField(form, "sys", fields.info.OperatingSystem);
    AddField(form, "ver", fields.info.Version);
    AddField(form, "resVersion", resVersion);
    AddField(form, "model", fields.info.DeviceModel);
    AddField(form, "uid", fields.info.Uid);
    AddField(form, "device", fields.info.Device);
    // The project prefix is added here, after the duplicate check, which hashes the bare message.
    AddField(form, "msg", "(" + ZtReporter::ProjectAndApp(LocalHotfix::NewUpdateUrl()) + ")\n" + msg);
    AddField(form, "extMsg", extMsg);
    return form;
}

// Parameters are taken by value because the routine's frame outlives the caller. The lock is taken
// after the wait for the request has ended, never across it.
engine::Routine PostRequest([[maybe_unused]] UnderWay underWay, std::string address, std::string form) {
    ReporterState& s = Reporter();
    for (int tries = 0;;) {
        auto request = engine::WebRequest::Post(address, form, "application/x-www-form-urlencoded");
        request->SetTimeout(ZtReporter::RequestTimeout);
        request->SetRequestHeader("User-Agent", "ztreport");
        co_await request->SendWebRequest();
        const bool success = request->result() == engine::WebRequestResult::Success;
        request->Dispose();
        if (success) {
            std::lock_guard guard(s.lock);
            s.gate.Succeeded();
            s.lastErrorReportSuccess = true;
            co_return;
        }
        // RetryMaxCount counts posts in total, the first included: with 3, two failures continue
        // and the third reaches the gate. One report therefore adds at most one failure to the
        // gate, however many posts it took.
        if (++tries < ZtReporter::RetryMaxCount) continue;
        std::lock_guard guard(s.lock);
        s.gate.Failed(UnscaledNow());
        co_return;
    }
}

// Takes one report: the gate, the de-duplication, the filter, then the post.
void RealLog(const std::string& msg, const std::string& extMsg) {
    ReporterState& s = Reporter();
    FormFields fields;
    std::string address;
    std::shared_ptr<std::atomic<int>> underWay;
    {
        // Everything the post needs is copied in this block, so that filtering, form building and
        // starting the routine run unlocked.
        std::lock_guard guard(s.lock);
        if (!s.inited || !s.gate.CanSend(UnscaledNow())) return;
        // As many reports as may be under way are: the message is dropped, and not remembered.
        if (s.underWay->load() >= ZtReporter::kMaxReportsUnderWay) return;
        // insert gives false for a hash already present. The message is remembered before it is
        // filtered or posted, so a filtered text is printed once and a failed report is not taken
        // again when the same text recurs.
        if (!s.reportedMessages.insert(ZtReporter::TextHash(msg)).second) return;
        underWay = s.underWay;
        fields.appId = s.appId;
        fields.info = s.info;
        address = s.reportPath;
    }
    if (Filtered(msg) || Filtered(extMsg)) {
        const std::string line = std::string(ZtReporter::kFilteredPrefix) + msg + "\n";
        // Written straight to standard output, since the engine's log would hand the line back to
        // HandleLog.
        std::fwrite(line.data(), 1, line.size(), stdout);
        std::fflush(stdout);
        return;
    }
    auto host = s.host.lock();
    if (!host || !engine::Object::IsAlive(host.get()) || !engine::Object::IsAlive(host->gameObject())) return;
    // The count rises before the routine starts and falls when its frame goes; if building the
    // form throws, the temporary's destructor takes it back.
    host->StartCoroutine(PostRequest(UnderWay(std::move(underWay)), std::move(address), BuildForm(fields, msg, extMsg)));
}

void HandleLog(engine::LogType type, const std::string& message, const std::string& stackTrace) {
    // Messages logged on other threads are ignored; this keeps `logging` and the host to the main
    // thread.
    if (!engine::Engine::IsMainThread()) return;
    ReporterState& s = Reporter();
    std::string text;
    switch (type) {
        case engine::LogType::Error: text = message; break;
        case engine::LogType::Assert:
        case engine::LogType::Exception: text = message + "\n" + stackTrace; break;
        default: return;
    }
    // Anything the reporter itself logs while handling a message comes back here; returning stops
    // the recursion.
    if (s.logging) return;
    s.logging = true;
    try {
        RealLog(text, "");
    } catch (...) {
        // The reporter never throws into the log; what failed here was logged while `logging`
        // was set and is not reported.
    }
    s.logging = false;
}

// ---- the terminate handler ------------------------------------------------------------------

std::terminate_handler g_previousTerminate = nullptr;
// Set by the first installation and not cleared by ResetForTests, as the handler stays in place
// for the process.
std::atomic<bool> g_terminateInstalled{false};
std::atomic<int> g_terminating{0};
std::atomic<bool> g_terminateReportDone{false};

void PostTerminateReport() {
    if (!std::current_exception()) return;  // not an exception: nothing to report
    const std::string text = ZtReporter::DescribeCurrentException();
    ReporterState& s = Reporter();
    // Another thread may hold the lock for a moment; a lock that never comes free (held by this
    // thread when it failed) does not stop the report.
    std::unique_lock guard(s.lock, std::defer_lock);
    // At most 200 tries with 5 ms between them, about one second in all.
    for (int i = 0; i < 200 && !guard.try_lock(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (!s.inited) return;
    FormFields fields{s.appId, s.info};
    const std::string address = s.reportPath;
    if (guard.owns_lock()) {
        if (!s.gate.CanSend(UnscaledNow())) return;
        if (!s.reportedMessages.insert(ZtReporter::TextHash(text)).second) return;
        // Released before the blocking post, so other threads do not wait on the network for the
        // state.
        guard.unlock();
    }
    if (Filtered(text)) return;
    auto request = engine::WebRequest::Post(address, BuildForm(fields, text, ""), "application/x-www-form-urlencoded");
    request->SetTimeout(ZtReporter::RequestTimeout);
    request->SetRequestHeader("User-Agent", "ztreport");
    // Blocks until the request ends, as no later frame can be counted on to drive a routine. There
    // is one try, and its result does not reach the gate.
    request->SendBlocking();
}

[[noreturn]] void OnTerminate() {
    // fetch_add returns the old value, so exactly one thread sees 0 and posts; later ones take the
    // waiting branch.
    if (g_terminating.fetch_add(1) == 0) {
        try {
            PostTerminateReport();
        } catch (...) {
            // The process ends either way.
        }
        // Set after a failed report too, so that waiting threads are released at once instead of
        // sitting out the full limit.
        g_terminateReportDone.store(true);
    } else {
        // A second thread ending at the same time lets the first one's report finish.
        const auto limit = std::chrono::steady_clock::now() + kTerminateWait;
        while (!g_terminateReportDone.load() && std::chrono::steady_clock::now() < limit) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    // The handler that was there before still gets its turn; abort covers the case that there was
    // none or that it returns, since a terminate handler must not return.
    if (g_previousTerminate != nullptr) g_previousTerminate();
    std::abort();
}

void InstallTerminateHandler() {
    // Init can run again after ResetForTests. A second installation would store OnTerminate as its
    // own predecessor, and it would then call itself without end.
    if (g_terminateInstalled.exchange(true)) return;
    g_previousTerminate = std::set_terminate(OnTerminate);
}

std::string Demangle(const char* name) {
    int status = 0;
    // The demangler allocates with malloc, hence free as the deleter. "St13runtime_error" becomes
    // "std::runtime_error"; a name it cannot read is returned unchanged.
    std::unique_ptr<char, void (*)(void*)> demangled(abi::__cxa_demangle(name, nullptr, nullptr, &status), std::free);
    return status == 0 && demangled ? std::string(demangled.get()) : std::string(name);
}

}  // namespace

// Further calls while inited change nothing, so the first id and path stay. The engine calls are
// made between the two locked sections, not inside them.
void ZtReporter::Init(int id, const std::string& path) {
    ReporterState& s = Reporter();
    {
        std::lock_guard guard(s.lock);
        if (s.inited) return;
    }
    auto object = engine::GameObject::Create(kObjectName);
    engine::DontDestroyOnLoad(object.get());
    auto host = object->AddComponent<ZtReporter>();
    ReportInfo info;
    info.OperatingSystem = PlatformLabel();
    info.Version = engine::Application::version();
    info.DeviceModel = engine::SystemInfo::deviceModel();
    info.Device = engine::Application::deviceUniqueIdentifier();
    {
        std::lock_guard guard(s.lock);
        s.inited = true;
        s.host = host;
        s.appId = id;
        s.reportPath = path;
        s.info = std::move(info);
    }
    InstallTerminateHandler();
    // Registered after the state is filled, so the first message handled already finds the address
    // and the host.
    s.logHandler = engine::Debug::AddMessageHandler(HandleLog);
    engine::Debug::Log("ZtReporter init");
}

void ZtReporter::SetUid(const std::string& uid) {
    ReporterState& s = Reporter();
    std::lock_guard guard(s.lock);
    // A uid given before Init is dropped, and Init itself leaves the uid empty.
    if (s.inited) s.info.Uid = uid;
}

void ZtReporter::ResetLastErrorReportState() {
    ReporterState& s = Reporter();
    std::lock_guard guard(s.lock);
    s.lastErrorReportSuccess = false;
}

bool ZtReporter::IsLastErrorReportSuccess() {
    ReporterState& s = Reporter();
    std::lock_guard guard(s.lock);
    return s.lastErrorReportSuccess;
}

// 32-bit FNV-1a: xor with the byte, then multiply, wrapping modulo 2^32. The cast to an unsigned
// byte gives the same hash whether char is signed or not; empty text gives the start value.
std::uint32_t ZtReporter::TextHash(std::string_view text) {
    std::uint32_t hash = 2166136261u;
    for (const char c : text) {
        hash ^= static_cast<std::uint8_t>(c);
        hash *= 16777619u;
    }
    return hash;
}

// Joins the fourth-last and second-last parts between slashes: "a/b/c/d" gives "a/c". A missing
// part stays empty, so "x/y" gives "/x" and an empty text gives "/". Empty parts count, as after a
// trailing slash.
std::string ZtReporter::ProjectAndApp(std::string_view bundleUrl) {
    std::vector<std::string_view> parts;
    std::size_t at = 0;
    for (;;) {
        const std::size_t slash = bundleUrl.find('/', at);
        parts.push_back(bundleUrl.substr(at, slash == std::string_view::npos ? std::string_view::npos : slash - at));
        if (slash == std::string_view::npos) break;
        at = slash + 1;
    }
    const std::size_t n = parts.size();
    const std::string_view project = n >= 4 ? parts[n - 4] : std::string_view();
    const std::string_view app = n >= 2 ? parts[n - 2] : std::string_view();
    return std::string(project) + "/" + std::string(app);
}

std::string ZtReporter::DescribeCurrentException() {
    const std::exception_ptr current = std::current_exception();
    if (!current) return "unknown exception";
    try {
        // Rethrowing is how the type behind the pointer is reached: std::runtime_error("x") gives
        // "std::runtime_error: x", while a thrown int has no text and gives "int".
        std::rethrow_exception(current);
    } catch (const std::exception& e) {
        return Demangle(typeid(e).name()) + ": " + e.what();
    } catch (...) {
        const std::type_info* type = abi::__cxa_current_exception_type();
        return type != nullptr ? Demangle(type->name()) : std::string("unknown exception");
    }
}

bool ZtReporter::IsInited() {
    std::lock_guard guard(Reporter().lock);
    return Reporter().inited;
}
int ZtReporter::AppId() { return Reporter().appId; }
std::string ZtReporter::ReportPath() { return Reporter().reportPath; }
// A reference into the live state, not a snapshot: a later SetUid or ResetForTests shows through
// it.
const ReportInfo& ZtReporter::Info() { return Reporter().info; }
bool ZtReporter::SendingEnabled() { return Reporter().gate.enable; }
int ZtReporter::FailCount() { return Reporter().gate.failCount; }
int ZtReporter::LastFailTime() { return Reporter().gate.lastFailTime; }

ZtReporter* ZtReporter::component() {
    auto host = Reporter().host.lock();
    return host && engine::Object::IsAlive(host.get()) ? host.get() : nullptr;
}

void ZtReporter::ResetForTests() {
    ReporterState& s = Reporter();
    // The handler goes first, so that errors logged while the host is destroyed are not reported.
    if (s.logHandler != 0) engine::Debug::RemoveMessageHandler(s.logHandler);
    if (auto host = s.host.lock(); host && engine::Engine::IsStarted() && engine::Object::IsAlive(host->gameObject())) {
        engine::DestroyImmediate(host->gameObject());
    }
    std::lock_guard guard(s.lock);
    s.inited = false;
    s.appId = 0;
    s.reportPath.clear();
    s.info = ReportInfo{};
    s.gate = ZtSendGate{};
    s.lastErrorReportSuccess = false;
    s.reportedMessages.clear();
    s.logging = false;
    s.logHandler = 0;
    s.host.reset();
    // A fresh counter rather than a store of 0: a routine from before the reset still holds the
    // old one and lowers that, so the new count cannot fall below zero.
    s.underWay = std::make_shared<std::atomic<int>>(0);
}

}  // namespace Zt
