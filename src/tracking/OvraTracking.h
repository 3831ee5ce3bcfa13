#pragma once
// The tracking SDK's front component on the kept object "OvraTracking": the identity of the
// tracked person (real, anonymous or none), sessions opened and closed under the 300 s gap rule,
// the public properties every event carries, user properties, and the upload of cached events
// in batches (one upload at a time: Idle -> Collecting -> Sending -> Idle, or CoolingDown 5 s
// after a failure) with the server-clock offset from the health request's "Date". The event
// cache (OvraTrackingCache) owns the events and the stored key-values. Main thread; waits
// count real time, so uploads go on while the game's time scale is 0.

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/Coroutine.h"
#include "tracking/ComponentSingleton.h"
#include "tracking/EventRecords.h"
#include "tracking/JsonValue.h"

namespace Wexo_SDK {

class OvraTrackingCache;

enum class UpdateState : std::int32_t { Idle = 0, Collecting = 1, Sending = 2, CoolingDown = 3 };
const char* ToString(UpdateState state);

struct InitCompletionSnapshot {
    bool SqliteStorageOpened = false;
    bool MemoryCacheHydrated = false;
    bool PersistedEventsHydrationFailed = false;
    bool HasHardIssue = false;
};

using SimpleDataMap = std::map<SimpleDataType, JsonValue>;

class OvraTracking : public ComponentSingleton<OvraTracking> {
public:
    static constexpr std::string_view kTypeName = "OvraTracking";
    std::string TypeName() const override { return std::string(kTypeName); }

    static constexpr int UserPropertiesUtf8AdvisoryWarnThresholdBytes = 1048576;
    static constexpr int UserPropertiesMaxAttempts = 3;
    static constexpr double UserPropertiesRetryDelaySeconds = 5.0;
    static constexpr const char* StartSession = "start_session";
    static constexpr const char* EndSession = "end_session";
    static constexpr const char* TrackingCoroutineTag = "OvraTracking";
    static constexpr std::int64_t MaxAllowedTimeDiffSeconds = 300;
    static constexpr int BatchTimeoutSeconds = 10;
    static constexpr int HealthTimeoutSeconds = 5;

    // ---- process-wide ----
    static inline std::atomic<bool> s_debugMode{false};
    static inline std::string ReportPostUrl;
    static inline std::string ReportHealthyUrl;
    static inline int s_reportBatchCount = 30;
    static inline int s_reportBatchIntervalSeconds = 15;
    static inline std::int64_t userId = 0;

    // ---- public operations ----
    static void Init(const std::string& reportUrl, std::function<void()> onReadyForEvents);
    static void SetUserId(std::int64_t uid);
    static bool GetIsAnonymousIdentity();
    static std::int64_t GetUserId() { return userId; }
    static void ReportEvent(const std::string& eventName);
    static void ReportEvent(const std::string& eventName, const std::string& eventData);
    static void ReportEvent(std::shared_ptr<EventData> eventData);
    static void ReportEvent(std::shared_ptr<SessionEventData> eventData);
    static void SetUserProperties(const std::optional<std::string>& userPropertiesJson);
    static bool RemoveUserPropertiesKeys(const std::vector<std::string>& keys);
    static void SetOpenExtraUser(bool openExtraUser);
    static std::string GetUserPropertiesJsonSnapshot();
    static int GetUserPropertiesUtf8PayloadByteCount();
    static void UnregisterAccount(std::function<void()> onCompleted);
    static void SetReportBatchCount(int batchCount);
    static void SetReportBatchIntervalSeconds(int seconds);
    static void SetDebugMode(bool isDebug);
    static bool GetDebugMode() { return s_debugMode.load(std::memory_order_acquire); }
    static std::string GetDebugLogFilePath();
    // The instance's batch size in force, or s_reportBatchCount without an instance.
    static int GetReportBatchCount();
    // "healthy" after the first "/report/" of the address, or the address itself.
    static std::string DeriveHealthyUrl(const std::string& reportUrl);
    static std::string BuildUserPropertyPostUrl(int userFlag, std::int64_t uid);
    // The platform label sent as "os".
    static std::string getOperatingSystemStr();
    // A session id: now (device clock) as 100 ns ticks since 0001-01-01, in decimal.
    static std::string NewSessionId();

    bool IsAnonymousIdentity() const;

    // ---- for the event cache ----
    bool EvaluateTrackingStorageReady() const;
    bool CanPersistSessionState() const { return EvaluateTrackingStorageReady(); }
    std::int64_t ReadPersistedUserId() const { return userId; }
    void RestorePersistedRealUserFromDb(std::int64_t uid);
    void ApplyPersistedTempUser(std::int64_t persistedTempId);
    void EnsureBootstrapTempIdentity();
    void PersistInMemoryBootstrapIdentityIfNeeded();
    std::int64_t GetCurrentAnonymousId() const;
    bool IsInActiveSession() const { return !_sessionId.empty(); }
    bool inSession() const { return IsInActiveSession(); }
    void EnsureEventAcceptanceReady() { BootstrapTrackingStorageForEvents(false); }
    void ConfigureExtraUserPropertyPayload(bool on) { _extraUser = on; }
    std::string& CacheUserDataJson() { return _userDataStr; }
    const std::string& CacheSessionId() const { return _sessionId; }
    void SetCacheSessionId(const std::optional<std::string>& id) { _sessionId = id.value_or(""); }
    std::int64_t& CacheEventTime() { return _eventTime; }
    std::int64_t& CacheStartEventTimestamp() { return _startEventTimestamp; }
    bool CacheNeedServerTime() const { return _needServerTime; }
    std::int64_t CacheServerLocalTimeDiffSeconds() const { return _serverLocalTimeDiffSeconds; }
    int CacheStartEndTimeInterval() const { return _startEndTimeInterval; }
    void RunTrackingCoroutine(engine::Routine routine);
    void CancelAutoTrigger();
    static void LogInitOutcome(const std::string& message, bool isError, bool warning);

    // ---- events and sessions ----
    void SubmitTypedTrackingEvent(std::shared_ptr<EventData> eventData);
    void SubmitTypedTrackingEvent(std::shared_ptr<SessionEventData> eventData);
    void ProcessNormalEvent(std::shared_ptr<EventData> e);
    void ProcessSessionEvent(std::shared_ptr<SessionEventData> s);
    void CreateStartSessionEvent();
    void CreateEndSessionEvent(std::int64_t eventTime);
    void SendStartAndEndSessionEvent();
    void startNewSessionIfNeeded();
    bool isWithinMinTimeBetweenSessions() const;
    JsonObject CreateEventProperties() const;
    // Copies every entry of `map` into the session-event template (a known key keeps its place,
    // a new one goes last); a null map changes nothing. "session_id" and "session_dur" are still
    // set per session event.
    void ChangeEventDataDic(const JsonObject* map);
    void UpdateSimpleData();
    void RebuildPublicPropertiesString();
    std::string GetPublicPropertiesString();
    void InvalidatePublicProperties() { _publicPropertiesDirty = true; }
    std::int64_t Now() const;

    // ---- upload ----
    void TryTriggerUpdateServer();
    void updateServer();
    void StartAutoTrigger();
    void ApplyReportBatchCount(int batchCount);
    UpdateState CurrentState();

    // Events per batch and pending-count threshold in force.
    int BatchTriggerCount = 30;
    int BatchTriggerIntervalSeconds = 15;

protected:
    void OnApplicationPause(bool paused) override;
    void OnApplicationQuit() override;
    void OnDestroy() override;

private:
    void InitInstance(const std::string& reportUrl, std::function<void()> onReadyForEvents);
    void BootstrapTrackingStorageForEvents(bool clearSessionFieldsWhenNotInSession);
    void InitDataDic();
    engine::Routine CheckAndEndSessionIfNeededInternal(std::function<void()> onReadyForEvents);
    void LogDefaultInitOutcome(const InitCompletionSnapshot& s);
    void SetUserIdInstance(std::int64_t uid);
    engine::Routine UnregisterRoutine(std::function<void()> onCompleted);
    void SubmitNamedEventOnlyCore(const std::string& eventName);
    void SubmitNamedEventWithJsonPayloadCore(const std::string& eventName, const std::string& eventData);
    void ShutdownAndDisposeCache(double waitSeconds);

    engine::Routine AutoTriggerLoop();
    engine::Routine SafeUpdateServerRoutine();
    engine::Routine SendBatchDataRoutine(std::string listStr, std::map<SessionType, std::vector<std::string>>* showDic, bool* success);
    void CleanupSessionCache(std::map<SessionType, std::vector<std::string>>& showDic);
    void SetState(UpdateState state);
    bool MergeUserPropertiesJson(const std::string& text);
    bool PersistUserPropertiesFromDictionary(const JsonObject* map);
    bool RemoveUserPropertiesKeysInternal(const std::vector<std::string>& keys);
    // The user properties' JSON object text as kept ("" when none).
    std::string GetUserPropertiesJsonSnapshotInternal() const;
    engine::Routine SendUserDataWithRetryRoutine(std::string userData);
    engine::Routine SendUserDataOnceRoutine(std::string userData, bool* success);
    static void LogUserPropertiesPayloadAdvisoryTooLargeIfNeeded(int utf8ByteCount, const std::string& context);
    engine::Routine CheckServerTimeRoutine();
    bool ShuttingDown() const { return _isShuttingDown.load(std::memory_order_seq_cst); }

    int _startEndTimeInterval = 300;
    std::string _sessionId;
    bool _sessionWake = false;
    std::int64_t _startEventTimestamp = 0;
    std::int64_t _eventTime = 0;
    std::optional<JsonObject> _baseEventTemplate;
    SimpleDataMap _sqliteSimpleDataDic;
    std::atomic<bool> _isShuttingDown{false};
    SimpleDataMap _sqliteUserDataDic;
    std::string _userDataStr;
    bool _extraUser = true;
    std::atomic<int> _hasNewUserPropertiesFlag{1};
    bool _needServerTime = false;
    std::int64_t _serverLocalTimeDiffSeconds = 0;
    UpdateState _currentState = UpdateState::Idle;
    std::mutex _stateLock;
    bool _publicPropertiesDirty = true;
    std::string _inMemoryTempUidSalt;
    bool _serverTimeCheckRunning = false;
};

}  // namespace Wexo_SDK
