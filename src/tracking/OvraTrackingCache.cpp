/*
 * Holds recorded events in one bucket per session type under sessionLock_ and mirrors changes to
 * SQLite through jobs on the worker. InitializeStorage creates the buckets, opens the database and
 * starts the hydration routine, which merges the stored rows into memory. Until isInitData_ allows
 * event writes, new events live in memory and their uuids are noted for
 * BackfillMemoryOnlyEventsToSqlite. AddEventData fills the buckets, CollectBatchEvent reads a
 * batch without taking it out, and RemoveData drops an event from memory and table. Dispose
 * carries out the pending operations before it closes the database and clears memory.
 */
#include "tracking/OvraTrackingCache.h"

#include <fmt/format.h>

#include "tracking/OvraDeviceFingerprint.h"
#include "tracking/OvraJsonParser.h"
#include "tracking/OvraSdkLog.h"
#include "tracking/OvraTimeTickUtil.h"
#include "tracking/OvraTracking.h"
#include "tracking/OvraTrackingCoroutineManager.h"
#include "tracking/SQLiteManager.h"

namespace Wexo_SDK {
namespace {

// An absent value and an empty string come out alike, so neither the rows nor the rebuilt records
// tell the two apart.
std::string Or(const std::optional<std::string>& s) { return s ? *s : std::string(); }

// One template serves both event types because their records and rows share field names. The uuid,
// timestamp and snum are copied as they are, while absent text becomes an empty string.
template <class Record, class Row>
Row RowOf(const Record& r) {
    Row row;
    row.uuid = r.uuid;
    row.event_name = Or(r.event_name);
    row.event_timestamp = r.event_timestamp;
    row.public_properties = Or(r.public_properties);
    std::string props = OvraJsonParser::SerializeDictionary(r.event_properties);
    // Properties that serialize to the JSON literal null are stored as {}, so the column holds an
    // object that RecordOf can parse.
    row.event_properties = props == "null" ? std::string("{}") : props;
    row.snum = r.snum;
    return row;
}

// A record read back from its row; a row without a uuid is given one (newUuid set).
template <class Row, class Record>
std::shared_ptr<Record> RecordOf(const Row& row, bool& newUuid) {
    auto r = std::make_shared<Record>();
    // A missing and an empty uuid are treated the same, because the buckets are keyed by uuid and
    // several rows with an empty one would collide.
    newUuid = !row.uuid || row.uuid->empty();
    r->uuid = newUuid ? NewTrackingGuid() : *row.uuid;
    r->event_name = Or(row.event_name);
    r->event_timestamp = row.event_timestamp;
    r->public_properties = Or(row.public_properties);
    JsonObject props;
    // Unreadable property text costs only the properties: the event keeps its uuid, name and time
    // and is still loaded.
    if (!OvraJsonParser::TryDeserialize(Or(row.event_properties), props, OvraJsonParser::UnlimitedDepth)) props = JsonObject();
    r->event_properties = std::move(props);
    r->snum = row.snum;
    return r;
}

}  // namespace

// ---- EventBucket ----

bool EventBucket::Add(const std::string& uuid, TrackingRecord record) {
    // A duplicate is refused before a slot is touched, so the first record for a uuid stays.
    if (index_.count(uuid)) return false;
    std::size_t slot;
    // With slots 0, 1 and 2 filled, removing the entries in slot 0 and then slot 2 leaves free_ as
    // [0, 2]. The next add takes slot 2, the one after it slot 0, and a third opens slot 3. A
    // reused slot gives the new entry the old one's place in ForEach, so iteration is not strictly
    // oldest first.
    if (!free_.empty()) {
        slot = free_.back();
        free_.pop_back();
        slots_[slot].emplace(uuid, std::move(record));
    } else {
        slot = slots_.size();
        slots_.emplace_back(std::in_place, uuid, std::move(record));
    }
    index_.emplace(uuid, slot);
    return true;
}

// The slot itself stays in the vector as an empty optional that ForEach skips. Erasing it instead
// would shift later entries and make their positions in index_ wrong.
bool EventBucket::Remove(const std::string& uuid) {
    auto it = index_.find(uuid);
    if (it == index_.end()) return false;
    slots_[it->second].reset();
    free_.push_back(it->second);
    index_.erase(it);
    return true;
}

// The pointer leads into slots_ and holds only until the bucket changes: Add may reallocate the
// vector and Remove empties the slot. Copy the record while sessionLock_ is still held, as
// TryEnqueueSqliteInsertForUuid does. The optional needs no test because index_ lists filled slots
// only.
const TrackingRecord* EventBucket::Find(const std::string& uuid) const {
    auto it = index_.find(uuid);
    return it == index_.end() ? nullptr : &slots_[it->second]->second;
}

// The three containers must be emptied together, since a position left in free_ or index_ would
// point past the end of slots_.
void EventBucket::Clear() {
    slots_.clear();
    free_.clear();
    index_.clear();
}

// ---- OvraTrackingCache ----

OvraTrackingCache::OvraTrackingCache() = default;

// A cache whose storage was never opened has no worker or database to shut down, so Dispose is
// skipped.
OvraTrackingCache::~OvraTrackingCache() {
    if (storageInitialized_) Dispose();
}

// The base test behind the other gates. Key-value access passes false because it may run before
// hydration has ended; event writes pass true. Once isDisposed_ is set it fails for everyone,
// which turns RunSqlite and PostSqlite into no-ops.
bool OvraTrackingCache::CanUseSQLite(bool requireInitData) const {
    return !isDisposed_.load() && isSQLiteInitialized_ && sqliteManager_ && sqliteManager_->IsDatabaseReady() && (!requireInitData || isInitData_);
}

bool OvraTrackingCache::CanUseSQLiteQueue(bool requireInitData) const { return CanUseSQLite(requireInitData) && worker_; }

// True only between InitializeStorage and Dispose, and only while the database or its worker
// cannot be used. Before initialization neither store is in use.
bool OvraTrackingCache::UsesBasicFallbackStore() const {
    return storageInitialized_ && !isDisposed_.load() && !(CanUseSQLite(false) && worker_);
}

// An event recorded before hydration has ended gets no insert at once; it is marked memory-only
// and waits for the backfill.
bool OvraTrackingCache::EventWritesAllowed() const { return CanUseSQLite(true) && worker_; }

// Asks for the database, hydration and the session check together, so it stays false for a run
// without a database. CanAcceptEventsInMemory is the weaker test that can still pass there.
bool OvraTrackingCache::IsReadyForEventIngest() const { return !isDisposed_.load() && isSQLiteInitialized_ && isInitData_ && isCheck_; }

bool OvraTrackingCache::CanAcceptEventsInMemory() {
    std::lock_guard lock(sessionLock_);
    return !isDisposed_.load() && SessionDic_.has_value();
}

std::size_t OvraTrackingCache::MemoryOnlyEventCount() {
    std::lock_guard lock(sessionLock_);
    return memoryOnlyEventUuids_.size();
}

// The flag is set before any work, so a second call returns at once even while hydration is still
// running. The other flags are reset because the same object can be initialized again after
// Dispose.
void OvraTrackingCache::InitializeStorage() {
    if (storageInitialized_) return;
    storageInitialized_ = true;
    isDisposed_.store(false);
    isInitData_ = false;
    isCheck_ = false;
    isSQLiteInitialized_ = false;
    persistedTableHydrationFailed_ = false;
    {
        std::lock_guard lock(sessionLock_);
        // Both buckets are created up front, even if they stay empty: AddEventData looks its
        // bucket up with find and drops the event when there is none, and events may arrive before
        // hydration ends.
        SessionDic_.emplace();
        (*SessionDic_)[SessionType::start_end_session];
        (*SessionDic_)[SessionType::default_session];
    }
    OvraEnginePaths::WarmupPersistentDataPath();
    InitSQLite(Tarnwell::SQLiteOpenHelper::BuildDefaultDbPath(DbFileName));
    // Cleared before the routine is started, because the routine sets it. The other order could
    // wipe out the signal of a hydration that ends early and leave WaitForHydrationRoutine
    // waiting.
    hydrationDone_.store(false);
    OvraTrackingCoroutineManager::Instance()->StartManagedCoroutine(InitCacheDataRoutine(), HydrationTag);
}

// RunSync builds the manager on the worker and waits for it, so the constructor's database calls
// run on the same thread as the later ones and the outcome is known on return. Failure is not
// passed to the caller: it ends with sqliteManager_ and worker_ both empty.
void OvraTrackingCache::InitSQLite(const std::string& dbAbsolutePath) {
    try {
        worker_ = std::make_shared<SqliteWorkQueue>();
        std::shared_ptr<Tarnwell::SQLiteManager> manager;
        worker_->RunSync([&] {
            manager = std::make_shared<Tarnwell::SQLiteManager>(
                dbAbsolutePath, std::vector<const Tarnwell::TableDescriptor*>{&SQLiteSessionEventData::Table(), &SQLiteEventData::Table(),
                                                                             &Tarnwell::SQLiteSimpleData::Table()});
        });
        sqliteManager_ = manager;
        isSQLiteInitialized_ = sqliteManager_ && sqliteManager_->IsDatabaseReady();
        // Throwing sends a manager that exists but is not ready through the same cleanup as a
        // constructor that failed.
        if (!isSQLiteInitialized_) throw std::runtime_error("SQLiteManager 未就绪");
    } catch (const std::exception& e) {
        OvraSdkLog::Error(std::string("sqlite数据库文件，初始化失败: ") + e.what() + "\n" + typeid(e).name());
        isSQLiteInitialized_ = false;
        // The manager is let go on the worker, where its database calls belong.
        if (worker_ && sqliteManager_) {
            auto manager = std::move(sqliteManager_);
            worker_->Enqueue([manager]() mutable { manager.reset(); });
        }
        sqliteManager_.reset();
        // Trouble while stopping the worker is only logged, so the reset below still happens and
        // the cache goes on without a database.
        try {
            if (worker_) worker_->Dispose();
        } catch (const std::exception& d) {
            OvraSdkLog::Warn(std::string("SqliteWorkQueue dispose after init failure: ") + d.what());
        }
        // With no worker the queue gates answer false and UsesBasicFallbackStore answers true,
        // which moves the key-value data over to the JSON store.
        worker_.reset();
        OvraSdkLog::Warn("[OvraTrackingCache] 已启用基础 JSON 兜底存储（SessionID/EventTime/LastKnownUid/TempUid）；事件队列仍走内存，用户属性仅内存。");
    }
}

// Loads both event tables in three steps: the worker reads them, this routine polls for the
// result, and the rows are merged under the lock. It sets hydrationDone_ on success and on failure
// alike, because WaitForHydrationRoutine looks only at that flag and at disposal.
engine::Routine OvraTrackingCache::InitCacheDataRoutine() {
    isInitData_ = false;
    if (!CanUseSQLite(false) || !worker_) {
        OvraSdkLog::Error("数据库文件，未正确初始化，跳过缓存加载");
        // Hydration counts as finished because there is nothing to load. This does not open event
        // writes, since the other conditions in CanUseSQLite still fail.
        isInitData_ = true;
        hydrationDone_.store(true);
        co_return;
    }
    auto sessionRows = std::make_shared<std::vector<SQLiteSessionEventData>>();
    auto eventRows = std::make_shared<std::vector<SQLiteEventData>>();
    // The job receives shared pointers and not this, so it can still finish after Dispose has
    // stopped the routine and its locals are gone.
    std::shared_ptr<Tarnwell::SQLiteManager> manager = sqliteManager_;
    // Read on the worker; this routine looks once a frame whether it is done. (No co_await
    // inside a try block: a routine stopped there must unwind cleanly.)
    struct Slot {
        std::atomic<bool> done{false};
        std::exception_ptr error;
    };
    auto slot = std::make_shared<Slot>();
    worker_->Enqueue([manager, sessionRows, eventRows, slot] {
        try {
            *sessionRows = manager->GetAllData<SQLiteSessionEventData>();
            *eventRows = manager->GetAllData<SQLiteEventData>();
        } catch (...) {
            // The error travels in the slot and is rethrown by the routine. done is set in either
            // case, or the loop below would never end.
            slot->error = std::current_exception();
        }
        // The release store pairs with the acquire load in the loop: once done reads true, the
        // rows and the error written before it are visible to the routine.
        slot->done.store(true, std::memory_order_release);
    });
    // At least one frame, even when the worker is quicker than this step: hydration then always
    // ends in a frame, never inside InitializeStorage, however loaded the machine is.
    do {
        co_await engine::WaitForNextFrame{};
    } while (!slot->done.load(std::memory_order_acquire));
    std::exception_ptr failure = slot->error;
    try {
        if (failure) std::rethrow_exception(failure);
        // Rows stored without a uuid: the uuid given now is written back, so the row is found
        // (and deleted) once its event is sent instead of coming back at every start.
        std::vector<std::pair<std::int32_t, std::string>> sessionFixes;
        std::vector<std::pair<std::int32_t, std::string>> eventFixes;
        {
            std::lock_guard lock(sessionLock_);
            if (SessionDic_) {
                EventBucket& sessions = (*SessionDic_)[SessionType::start_end_session];
                for (const auto& row : *sessionRows) {
                    // Caught per row, so one bad row is logged and the rest still load.
                    try {
                        bool fresh = false;
                        auto r = RecordOf<SQLiteSessionEventData, SessionEventData>(row, fresh);
                        // Events recorded while the worker was reading are already in the bucket,
                        // and the copy in memory wins over a row with the same uuid.
                        if (r->uuid->empty() || sessions.Contains(*r->uuid)) continue;
                        sessions.Add(*r->uuid, std::shared_ptr<const SessionEventData>(r));
                        // The row is noted by its Id because its stored uuid is blank and cannot
                        // be used to find it.
                        if (fresh) sessionFixes.emplace_back(row.Id, *r->uuid);
                    } catch (const std::exception& e) {
                        OvraSdkLog::Error(std::string("初始化会话事件数据失败: ") + e.what());
                    }
                }
                EventBucket& events = (*SessionDic_)[SessionType::default_session];
                for (const auto& row : *eventRows) {
                    try {
                        bool fresh = false;
                        auto r = RecordOf<SQLiteEventData, EventData>(row, fresh);
                        if (r->uuid->empty() || events.Contains(*r->uuid)) continue;
                        events.Add(*r->uuid, std::shared_ptr<const EventData>(r));
                        if (fresh) eventFixes.emplace_back(row.Id, *r->uuid);
                    } catch (const std::exception& e) {
                        OvraSdkLog::Error(std::string("初始化普通事件数据失败: ") + e.what());
                    }
                }
                // The count is taken anew from the buckets and not added to, since events recorded
                // during the read are already in them. With 3 such events and 10 other rows
                // loaded, it goes from 3 to 13.
                int total = 0;
                for (const auto& [type, bucket] : *SessionDic_) total += static_cast<int>(bucket.size());
                pendingEventCount_.store(total);
            }
        }
        // Queued before isInitData_ is set, so no insert or delete for an event can be queued
        // ahead of these repairs.
        if (!sessionFixes.empty() || !eventFixes.empty()) {
            PostSqlite([manager, sessionFixes, eventFixes] {
                for (const auto& [id, uuid] : sessionFixes) manager->AssignUuid(SQLiteSessionEventData::Table(), id, uuid);
                for (const auto& [id, uuid] : eventFixes) manager->AssignUuid(SQLiteEventData::Table(), id, uuid);
            });
        }
        // From here event writes are allowed. Events marked memory-only so far still need
        // BackfillMemoryOnlyEventsToSqlite to get their rows.
        isInitData_ = true;
    } catch (const std::exception& e) {
        OvraSdkLog::Error(std::string("缓存初始化失败，报错堆栈为: ") + e.what());
        // With the flag left false, event writes stay off until storage is initialized again: new
        // events remain in memory and the event tables that could not be loaded are left alone.
        isInitData_ = false;
        persistedTableHydrationFailed_ = true;
    }
    hydrationDone_.store(true);
    OvraSdkLog::DbgInfo(fmt::format("[OvraTrackingCache] 灌库完成 isInitData={0} hydration_failed={1}", isInitData_ ? "True" : "False",
                                    persistedTableHydrationFailed_ ? "True" : "False"));
}

// Ends after success, failure or disposal, so the caller has to ask GetMemoryCacheHydratedFlag or
// GetPersistedHydrationFailed for the outcome. The disposal test is needed because Dispose stops
// the hydration routine, which then no longer sets hydrationDone_.
engine::Routine OvraTrackingCache::WaitForHydrationRoutine() {
    while (!hydrationDone_.load() && !isDisposed_.load()) co_await engine::WaitForNextFrame{};
}

// Checks the record, puts it into its bucket, and then either prepares an insert or marks the uuid
// as memory-only. The record must be of the kind eventType names and carry a uuid, otherwise it is
// dropped with a warning. A uuid already in the bucket changes nothing and queues no insert.
void OvraTrackingCache::AddEventData(SessionType eventType, const TrackingRecord& eventData) {
    // Read once, so the insert and the flush at the end follow the same decision.
    const bool writes = EventWritesAllowed();
    std::function<void()> job;
    {
        std::lock_guard lock(sessionLock_);
        if (!SessionDic_) return;
    }
    // Points into the record that eventData holds, so it is valid for the whole call. It stays
    // null for a type other than the two handled here, and nothing is stored then.
    const std::string* uuid = nullptr;
    if (eventType == SessionType::start_end_session) {
        const auto* r = std::get_if<std::shared_ptr<const SessionEventData>>(&eventData);
        if (!r || !*r || !(*r)->uuid || (*r)->uuid->empty()) {
            OvraSdkLog::Warn("AddEventData: start_end_session 数据无效");
            return;
        }
        uuid = &*(*r)->uuid;
    } else if (eventType == SessionType::default_session) {
        const auto* r = std::get_if<std::shared_ptr<const EventData>>(&eventData);
        if (!r || !*r || !(*r)->uuid || (*r)->uuid->empty()) {
            OvraSdkLog::Warn("AddEventData: default_session 数据无效");
            return;
        }
        uuid = &*(*r)->uuid;
    }
    if (uuid) {
        std::lock_guard lock(sessionLock_);
        if (SessionDic_) {
            auto it = SessionDic_->find(eventType);
            if (it != SessionDic_->end() && !it->second.Contains(*uuid)) {
                it->second.Add(*uuid, eventData);
                // Counted only when an entry was really added, which keeps the total equal to the
                // sizes of the buckets.
                pendingEventCount_.fetch_add(1);
                if (writes) {
                    std::shared_ptr<Tarnwell::SQLiteManager> manager = sqliteManager_;
                    try {
                        if (eventType == SessionType::start_end_session) {
                            auto row = RowOf<SessionEventData, SQLiteSessionEventData>(*std::get<0>(eventData));
                            job = [manager, row = std::move(row)]() mutable { manager->EnqueueInsert(std::move(row), "uuid"); };
                        } else {
                            auto row = RowOf<EventData, SQLiteEventData>(*std::get<1>(eventData));
                            job = [manager, row = std::move(row)]() mutable { manager->EnqueueInsert(std::move(row), "uuid"); };
                        }
                    } catch (const std::exception& e) {
                        OvraSdkLog::Error(std::string(eventType == SessionType::start_end_session ? "序列化会话事件数据失败: " : "序列化普通事件数据失败: ") +
                                          e.what());
                    }
                } else {
                    memoryOnlyEventUuids_.insert(*uuid);
                }
            }
        }
    }
    // The insert is queued ahead of the flush that UpdateSQLiteCache posts, so that flush finds it
    // already handed to the manager.
    if (job) PostSqlite(std::move(job));
    if (writes) UpdateSQLiteCache();
}

// Copies the record out under the lock and turns it into a row later on the worker; the copy
// shares the const record, so the worker needs no lock to read it. An event removed in the
// meantime is not found and gets no row.
void OvraTrackingCache::TryEnqueueSqliteInsertForUuid(SessionType type, const std::string& uuid) {
    if (!EventWritesAllowed() || uuid.empty()) return;
    TrackingRecord record;
    {
        std::lock_guard lock(sessionLock_);
        if (!SessionDic_) return;
        auto it = SessionDic_->find(type);
        if (it == SessionDic_->end()) return;
        const TrackingRecord* found = it->second.Find(uuid);
        if (!found) return;
        record = *found;
    }
    std::shared_ptr<Tarnwell::SQLiteManager> manager = sqliteManager_;
    PostSqlite([manager, type, record, uuid] {
        try {
            if (type == SessionType::start_end_session) {
                if (const auto* s = std::get_if<std::shared_ptr<const SessionEventData>>(&record); s && *s)
                    manager->EnqueueInsert(RowOf<SessionEventData, SQLiteSessionEventData>(**s), "uuid");
            } else if (const auto* e = std::get_if<std::shared_ptr<const EventData>>(&record); e && *e) {
                manager->EnqueueInsert(RowOf<EventData, SQLiteEventData>(**e), "uuid");
            }
        } catch (const std::exception& ex) {
            OvraSdkLog::Error("BackfillMemoryOnlyEventsToSqlite 失败 uuid=" + uuid + ": " + ex.what());
        }
    });
}

// Picks the uuids under the lock, queues the inserts without it, then takes it again to erase the
// marks. The lock has to be free in between because TryEnqueueSqliteInsertForUuid locks
// sessionLock_ itself and std::mutex is not recursive.
void OvraTrackingCache::BackfillMemoryOnlyEventsToSqlite() {
    if (!EventWritesAllowed()) return;
    std::vector<std::pair<SessionType, std::string>> pairs;
    {
        std::lock_guard lock(sessionLock_);
        if (memoryOnlyEventUuids_.empty() || !SessionDic_) return;
        for (const std::string& uuid : memoryOnlyEventUuids_) {
            // The set holds uuids without their type, so the type is found by looking into both
            // buckets.
            if ((*SessionDic_)[SessionType::start_end_session].Contains(uuid)) pairs.emplace_back(SessionType::start_end_session, uuid);
            else if ((*SessionDic_)[SessionType::default_session].Contains(uuid)) pairs.emplace_back(SessionType::default_session, uuid);
        }
    }
    for (const auto& [type, uuid] : pairs) TryEnqueueSqliteInsertForUuid(type, uuid);
    if (!pairs.empty()) UpdateSQLiteCache();
    std::lock_guard lock(sessionLock_);
    for (const auto& [type, uuid] : pairs) memoryOnlyEventUuids_.erase(uuid);
}

// Gathers events for one report, session events first, and returns their uuids by type with the
// JSON text in ListStr. With a limit of 50, 3 session events and 100 normal ones give 3 and 47.
// The events stay in the buckets until RemoveData is called for them, so another call before that
// picks the same ones again.
std::map<SessionType, std::vector<std::string>> OvraTrackingCache::CollectBatchEvent(std::string& ListStr) {
    std::map<SessionType, std::vector<std::string>> showDic;
    ListStr.clear();
    std::vector<TrackingRecord> batch;
    const int batchCount = OvraTracking::GetReportBatchCount();
    try {
        std::lock_guard lock(sessionLock_);
        if (!SessionDic_) return showDic;
        auto collect = [&](SessionType type) {
            auto it = SessionDic_->find(type);
            if (it == SessionDic_->end()) return;
            it->second.ForEach([&](const std::string& key, const TrackingRecord& record) {
                // Returning false ends ForEach and returning true moves on, so an entry without a
                // usable record or uuid is passed over without using up the limit.
                if (static_cast<int>(batch.size()) >= batchCount) return false;
                if (key.empty()) return true;
                const std::optional<std::string>* uuid = nullptr;
                if (type == SessionType::start_end_session) {
                    const auto* r = std::get_if<std::shared_ptr<const SessionEventData>>(&record);
                    if (!r || !*r) return true;
                    uuid = &(*r)->uuid;
                } else {
                    const auto* r = std::get_if<std::shared_ptr<const EventData>>(&record);
                    if (!r || !*r) return true;
                    uuid = &(*r)->uuid;
                }
                if (!*uuid || (*uuid)->empty()) return true;
                batch.push_back(record);
                showDic[type].push_back(**uuid);
                return true;
            });
        };
        collect(SessionType::start_end_session);
        if (static_cast<int>(batch.size()) < batchCount) collect(SessionType::default_session);
    } catch (const std::exception& e) {
        OvraSdkLog::Error(std::string("CollectBatchEvent 收集本批事件失败: ") + e.what());
        return showDic;
    }
    // Serialized after the lock is released, from the shared pointers copied into batch, so a long
    // list does not hold up other users of the buckets.
    if (!batch.empty()) {
        try {
            ListStr = OvraJsonParser::SerializeEventList(batch);
        } catch (const std::exception& e) {
            OvraSdkLog::Error(std::string("序列化事件列表失败: ") + e.what());
            // The uuids are still returned, so an empty ListStr does not mean that no events were
            // found.
            ListStr.clear();
        }
    }
    return showDic;
}

// Takes an event out of its bucket, the count and the memory-only set, and queues the delete of
// its row when the database can be used. A uuid that is not in the bucket changes nothing in
// memory and queues no delete, so a repeated call has no further effect there.
void OvraTrackingCache::RemoveData(SessionType eventType, const std::string& uuid) {
    if (uuid.empty()) return;
    try {
        {
            std::lock_guard lock(sessionLock_);
            if (SessionDic_) {
                auto it = SessionDic_->find(eventType);
                if (it != SessionDic_->end() && it->second.Remove(uuid)) {
                    // fetch_sub returns the value before the subtraction: 1 becomes 0 and stays,
                    // while 0 would become -1 and is put back to 0.
                    if (pendingEventCount_.fetch_sub(1) - 1 < 0) pendingEventCount_.store(0);
                    memoryOnlyEventUuids_.erase(uuid);
                    if (CanUseSQLite(true) && worker_) {
                        std::shared_ptr<Tarnwell::SQLiteManager> manager = sqliteManager_;
                        const Tarnwell::TableDescriptor& table =
                            eventType == SessionType::start_end_session ? SQLiteSessionEventData::Table() : SQLiteEventData::Table();
                        PostSqlite([manager, &table, uuid] { manager->EnqueueDelete(table, uuid); });
                    }
                }
            }
        }
        UpdateSQLiteCache();
    } catch (const std::exception& e) {
        OvraSdkLog::Error(std::string("RemoveData 异常: ") + e.what());
    }
}

// Posts one job that gives the manager the size limits for both event tables and then has it
// execute its operations. Callers queue their inserts and deletes first, so that this job comes
// after them.
void OvraTrackingCache::UpdateSQLiteCache() {
    if (!EventWritesAllowed()) return;
    try {
        std::shared_ptr<Tarnwell::SQLiteManager> manager = sqliteManager_;
        PostSqlite([manager] {
            if (!manager) return;
            manager->EnsureDatabaseSizeAsync(DataCount, BatchDeleteSize, {&SQLiteSessionEventData::Table(), &SQLiteEventData::Table()});
            manager->ExecuteOperationsAsync();
        });
    } catch (const std::exception& e) {
        OvraSdkLog::Error(std::string("UpdateSQLiteCache 异常: ") + e.what());
    }
}

// Blocks the caller until the action has run on the worker. Without a usable database the action
// is not run and the caller gets no sign of it.
void OvraTrackingCache::RunSqlite(const std::function<void()>& action) {
    if (CanUseSQLite(false) && worker_ && action) worker_->RunSync(action);
}

// Returns without waiting, so an action must own or share what it uses and must not refer to the
// caller's locals.
void OvraTrackingCache::PostSqlite(std::function<void()> action) {
    if (CanUseSQLite(false) && worker_ && action) worker_->Enqueue(std::move(action));
}

// Lets a routine wait for worker work without blocking the main thread. An exception from work is
// caught on the worker and thrown again from this routine after the wait. Without a usable
// database it ends without running work and without an error.
engine::Routine OvraTrackingCache::RunOnSqliteWorker(std::function<void()> work) {
    if (!CanUseSQLite(false) || !worker_ || !work) co_return;
    struct Slot {
        std::atomic<bool> done{false};
        std::exception_ptr error;
    };
    auto slot = std::make_shared<Slot>();
    worker_->Enqueue([slot, work = std::move(work)] {
        try {
            work();
        } catch (...) {
            slot->error = std::current_exception();
        }
        slot->done.store(true, std::memory_order_release);
    });
    while (!slot->done.load(std::memory_order_acquire)) co_await engine::WaitForNextFrame{};
    if (slot->error) std::rethrow_exception(slot->error);
}

// The order matters: stop hydration, carry out pending operations, close the database on the
// worker, stop the worker, then clear memory. isDisposed_ is set first, so CanUseSQLite keeps new
// jobs out from here on; the calls below therefore go to worker_ directly and not through
// RunSqlite, which would do nothing.
void OvraTrackingCache::Dispose() {
    if (isDisposed_.load()) return;
    isDisposed_.store(true);
    try {
        if (OvraTrackingCoroutineManager::HasInstance()) OvraTrackingCoroutineManager::Instance()->StopAllManagedCoroutines(HydrationTag);
        if (isSQLiteInitialized_ && worker_) {
            if (sqliteManager_) {
                auto manager = sqliteManager_;
                try {
                    // Must come before the close, while the manager can still write what it has
                    // been given. A failed drain is logged and the close still follows.
                    worker_->RunSync([manager] { manager->DrainAllPendingOperations(); });
                } catch (const std::exception& e) {
                    OvraSdkLog::Warn(std::string("SQLite drain failed during dispose: ") + e.what());
                }
            }
            if (worker_ && sqliteManager_) {
                // The manager is closed and let go on the worker; a worker that outlives the
                // dispose keeps its own share.
                auto manager = std::move(sqliteManager_);
                try {
                    // RunSync waits for the job, so it may refer to the local manager, and the
                    // reset inside it drops this share on the worker.
                    worker_->RunSync([&manager] {
                        manager->CloseDatabase();
                        manager.reset();
                    });
                } catch (const std::exception& e) {
                    OvraSdkLog::Warn(std::string("SQLite close on dispose: ") + e.what());
                }
            }
            if (worker_) {
                worker_->Dispose();
                worker_.reset();
            }
        }
        {
            std::lock_guard lock(sessionLock_);
            if (SessionDic_) {
                for (auto& [type, bucket] : *SessionDic_) bucket.Clear();
                SessionDic_.reset();
            }
            pendingEventCount_.store(0);
        }
        // Back to the state before InitializeStorage, which can then run again. isDisposed_ stays
        // true until it does.
        storageInitialized_ = false;
        isInitData_ = false;
        isCheck_ = false;
        isSQLiteInitialized_ = false;
        persistedTableHydrationFailed_ = false;
    } catch (const std::exception& e) {
        OvraSdkLog::Error(std::string("OvraTrackingCache Dispose 异常: ") + e.what());
    }
}

}  // namespace Wexo_SDK
