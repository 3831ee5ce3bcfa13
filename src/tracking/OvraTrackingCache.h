#pragma once
// OvraTrackingCache keeps the tracking SDK's events from the moment they are recorded until
// the endpoint accepted them: in memory, in two buckets keyed by uuid (session events and
// normal events), and as rows of "ovra_sdk_cache.db" so that they survive a restart (read back
// at start-up: hydration). Every database call runs on the "SqliteWorkQueue" worker; the main
// thread posts and goes on, waits, or (hydration) polls once per frame from a routine.
// Without a usable database the cache keeps events in memory only.
//
// A bucket keeps its entries in slots: a new entry takes the most recently freed slot, or a new
// one at the end; iteration runs in slot order. Main thread, except the worker's jobs.
// It also keeps the identity and session values the front needs across restarts (the session,
// the last event's time, user properties, the last real user id, the anonymous id with its
// salt): rows of the key-value table, or the fallback JSON store without a database.

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/Coroutine.h"
#include "tracking/EventRecords.h"
#include "tracking/SqliteWorkQueue.h"

namespace Tarnwell {
class SQLiteManager;
}

namespace Wexo_SDK {

// One bucket: uuid -> record, in slot order.
class EventBucket {
public:
    bool Contains(const std::string& uuid) const { return index_.count(uuid) != 0; }
    // False when the uuid is already there.
    bool Add(const std::string& uuid, TrackingRecord record);
    bool Remove(const std::string& uuid);
    const TrackingRecord* Find(const std::string& uuid) const;
    std::size_t size() const { return index_.size(); }
    void Clear();
    template <class F>
    void ForEach(F&& f) const {
        for (const auto& slot : slots_) {
            if (slot && !f(slot->first, slot->second)) return;
        }
    }

private:
    std::vector<std::optional<std::pair<std::string, TrackingRecord>>> slots_;
    std::vector<std::size_t> free_;  // freed slots, the most recent last
    std::unordered_map<std::string, std::size_t> index_;
};

class OvraTrackingCache : public Singleton<OvraTrackingCache> {
public:
    static constexpr int DataCount = 5000;
    static constexpr int BatchDeleteSize = 20;
    static constexpr const char* DbFileName = "ovra_sdk_cache.db";
    static constexpr const char* HydrationTag = "OvraSqliteHydration";

    OvraTrackingCache();
    ~OvraTrackingCache();

    // Opens the database and starts hydration; once until Dispose.
    void InitializeStorage();
    engine::Routine WaitForHydrationRoutine();
    bool IsReadyForEventIngest() const;
    bool CanAcceptEventsInMemory();
    bool UsesBasicFallbackStore() const;
    bool GetSqliteStorageOpened() const { return isSQLiteInitialized_; }
    bool GetMemoryCacheHydratedFlag() const { return isInitData_; }
    bool GetPersistedHydrationFailed() const { return persistedTableHydrationFailed_; }
    bool IsCheck() const { return isCheck_; }
    // Set by the start-up session check (tracking-front work).
    void SetCheck(bool value) { isCheck_ = value; }
    int GetTotalSessionDicCount() const { return pendingEventCount_.load(std::memory_order_seq_cst); }
    void Dispose();

    void AddEventData(SessionType eventType, const TrackingRecord& eventData);
    void BackfillMemoryOnlyEventsToSqlite();
    std::map<SessionType, std::vector<std::string>> CollectBatchEvent(std::string& ListStr);
    void RemoveData(SessionType eventType, const std::string& uuid);
    void UpdateSQLiteCache();

    void RunSqlite(const std::function<void()>& action);
    template <class T>
    T RunSqlite(const std::function<T()>& func) {
        if (!CanUseSQLiteQueue(false) || !func) return T{};
        return worker_->RunSync(func);
    }
    void PostSqlite(std::function<void()> action);
    engine::Routine RunOnSqliteWorker(std::function<void()> work);

    bool CanUseSQLite(bool requireInitData) const;
    bool CanUseSQLiteQueue(bool requireInitData) const;

    // Memory-only marks, and the database's manager, for the tracking-front work and tests.
    std::size_t MemoryOnlyEventCount();
    std::shared_ptr<Tarnwell::SQLiteManager> Manager() const { return sqliteManager_; }
    SqliteWorkQueue* Worker() const { return worker_.get(); }

    static inline std::string _publicString;
    bool isTmpID = false;
    bool IsDisposed() const { return isDisposed_.load(); }

    // ---- identity and session values ----
    static constexpr const char* TempUidJsonKeyTempNumeric = "tempIdCacheKey";
    static constexpr const char* TempUidJsonKeySalt = "tempuidSaltKey";
    bool TryRestoreEarlyIdentity();
    bool TryRestoreEarlyActiveSession();
    engine::Routine CheckAndEndSessionIfNeededRoutine();
    void ApplyPersistedIdentityFromDatabase();
    void UpdateAndInsertSQLiteSimpleData(const std::map<SimpleDataType, JsonValue>& dictionary, bool deletePersistedSessionIdRow);
    void WriteLastKnownUid(std::int64_t uid);
    std::int64_t CreateAndPersistNewTempUserId();
    void PersistTempUidIfMissing(std::int64_t anonymousId, const std::string& uidSalt);
    bool TryGetPersistedTempUserId(std::int64_t& tempId);
    bool TryLoadPersistedAnonymousSession(std::int64_t& persistedTempId) { return TryGetPersistedTempUserId(persistedTempId); }
    // The stored salt. Read once from the database and then answered from memory (every write
    // of the record goes through this cache and updates it), so the bootstrap before each
    // report does not wait for the worker.
    std::string GetTempUidSalt();
    void ClearTempUidStorage();
    void ReportMatchTempToRealAndClear(std::int64_t realUid);
    engine::Routine PerformUnregisterStorageAndRotateTempRoutine(std::function<void(std::int64_t)> onComplete);
    static bool TryVerifyPersistedAnonymousIdentity(const JsonObject& map, std::int64_t& anonymousId, std::string& salt);

private:
    std::int64_t TryReadPersistedLastKnownUid();
    void TryApplySessionColdStartFromFallback();
    std::optional<JsonObject> GetTempUidDic();
    std::optional<JsonObject> GetTempUidDicCore();
    std::int64_t PersistTempUidPairCore(std::int64_t anonymousId, const std::string& uidSalt);
    void RememberStoredSalt(std::string salt);
    void ApplyStoredSession(const std::string& id, std::int64_t time, const char* expiredMessage);

    void InitSQLite(const std::string& dbAbsolutePath);
    engine::Routine InitCacheDataRoutine();
    bool EventWritesAllowed() const;
    void TryEnqueueSqliteInsertForUuid(SessionType type, const std::string& uuid);

    std::optional<std::map<SessionType, EventBucket>> SessionDic_;
    std::shared_ptr<Tarnwell::SQLiteManager> sqliteManager_;
    std::shared_ptr<SqliteWorkQueue> worker_;
    std::mutex sessionLock_;
    std::atomic<int> pendingEventCount_{0};
    bool isInitData_ = false;
    bool isCheck_ = false;
    bool isSQLiteInitialized_ = false;
    bool persistedTableHydrationFailed_ = false;
    std::atomic<bool> isDisposed_{false};
    bool storageInitialized_ = false;
    std::atomic<bool> hydrationDone_{false};
    std::set<std::string> memoryOnlyEventUuids_;
    // The database's salt as last read or written ("" = unknown: read it); the worker writes it.
    std::mutex storedSaltLock_;
    std::string storedSalt_;
};

}  // namespace Wexo_SDK
