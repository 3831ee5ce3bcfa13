/*
 * Brings the app up from its root component and carries it through frames, pauses and destruction.
 * Start requests the version, shows the loading view, registers this object and sets up telemetry,
 * then queues one routine that starts the bridges and another that builds the state machine and
 * the modules. Update ticks the state machine only after both routines have raised their flags.
 * The bridges and their flag sit in process-wide state, so InitSDK can finish without the
 * component, while the state machine and the module list belong to the object.
 */
#include "root/RadavClient.h"
#include "root/RadavClientBoot.h"

#include <charconv>
#include <exception>
#include <fmt/format.h>
#include <string>
#include <system_error>

#include "core/ADLocalLog.h"
#include "core/AppConst.h"
#include "root/AppRunState.h"
#include "root/AppStartupState.h"
#include "root/AppUpdateState.h"
#include "core/CoroutineManager.h"
#include "root/GMFloatBtn.h"
#include "core/GameLogUtil.h"
#include "core/Logger.h"
#include "core/LuaModule.h"
#include "core/PersistentDataMgr.h"
#include "core/RadavConst.h"
#include "engine/Application.h"
#include "engine/ComponentFactory.h"
#include "engine/Debug.h"
#include "engine/GameObject.h"
#include "engine/Resources.h"
#include "engine/Scene.h"
#include "engine/Time.h"
#include "core/LocalHotfix.h"
#include "hotupdate/ResourceManager.h"
#include "hotupdate/UpdateManager.h"
#include "net/TcpClient.h"
#include "sdk/AdjustToolKit.h"
#include "sdk/FBToolKit.h"
#include "sdk/FirebaseUtils.h"
#include "sdk/NativeToolkit.h"
#include "sdk/TrtcUtil.h"
#include "sdk/WebViewUtils.h"
#include "telemetry/RuRidevadizMgr.h"
#include "telemetry/ZtFileUpload.h"
#include "telemetry/ZtReporter.h"
#include "tracking/HalcyraAnalyseSystem.h"
#include "ui/InitErrorTipsHelper.h"
#include "ui/LogManager.h"
#include "ui/PanelManager.h"
#include "ui/RedPointManager.h"

using Corlanix::CoroutineManager;
using Halcyra::SDK::ISDKBehaviour;

namespace {

constexpr const char* kDefaultDevCollectorUrl = "http://127.0.0.1:8088/collect";
constexpr const char* kDefaultDevQuickDebugUrl = "http://127.0.0.1:8089";
constexpr int kDevTelemetryAppId = 10003;

// State that outlives a single root object. `instance` does not own the root, so the destructor
// and OnDestroy have to clear it.
struct ProcessState {
    RadavClient* instance = nullptr;
    bool isInitSDK = false;
    std::vector<std::shared_ptr<ISDKBehaviour>> sdkBehaviourObjs;
    std::string devCollectorUrl = kDefaultDevCollectorUrl;
    std::string devQuickDebugUrl = kDefaultDevQuickDebugUrl;
    RadavClient::BridgeListHook bridgeListHook;
};

// Built on first use, so it is ready even when a setter is called before any root object exists.
ProcessState& Process() {
    static ProcessState state;
    return state;
}

const char* TrueFalse(bool value) { return value ? "True" : "False"; }

bool DebugOrLocalHotfix() { return ScriptFramework::AppConst::DebugMode() || LocalHotfix::isLocalHotfix; }

// The full text of the error in flight: its message, or a note for an error of unknown type.
std::string CurrentErrorText() {
    try {
        throw;
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unknown error";
    }
}

// The last path segment: the in-game console is named after its template.
std::string LastSegment(const std::string& path) {
    const auto slash = path.find_last_of('/');
    // "a/b/Console" gives "Console"; a path without a slash is returned whole.
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

RadavClient::RadavClient() = default;
RadavClient::~RadavClient() {
    // The comparison keeps a dying older root from unregistering a newer one that has taken its
    // place.
    if (Process().instance == this) SetInstance(nullptr);
}

RadavClient* RadavClient::Instance() { return Process().instance; }
void RadavClient::SetInstance(RadavClient* root) {
    Process().instance = root;
    RootServices::SetHost(root);
    if (root) InstallRootServices();
}
bool RadavClient::isInitSDK() { return Process().isInitSDK; }
const std::vector<std::shared_ptr<ISDKBehaviour>>& RadavClient::sdkBehaviourObjs() {
    return Process().sdkBehaviourObjs;
}

const std::string& RadavClient::DevCollectorUrl() { return Process().devCollectorUrl; }
void RadavClient::SetDevCollectorUrl(std::string url) { Process().devCollectorUrl = std::move(url); }
const std::string& RadavClient::DevQuickDebugUrl() { return Process().devQuickDebugUrl; }
void RadavClient::SetDevQuickDebugUrl(std::string url) { Process().devQuickDebugUrl = std::move(url); }

void RadavClient::SetBridgeListHook(BridgeListHook hook) { Process().bridgeListHook = std::move(hook); }

void RadavClient::ResetProcessState() {
    Process() = ProcessState{};
    RootServices::Reset();
}

// ---- loading progress, abort, quit ---------------------------------------------------------

void RadavClient::UpdateProgress(const std::string& info, float progress) { RootServices::UpdateProgress(info, progress); }

void RadavClient::UpdateProgress(const std::string& info, float progress, bool isDownload,
                                 const std::string& sizeStr, const std::string& speedStr) {
    RootServices::UpdateProgress(info, progress, isDownload, sizeStr, speedStr);
}

void RadavClient::AbortErrorHandler(const std::string& errorCode, const std::string& logMessage) {
    InitErrorTipsHelper::Show("AError", errorCode, logMessage);
    CoroutineManager::StopAllCoroutine();
}

void RadavClient::QuitApplication() { RootServices::QuitApplication(); }

// Returns false until InitGameState has created the machine.
bool RadavClient::ChangeState(std::uint32_t state) { return fsm_ ? fsm_->ChangeState(state) : false; }

// ---- start-up --------------------------------------------------------------------------------

void RadavClient::Start() {
    CoroutineManager::AddCoroutine(UpdateManager::RequestVersionInfo(false, -1));
    // Not a scene panel: the scripts close it with IMO.ClosePanel once their own screen is up.
    PanelManager::getInstance().CreatePanel(RadavConst::LoadingViewPath(), std::string(), false);
    // Registered before the steps below, so that code they run can already reach this object
    // through Instance() or RootServices.
    SetInstance(this);
    InitZtUpload();
    Initialize();
}

void RadavClient::InitZtUpload() {
    const std::string id = RadavConst::ZtReporterID();
    int appId = 0;
    const char* first = id.data();
    const char* last = id.data() + id.size();
    auto [end, ec] = std::from_chars(first, last, appId);
    // The id counts only when the whole text is a number that fits an int: "123" gives 123, while
    // "12a" stops before the end and gives 0, as do an empty and an overflowing text.
    if (ec != std::errc() || end != last) appId = 0;

    const std::string url = RadavConst::ZtReporterUrl();
    // The last word is appended without a separator, so a base of "x/" gives "x/upload". The
    // upload is set up on every platform; the reporters below only on the four that the switch
    // lets through.
    Zt::ZtFileUpload::Init(appId, url + "upload");

    switch (engine::Application::platform()) {
        case engine::RuntimePlatform::OSXPlayer:
        case engine::RuntimePlatform::WindowsPlayer:
        case engine::RuntimePlatform::IPhonePlayer:
        case engine::RuntimePlatform::Android:
            break;
        default:
            return;
    }

    // Debug mode sends telemetry to the development addresses under its own app id and leaves
    // ZtReporter uninitialised; the parsed id serves the other branch and the upload.
    if (ScriptFramework::AppConst::DebugMode()) {
        Zt::RuRidevadizMgr::Init(kDevTelemetryAppId, DevCollectorUrl());
        Zt::RuRidevadizMgr::EnableQuickDebug(DevQuickDebugUrl(), kDevTelemetryAppId, 5.0f, false);
        Zt::RuRidevadizMgr::SetQuickDebugPathDepth("setparent", 6);
        Zt::RuRidevadizMgr::SetQuickDebugPathDepth("setactive", 6);
    } else {
        Zt::ZtReporter::Init(appId, url + "report");
        Zt::RuRidevadizMgr::Init(appId, url + "collect");
    }
}

void RadavClient::Initialize() {
    // The field starts as true. Clearing it makes the first pause count as a change, while a
    // resume with no pause before it does not.
    mIsPause_ = false;

    const bool verbose = DebugOrLocalHotfix();
    engine::Debug::SetFilterLogType(verbose ? engine::LogType::Log : engine::LogType::Error);

    engine::Application::SetTargetFrameRate(30);
    engine::Application::SetSleepTimeout(engine::SleepTimeout::NeverSleep);

    if (verbose) CoroutineManager::AddCoroutine(DelayInitInGameConsole());

    // The two routines take turns at their waits, so neither may rely on the other having
    // finished. Update checks a flag from each.
    CoroutineManager::AddCoroutine(InitSDK());
    CoroutineManager::AddCoroutine(InitGameState());

    // The work-around needs a stored "fixAndroidO" above 0 and API level 26 (Android 8.0) or
    // later. The level is queried only when the stored value allows it.
    if (PersistentDataMgr::GetInt("fixAndroidO", 0) > 0 && NativeToolkit::Instance()->GetAPILevel() > 25) {
        CoroutineManager::AddCoroutine(BeginFix());
    }

    HalcyraAnalyseSystem::Init();
    HalcyraAnalyseSystem::ReportEvent(HalcyraAnalyseSystem::EventData{"click_app", std::nullopt});
}

// Attaches the helper components, then starts the bridges one after another with a 0.1 s pause
// after each. With four bridges the ready flag, and so the first state machine tick, comes at
// least about 0.4 s later.
engine::Routine RadavClient::InitSDK() {
    engine::GameObject* host = gameObject();
    host->AddComponent<ADLocalLog>();
    if (DebugOrLocalHotfix()) {
        logM_ = host->AddComponent<LogManager>().get();
        host->AddComponent<GMFloatBtn>();
    }
    WebViewUtils::Instance();

    // From here on the routine uses only process-wide state: it runs on the routine host, which
    // outlives this component.
    if (Process().isInitSDK) co_await engine::WaitForNextFrame{};

    Process().sdkBehaviourObjs = {AdjustToolKit::Instance(), FirebaseUtils::Instance(), TrtcUtil::Instance(),
                                  FBToolKit::Instance()};
    if (Process().bridgeListHook) Process().bridgeListHook(Process().sdkBehaviourObjs);
    // Names are matched to bridges by position, so they must follow the order of the list above,
    // and a hook that edits the list has to keep that order and length.
    static constexpr const char* kBridgeNames[] = {"AdjustToolKit", "FirebaseUtils", "TrtcUtil", "FBToolKit"};
    // The loop suspends between bridges, and the process-wide list may be replaced meanwhile. The
    // copy keeps the bridges alive and the index valid.
    const auto bridges = Process().sdkBehaviourObjs;
    for (std::size_t i = 0; i < bridges.size(); ++i) {
        // A bridge that fails to start is logged; the others still start and start-up goes on.
        try {
            bridges[i]->OnInit();
        } catch (...) {
            Logger::Error(fmt::format("InitSDK: {}.OnInit failed: {}", kBridgeNames[i], CurrentErrorText()));
        }
        co_await engine::WaitForSeconds{0.1f};
    }
    // Reached even when bridges failed to start, so a failing bridge does not hold back the state
    // machine.
    Process().isInitSDK = true;
}

engine::Routine RadavClient::InitGameState() {
    fsm_ = std::make_unique<Corlanix::YarrowhallFSMStateMachine>();
    fsm_->AddState(std::make_shared<AppStartupState>(), true);
    fsm_->AddState(std::make_shared<AppUpdateState>(), false);
    auto runState = std::make_shared<AppRunState>();
    fsm_->AddState(runState, false);
    // Raised only once the machine exists and has its three states, because Update dereferences
    // fsm_ on the strength of this flag.
    isInitFSM_ = true;

    // The routine runs on the routine host; it holds the run state itself and asks for the root
    // object again after the wait, so a root object destroyed meanwhile is never touched.
    co_await engine::WaitForSeconds{0.1f};
    runState->CreateModules();
    co_await engine::WaitForNextFrame{};
}

// Being static, the routine holds no root object across its wait.
engine::Routine RadavClient::DelayInitInGameConsole() {
    co_await engine::WaitForNextFrame{};
    InitInGameConsole();
}

void RadavClient::InitInGameConsole() {
    const std::string path = RadavConst::InGameConsolePrefabPath();
    const std::string consoleName = LastSegment(path);
    // A console left from an earlier start is kept, so there is never a second one from here.
    if (engine::GameObject::Find(consoleName) != nullptr) return;
    auto prefab = engine::Resources::Load<engine::GameObject>(path);
    if (!prefab) {
        engine::Debug::LogWarning(
            fmt::format("InitInGameConsole: the in-game console template {} is missing (path: {})", consoleName, path));
        return;
    }
    auto console = engine::Instantiate(*prefab, nullptr);
    // The lookup at the top goes by this name; without it the next call would not recognise the
    // console and would create another.
    console->set_name(consoleName);
    console->SetActive(true);
    // The template may already carry the component. Otherwise it is added by name, which is tried
    // only for a type the factory knows.
    if (console->GetComponent("DebugConsoleUICompat")) return;
    if (!engine::ComponentFactory::IsRegistered("DebugConsoleUICompat")) {
        engine::Debug::LogWarning("InitInGameConsole: the component DebugConsoleUICompat is not available");
        return;
    }
    console->AddComponent("DebugConsoleUICompat");
}

// Retries while the fix reports false; an exception ends the routine at once. Attempts run from 1
// to kMaxFixAttempts (30) with a one-second wait between them, so it gives up after about 29
// seconds of waiting.
engine::Routine RadavClient::BeginFix() {
    for (int attempt = 1;; ++attempt) {
        bool fixed = false;
        try {
            fixed = NativeToolkit::FixAndroidOCrash();
        } catch (...) {
            engine::Debug::LogError("FixAndroidOCrash Error ! " + CurrentErrorText());
            co_return;
        }
        if (fixed) {
            engine::Debug::Log("FixAndroidOCrash Suceecss");
            co_return;
        }
        if (attempt >= kMaxFixAttempts) {
            engine::Debug::LogWarning(fmt::format("FixAndroidOCrash gave up after {} attempts", attempt));
            co_return;
        }
        co_await engine::WaitForSeconds{1.0f};
    }
}

// ---- per frame ---------------------------------------------------------------------------

void RadavClient::Update() {
    try {
        // Both flags are needed: the bridge flag may be left over from an earlier root while this
        // object's fsm_ is still null.
        if (Process().isInitSDK && isInitFSM_) {
            fsm_->Update(engine::Time::deltaTime(), engine::Time::unscaledDeltaTime());
        }
        // Runs from the first frame, whatever the flags say, so resource work can progress during
        // start-up. An exception from the state machine skips it for that frame.
        ResourceManager::getInstance().Update();
    } catch (...) {
        // The frame of the root object ends here; the error goes to the engine's log.
        engine::Debug::LogException(CurrentErrorText());
    }
}

// ---- pause and resume --------------------------------------------------------------------

void RadavClient::OnApplicationPause(bool isPause) {
    // Bridges hear every callback, repeated ones included; only the script notice below is limited
    // to real changes. Before InitSDK has built the list this loop does nothing.
    const auto bridges = Process().sdkBehaviourObjs;
    for (const auto& bridge : bridges) bridge->OnApplicationPause(isPause);
    ApplicationStateChange(isPause);
}

// Tells the scripts about a real change of state: code 60004 with the pause time, or 60003 with
// the seconds spent away, both as text. Paused at 12.5 and resumed at 42.75, the scripts get
// "12.5" and then "30.25".
void RadavClient::ApplicationStateChange(bool isPause) {
    const bool changed = isPause != mIsPause_;
    engine::Debug::LogWarning(std::string("ApplicationStateChange:") + TrueFalse(isPause) + TrueFalse(changed));
    if (changed) {
        mIsPause_ = isPause;
        const float now = static_cast<float>(engine::Time::realtimeSinceStartup());
        if (isPause) {
            mPauseTime_ = now;
            engine::Debug::Log(fmt::format("暂停{}", now));
            auto lua = FindModule<LuaModule>("LuaModule");
            // Modules are created some time after start-up and the scripts may not define the
            // function yet; in either case the notice is dropped, not kept for later.
            if (lua && lua->HasFunction("LuaAPI.Tcp.OnSocket")) {
                lua->CallFunction("LuaAPI.Tcp.OnSocket", 60004, 0, fmt::format("{}", mPauseTime_));
            }
        } else {
            engine::Debug::Log(fmt::format("运行{}", now));
            const float away = now - mPauseTime_;
            // A resume before Initialize counts as a change, since mIsPause_ starts as true, but
            // mPauseTime_ is then still -1 and no time away is reported.
            if (mPauseTime_ > 0.0f && away > 0.0f) {
                auto lua = FindModule<LuaModule>("LuaModule");
                if (lua && lua->HasFunction("LuaAPI.Tcp.OnSocket")) {
                    lua->CallFunction("LuaAPI.Tcp.OnSocket", 60003, 0, fmt::format("{}", away));
                }
            }
        }
    }
    // Outside the change test, so it runs on each resume callback, even a repeated one.
    if (!isPause) FBToolKit::FacebookActivateApp();
}

// ---- destruction ------------------------------------------------------------------------

void RadavClient::OnDestroy() {
    // Every step runs even when an earlier one fails: the connection is closed, the log file is
    // closed and the bridges are told in every case.
    auto step = [](std::string_view what, auto&& action) {
        try {
            action();
        } catch (...) {
            engine::Debug::LogError(fmt::format("RadavClient.OnDestroy: {} failed: {}", what, CurrentErrorText()));
        }
    };
    step("RedPointManager.Release", [] { RedPointManager::Release(); });
    // Modules go before the connection is closed: a registered NetModule removes its handlers
    // here, so the disconnect below cannot call into it.
    step("RemoveAllModules", [this] { RemoveAllModules(); });
    step("FSM.Release", [this] {
        // Null when the object is destroyed before InitGameState has run.
        if (fsm_) fsm_->Release();
    });
    step("TcpClient.disConnect", [] { Corlanix::TCP::TcpClient::getInstance()->disConnect(); });
    step("GameLogUtil.CloseLogFile", [] { GameLogUtil::CloseLogFile(); });
    const auto bridges = Process().sdkBehaviourObjs;
    for (const auto& bridge : bridges) {
        step("ISDKBehaviour.OnDestroy", [&bridge] { bridge->OnDestroy(); });
    }
    // Cleared last, so the steps above can still reach the root through Instance() and
    // RootServices. The destructor's own check then finds nothing to do.
    if (Process().instance == this) SetInstance(nullptr);
}

// ---- module registry --------------------------------------------------------------------

bool RadavClient::AddModule(std::shared_ptr<Corlanix::IGameModule> module) {
    if (!module) {
        Logger::Error("RadavClient.AddModule Failed , module is null");
        return false;
    }
    std::string moduleName = module->Name();
    if (HasModule(moduleName)) {
        Logger::Error(fmt::format("RadavClient.AddModule Failed ,{0} always added", moduleName));
        return false;
    }
    modules_.emplace_back(std::move(moduleName), std::move(module));
    return true;
}

// The module is released while still registered, so it can be found by name during its own
// OnRelease. An unknown name is ignored.
void RadavClient::RemoveModule(const std::string& name) {
    for (auto it = modules_.begin(); it != modules_.end(); ++it) {
        if (it->first != name) continue;
        // This copy keeps the module alive until the erase is done, even if OnRelease drops the
        // registry's entry.
        std::shared_ptr<Corlanix::IGameModule> module = it->second;
        module->OnRelease();
        // OnRelease may have changed the registry: look the entry up again before erasing.
        for (auto again = modules_.begin(); again != modules_.end(); ++again) {
            // Compared by pointer and not by name, so a replacement registered under the same name
            // during OnRelease stays.
            if (again->second == module) {
                modules_.erase(again);
                break;
            }
        }
        return;
    }
}

void RadavClient::RemoveAllModules() {
    // The loop walks a copy, in insertion order, because OnRelease may change modules_ and
    // invalidate its iterators. Modules added meanwhile are dropped by the clear without a release
    // call.
    const ModuleList snapshot = modules_;
    for (const auto& entry : snapshot) entry.second->OnRelease();
    modules_.clear();
}

// A linear search; AddModule keeps names unique, so the first match is the only one. The caller
// shares ownership, so the module survives a removal while in use.
std::shared_ptr<Corlanix::IGameModule> RadavClient::FindModule(const std::string& name) const {
    for (const auto& entry : modules_) {
        if (entry.first == name) return entry.second;
    }
    return nullptr;
}

bool RadavClient::HasModule(const std::string& name) const { return FindModule(name) != nullptr; }

int RadavClient::ModuleCount() const { return static_cast<int>(modules_.size()); }
