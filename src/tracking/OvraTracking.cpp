/*
 * Runs the life of the tracking component, from start-up through identity changes and account
 * removal to teardown. Init prepares addresses, storage, a provisional identity and a session at
 * once, then leaves hydration, the session check and uploads to coroutines, the first of which
 * calls the ready callback. Who is tracked is told by two values together, the static userId and
 * the cache's isTmpID flag, with 0 meaning nobody. SetUserId and UnregisterAccount take effect
 * only once storage is usable. Teardown raises the shutdown flag first, which keeps
 * RunTrackingCoroutine from starting more work while the cache is disposed.
 */
#include "tracking/OvraTracking.h"

#include <fmt/format.h>

#include "core/PlatformLabel.h"
#include "engine/Application.h"
#include "engine/Time.h"
#include "tracking/OvraDeviceFingerprint.h"
#include "tracking/OvraJsonParser.h"
#include "tracking/OvraSdkLog.h"
#include "tracking/OvraTimeTickUtil.h"
#include "tracking/OvraTrackingCache.h"
#include "tracking/OvraTrackingCoroutineManager.h"

namespace Wexo_SDK {
namespace {

OvraTrackingCache* Cache() { return OvraTrackingCache::Instance(); }

std::string Trim(const std::string& s) {
    // isspace needs a value in the unsigned char range, so bytes above 127 are cast first. Text of
    // nothing but white space ends with b == e and gives "".
    std::size_t b = 0, e = s.size();
    while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
    while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
    return s.substr(b, e - b);
}

const char* TrueFalse(bool v) { return v ? "True" : "False"; }

}  // namespace

const char* ToString(UpdateState state) {
    switch (state) {
        case UpdateState::Idle: return "Idle";
        case UpdateState::Collecting: return "Collecting";
        case UpdateState::Sending: return "Sending";
        case UpdateState::CoolingDown: return "CoolingDown";
    }
    return "Idle";
}

// ---------------------------------------------------------------- settings and helpers

void OvraTracking::SetDebugMode(bool isDebug) {
    // Setting the same value again returns here, so a repeated call does not open a second debug
    // session.
    if (s_debugMode.load() == isDebug) return;
    if (isDebug) {
        // The flag goes up first because BeginSession writes its header only in debug mode.
        // Switching off can lower it first, since EndSession works whatever the mode.
        s_debugMode.store(true, std::memory_order_release);
        OvraDebugFileLog::BeginSession();
    } else {
        s_debugMode.store(false, std::memory_order_release);
        OvraDebugFileLog::EndSession();
    }
}

std::string OvraTracking::GetDebugLogFilePath() { return OvraDebugFileLog::LogFilePath(); }

int OvraTracking::GetReportBatchCount() {
    // Asking for the batch size never creates the front component.
    if (OvraTracking* t = Existing()) return t->BatchTriggerCount;
    return s_reportBatchCount;
}

// The match needs no slash after "/report", and everything from the match onward is replaced:
// "host/report/batch" becomes "host/healthy".
std::string OvraTracking::DeriveHealthyUrl(const std::string& reportUrl) {
    const std::size_t p = reportUrl.find("/report");
    if (p == std::string::npos) return reportUrl;
    return reportUrl.substr(0, p + 1) + "healthy";
}

std::string OvraTracking::BuildUserPropertyPostUrl(int userFlag, std::int64_t uid) {
    if (ReportPostUrl.empty()) return {};
    // An address that already has a query is extended with "&": "host/report?k=1" with flag 1 and
    // uid 7 gives "host/report?k=1&user=1&uid=7".
    return ReportPostUrl + (ReportPostUrl.find('?') == std::string::npos ? "?" : "&") + "user=" + std::to_string(userFlag) +
           "&uid=" + std::to_string(uid);
}

std::string OvraTracking::getOperatingSystemStr() { return PlatformLabel(); }

std::string OvraTracking::NewSessionId() { return std::to_string(UtcTicksSinceYearOne()); }

std::int64_t OvraTracking::Now() const { return OvraTimeTickUtil::GetEventTimesTamp(_needServerTime, _serverLocalTimeDiffSeconds); }

bool OvraTracking::IsAnonymousIdentity() const { return Cache()->isTmpID; }

bool OvraTracking::GetIsAnonymousIdentity() {
    OvraTracking* t = Existing();
    return t && t->IsAnonymousIdentity();
}

// Storage is ready in one of two ways: SQLite open with the memory cache hydrated, or the basic
// fallback store in use, which does not wait for the hydration flag. Both need IsCheck(), and a
// disposed cache is not ready in either case.
bool OvraTracking::EvaluateTrackingStorageReady() const {
    OvraTrackingCache* c = Cache();
    if (c->IsDisposed()) return false;
    if (c->GetSqliteStorageOpened() && c->GetMemoryCacheHydratedFlag() && c->IsCheck()) return true;
    return c->IsCheck() && c->UsesBasicFallbackStore();
}

// isError wins over warning. With neither set, the message appears only in debug mode.
void OvraTracking::LogInitOutcome(const std::string& message, bool isError, bool warning) {
    if (isError) {
        OvraSdkLog::Error(message);
    } else if (warning) {
        OvraSdkLog::Warn(message);
    } else {
        OvraSdkLog::DbgInfo(message);
    }
}

// Once shutdown has begun the routine is not handed to the manager, so a callback it carries is
// not called. The tag lets CancelAutoTrigger and OnDestroy stop these routines as a group.
void OvraTracking::RunTrackingCoroutine(engine::Routine routine) {
    if (ShuttingDown()) return;
    OvraTrackingCoroutineManager::Instance()->StartManagedCoroutine(std::move(routine), TrackingCoroutineTag);
}

void OvraTracking::CancelAutoTrigger() {
    // Raised before the stop, so that nothing new can start through RunTrackingCoroutine
    // afterwards.
    _isShuttingDown.store(true, std::memory_order_seq_cst);
    if (OvraTrackingCoroutineManager::HasInstance()) OvraTrackingCoroutineManager::Instance()->StopAllManagedCoroutines(TrackingCoroutineTag);
}

// ---------------------------------------------------------------- start

void OvraTracking::Init(const std::string& reportUrl, std::function<void()> onReadyForEvents) {
    try {
        Instance()->InitInstance(reportUrl, std::move(onReadyForEvents));
    } catch (const std::exception& e) {
        OvraSdkLog::DbgError(std::string("[OvraTracking] Init 异常: ") + e.what());
    }
}

void OvraTracking::InitInstance(const std::string& reportUrl, std::function<void()> onReadyForEvents) {
    OvraSdkLog::DbgInfo("[OvraTracking] Init 开始");
    ReportPostUrl = Trim(reportUrl);
    ReportHealthyUrl = DeriveHealthyUrl(ReportPostUrl);
    OvraSdkLog::DbgInfo("[OvraTracking] report_url=" + ReportPostUrl);
    OvraSdkLog::DbgInfo("[OvraTracking] healthy_url=" + ReportHealthyUrl);
    OvraSdkLog::DbgInfo(fmt::format("[OvraTracking] batch_count={0} interval_sec={1}", s_reportBatchCount, s_reportBatchIntervalSeconds));
    BootstrapTrackingStorageForEvents(true);
    // The static settings may have been changed before an instance existed; they are copied into
    // it before the periodic upload starts.
    ApplyReportBatchCount(s_reportBatchCount);
    BatchTriggerIntervalSeconds = s_reportBatchIntervalSeconds;
    OvraSdkLog::DbgInfo("[OvraTracking] 冷启动协程已投递（灌库、会话检查、定时上报）");
    RunTrackingCoroutine(CheckAndEndSessionIfNeededInternal(std::move(onReadyForEvents)));
    StartAutoTrigger();
    RunTrackingCoroutine(CheckServerTimeRoutine());
}

namespace {
JsonObject DefaultEventTemplate() {
    JsonObject t;
    t.Set("session_id", "");
    t.Set("session_dur", std::int64_t{0});
    return t;
}
}  // namespace

void OvraTracking::InitDataDic() {
    _baseEventTemplate = DefaultEventTemplate();
    _sqliteSimpleDataDic.clear();
    _sqliteUserDataDic.clear();
}

void OvraTracking::ChangeEventDataDic(const JsonObject* map) {
    if (map == nullptr) return;
    if (!_baseEventTemplate) _baseEventTemplate = DefaultEventTemplate();
    for (const auto& [key, value] : *map) _baseEventTemplate->Set(key, value);
}

// Reached from Init and again through EnsureEventAcceptanceReady, so the template, identity and
// session are created only where they are still missing.
void OvraTracking::BootstrapTrackingStorageForEvents(bool clearSessionFieldsWhenNotInSession) {
    // A template that already exists is kept, along with entries added earlier by
    // ChangeEventDataDic.
    if (!_baseEventTemplate) InitDataDic();
    _sessionWake = true;
    OvraTrackingCache* cache = Cache();
    cache->InitializeStorage();
    if (clearSessionFieldsWhenNotInSession && !IsInActiveSession()) {
        _eventTime = 0;
        _sessionId.clear();
    }
    // The identity comes from the first source that has one: the current userId, then the cache's
    // early restore, then an id derived from the device fingerprint and a fresh salt. The salt is
    // kept so that PersistInMemoryBootstrapIdentityIfNeeded can store it together with the id
    // later.
    if (userId == 0 && !cache->TryRestoreEarlyIdentity()) {
        _inMemoryTempUidSalt = NewTrackingGuid();
        std::int64_t id = OvraDeviceFingerprint::DeriveAnonymousIdNumeric(OvraDeviceFingerprint::DeriveTempUidNumericFromDeviceFingerprint(), _inMemoryTempUidSalt);
        // Zero means "no user" throughout this class, so a derived id of 0 is replaced by a random
        // one.
        if (id == 0) id = OvraDeviceFingerprint::AllocateRandomAnonymousNumericId();
        userId = id;
        cache->isTmpID = true;
    }
    // Done before a start event can be created, so that the event carries the identity just
    // chosen.
    RebuildPublicPropertiesString();
    if (!IsInActiveSession() && !cache->TryRestoreEarlyActiveSession()) CreateStartSessionEvent();
}

// The order matters: the session check needs hydrated data, and events held only in memory go to
// SQLite before the first upload is tried. The callback is taken by value so that it lives in the
// coroutine across the waits.
engine::Routine OvraTracking::CheckAndEndSessionIfNeededInternal(std::function<void()> onReadyForEvents) {
    OvraTrackingCache* cache = Cache();
    engine::Routine hydration = cache->WaitForHydrationRoutine();
    co_await std::move(hydration);
    engine::Routine check = cache->CheckAndEndSessionIfNeededRoutine();
    co_await std::move(check);
    cache->BackfillMemoryOnlyEventsToSqlite();
    if (IsInActiveSession()) UpdateSimpleData();
    TryTriggerUpdateServer();
    InitCompletionSnapshot s;
    s.SqliteStorageOpened = cache->GetSqliteStorageOpened();
    s.MemoryCacheHydrated = cache->GetMemoryCacheHydratedFlag();
    s.PersistedEventsHydrationFailed = cache->GetPersistedHydrationFailed();
    // A closed SQLite counts as hard only without the fallback store; a failed hydration counts as
    // hard in either case.
    s.HasHardIssue = s.PersistedEventsHydrationFailed || (!s.SqliteStorageOpened && !cache->UsesBasicFallbackStore());
    LogDefaultInitOutcome(s);
    // Called even when the snapshot shows a hard issue, so being called does not prove that
    // storage works.
    if (onReadyForEvents) onReadyForEvents();
}

// The conditions are tested separately, so one start can log several lines. With SQLite closed,
// the fallback in use, no hydration and no failure, it logs the fallback warning, the "not ready"
// warning, the "no hard error" line and the snapshot.
void OvraTracking::LogDefaultInitOutcome(const InitCompletionSnapshot& s) {
    const bool S = s.SqliteStorageOpened, M = s.MemoryCacheHydrated, F = s.PersistedEventsHydrationFailed, H = s.HasHardIssue;
    if (F) LogInitOutcome("[OvraTracking] 初始化摘要：SQLite 中会话/普通事件回填内存失败（见「缓存初始化失败」相关日志）。", true, false);
    if (!S && Cache()->UsesBasicFallbackStore()) {
        LogInitOutcome("[OvraTracking] 初始化摘要：SQLite 未打开，已使用基础 JSON 兜底（SessionID/EventTime/LastKnownUid/TempUid）；事件走内存上报。", false, true);
    } else if (!S) {
        LogInitOutcome("[OvraTracking] 初始化摘要：本地 SQLite 未打开，持久化与队列类能力不可用。", true, false);
    }
    if (S && !M && !F) LogInitOutcome("[OvraTracking] 初始化摘要：内存 SessionDic 回填与会话检查已完成；若仍无法打点请核对 IsReadyForEventIngest。", false, false);
    if (!M && (F || !S)) LogInitOutcome("[OvraTracking] 初始化摘要：内存缓存未就绪，与上方错误一并排查。", false, true);
    if (!H) LogInitOutcome("[OvraTracking] 初始化摘要：存储链路无硬错误；首次冷启动仅创建 start_session 等为正常路径，非故障。", false, false);
    LogInitOutcome(fmt::format("[OvraTracking] 初始化快照 sqlite={0} mem={1} hydration_fail={2} hard={3}", TrueFalse(S), TrueFalse(M), TrueFalse(F), TrueFalse(H)), false, false);
}

// ---------------------------------------------------------------- identity

void OvraTracking::RestorePersistedRealUserFromDb(std::int64_t uid) {
    userId = uid;
    Cache()->isTmpID = false;
    Cache()->ClearTempUidStorage();
}

void OvraTracking::ApplyPersistedTempUser(std::int64_t persistedTempId) {
    userId = persistedTempId;
    Cache()->isTmpID = true;
}

void OvraTracking::EnsureBootstrapTempIdentity() {
    if (userId != 0) return;
    userId = Cache()->CreateAndPersistNewTempUserId();
    Cache()->isTmpID = true;
}

void OvraTracking::PersistInMemoryBootstrapIdentityIfNeeded() {
    // A non-empty salt marks an id made in memory by the bootstrap. The isTmpID test keeps a real
    // uid bound in the meantime from being stored as an anonymous one.
    if (userId != 0 && !_inMemoryTempUidSalt.empty() && Cache()->isTmpID) Cache()->PersistTempUidIfMissing(userId, _inMemoryTempUidSalt);
}

// Gives 0 for a real user, for no user, and for an anonymous id that has not been stored yet.
std::int64_t OvraTracking::GetCurrentAnonymousId() const {
    if (!IsAnonymousIdentity() || userId == 0) return 0;
    std::int64_t id = 0;
    return Cache()->TryGetPersistedTempUserId(id) ? id : 0;
}

void OvraTracking::SetUserId(std::int64_t uid) {
    try {
        Instance()->SetUserIdInstance(uid);
    } catch (const std::exception& e) {
        OvraSdkLog::DbgError(std::string("SetUserId 异常: ") + e.what());
    }
}

void OvraTracking::SetUserIdInstance(std::int64_t uid) {
    // The call is dropped, not queued. Only a non-zero uid is worth a warning; clearing the user
    // this early is ignored silently.
    if (!EvaluateTrackingStorageReady()) {
        if (uid != 0) OvraSdkLog::Warn("[OvraTracking] SetUserId: 存储未就绪，已忽略。请在 Init 的 onReadyForEvents 回调之后绑定正式 uid。");
        return;
    }
    OvraTrackingCache* cache = Cache();
    if (uid != 0) {
        const bool wasTmp = cache->isTmpID;
        userId = uid;
        cache->isTmpID = false;
        // By the time the cache reports the match, userId, the flag and the public properties
        // already describe the real user.
        if (wasTmp) {
            RebuildPublicPropertiesString();
            cache->ReportMatchTempToRealAndClear(uid);
        }
        if (userId != 0 && cache->IsCheck() && !cache->isTmpID) {
            // A failed write is only logged: the uid stays bound for this run, though it may not
            // be there at the next start.
            try {
                cache->WriteLastKnownUid(userId);
            } catch (const std::exception& e) {
                OvraSdkLog::DbgWarning(std::string("持久化 LastKnownUid 失败: ") + e.what());
            }
        }
    } else {
        // A uid of 0 leaves nobody tracked: the identity is neither real nor anonymous.
        userId = 0;
        cache->isTmpID = false;
    }
    RebuildPublicPropertiesString();
}

void OvraTracking::UnregisterAccount(std::function<void()> onCompleted) {
    try {
        OvraTracking* t = Instance();
        t->RunTrackingCoroutine(t->UnregisterRoutine(std::move(onCompleted)));
    } catch (const std::exception& e) {
        OvraSdkLog::DbgError(std::string("UnregisterAccount 异常: ") + e.what());
    }
}

// Replaces a real identity with a new anonymous one. The early exits, for no session wake-up,
// storage not ready or an identity that is already anonymous, end without calling onCompleted.
engine::Routine OvraTracking::UnregisterRoutine(std::function<void()> onCompleted) {
    OvraTrackingCache* cache = Cache();
    if (!_sessionWake) co_return;
    if (!cache->IsCheck()) {
        OvraSdkLog::DbgWarning("UnregisterAccount: 存储未就绪");
        co_return;
    }
    if (cache->isTmpID) {
        OvraSdkLog::Warn("[OvraTracking] UnregisterAccount: 当前为匿名身份，不应调用注销/切匿名逻辑，已忽略（不会触发 onCompleted）。");
        co_return;
    }
    // Remembered now because userId is overwritten further down, where the new session still
    // depends on it.
    const bool wasFormalUser = userId != 0;
    // What was kept for the old account is dropped before the switch, so that the next identity
    // does not inherit it.
    _userDataStr.clear();
    _sqliteUserDataDic.erase(SimpleDataType::UserPro);
    _sqliteSimpleDataDic.erase(SimpleDataType::LastKnownUid);
    _hasNewUserPropertiesFlag.exchange(0);
    if (wasFormalUser) {
        if (!IsInActiveSession()) {
            _sessionId.clear();
            UpdateSimpleData();
        } else {
            // Created while the session id and userId still belong to the old account; clearing
            // the id first would leave the event without its session.
            CreateEndSessionEvent(0);
            _sessionId.clear();
        }
    }
    // Shared ownership keeps both values valid for the callback even if this coroutine is stopped
    // while the cache still holds it. The separate flag tells "not called" from an id of 0.
    auto newId = std::make_shared<std::int64_t>(0);
    auto called = std::make_shared<bool>(false);
    std::function<void(std::int64_t)> onNewId = [newId, called](std::int64_t id) {
        *newId = id;
        *called = true;
    };
    engine::Routine rotate = cache->PerformUnregisterStorageAndRotateTempRoutine(onNewId);
    co_await std::move(rotate);
    if (!*called) co_return;  // the storage step failed: logged there
    try {
        userId = *newId;
        cache->isTmpID = true;
        RebuildPublicPropertiesString();
        // Comes after the identity switch and the rebuild, so the new session belongs to the
        // anonymous id. If no formal user was bound, no session is opened here.
        if (wasFormalUser && *newId != 0) CreateStartSessionEvent();
    } catch (const std::exception& e) {
        OvraSdkLog::DbgError(std::string("UnregisterAccount 异常: ") + e.what());
    }
    // Outside the try block, so it still runs when switching the identity threw.
    if (onCompleted) onCompleted();
}

// ---------------------------------------------------------------- engine callbacks

void OvraTracking::OnApplicationPause(bool paused) {
    try {
        OvraTrackingCache* cache = Cache();
        if (cache->IsCheck() && cache->Worker()) cache->Worker()->SetWorkerThreadPriority();
        // On return to the foreground, pending events are offered for upload before the session
        // gap is checked.
        if (!paused) {
            updateServer();
            startNewSessionIfNeeded();
        }
    } catch (const std::exception& e) {
        OvraSdkLog::DbgWarning(std::string("OnApplicationPause cleanup skipped: ") + e.what());
    }
}

// Quitting leaves the cache open; it is disposed in OnDestroy.
void OvraTracking::OnApplicationQuit() {
    try {
        OvraTrackingCache* cache = Cache();
        if (cache->IsCheck() && cache->Worker()) cache->Worker()->SetWorkerThreadPriority();
    } catch (const std::exception& e) {
        OvraSdkLog::DbgWarning(std::string("OnApplicationQuit cleanup skipped: ") + e.what());
    }
}

void OvraTracking::OnDestroy() {
    try {
        _isShuttingDown.store(true, std::memory_order_seq_cst);
        if (OvraTrackingCoroutineManager::HasInstance()) OvraTrackingCoroutineManager::Instance()->StopAllManagedCoroutines(TrackingCoroutineTag);
        // A stopped upload can no longer reset the state itself, and ShutdownAndDisposeCache warns
        // about anything but Idle.
        SetState(UpdateState::Idle);
        ShutdownAndDisposeCache(3.0);
        OvraSdkLog::DbgInfo("[OvraTracking] OnDestroy 完成");
        // The file session closes last, so that messages from the disposal above still fall inside
        // it.
        if (s_debugMode.load()) OvraDebugFileLog::EndSession();
    } catch (const std::exception& e) {
        OvraSdkLog::DbgError(std::string("OnDestroy 异常: ") + e.what());
    }
    // These two steps stand outside the try block, so the manager is released and the base class
    // torn down even after a failure above.
    OvraTrackingCoroutineManager::ReleaseInstance();
    ComponentSingleton<OvraTracking>::OnDestroy();
}

void OvraTracking::ShutdownAndDisposeCache(double /*waitSeconds*/) {
    // The destroy path has just set Idle, so one look is enough; nothing to spin on.
    {
        std::lock_guard lock(_stateLock);
        if (_currentState != UpdateState::Idle) OvraSdkLog::DbgWarning(fmt::format("释放时仍有未完成操作，状态: {0}", ToString(_currentState)));
    }
    // Caught here so that a failing Dispose does not make OnDestroy skip its closing log steps.
    try {
        Cache()->Dispose();
    } catch (const std::exception& e) {
        OvraSdkLog::DbgError(std::string("释放缓存异常: ") + e.what());
    }
}

}  // namespace Wexo_SDK
