// OvraTrackingCache: the identity and session values the tracking front keeps across restarts.

#include <fmt/format.h>

#include "tracking/OvraDeviceFingerprint.h"
#include "tracking/OvraFallbackSimpleStore.h"
#include "tracking/OvraJsonParser.h"
#include "tracking/OvraSdkLog.h"
#include "tracking/OvraTimeTickUtil.h"
#include "tracking/OvraTracking.h"
#include "tracking/OvraTrackingCache.h"
#include "tracking/SQLiteManager.h"

namespace Wexo_SDK {
namespace {

// The result can be null, so the callers below test it before they use it.
OvraTracking* Front() { return OvraTracking::Existing(); }

std::int64_t NowFor(const OvraTracking& t) { return t.Now(); }

bool ParseId(const std::string& text, std::int64_t& v) { return OvraFallbackSimpleStore::ParseInt64(text, v); }

// Strings and both integer widths keep their type and null becomes monostate. Whatever is left is
// stored as the text ValueText gives, so this conversion must stay last.
Tarnwell::SqlValue ToSql(const JsonValue& v) {
    if (const auto* s = v.get_if<std::string>()) return *s;
    if (const auto* l = v.get_if<std::int64_t>()) return *l;
    if (const auto* i = v.get_if<std::int32_t>()) return *i;
    if (v.isNull()) return std::monostate{};
    return OvraFallbackSimpleStore::ValueText(v);
}

}  // namespace

// ---------------------------------------------------------------- stored anonymous identity

bool OvraTrackingCache::TryVerifyPersistedAnonymousIdentity(const JsonObject& map, std::int64_t& anonymousId, std::string& salt) {
    // A stored id counts only if it can be computed again from this device's fingerprint and the
    // stored salt. The outputs are filled along the way and may hold rejected values after a
    // failure, so only the return value says whether to use them.
    anonymousId = 0;
    salt.clear();
    const JsonValue* idv = map.Find(TempUidJsonKeyTempNumeric);
    const JsonValue* sv = map.Find(TempUidJsonKeySalt);
    const std::string idText = idv && !idv->isNull() ? OvraFallbackSimpleStore::ValueText(*idv) : std::string();
    salt = sv && !sv->isNull() ? OvraFallbackSimpleStore::ValueText(*sv) : std::string();
    if (idText.empty() || salt.empty()) return false;
    if (!ParseId(idText, anonymousId) || anonymousId == 0) return false;
    // Must match the derivation used when the pair was created. If the record says 1234 but
    // fingerprint and salt now give 5678, for example because the fingerprint has changed, the
    // record is refused.
    const std::int64_t derived = OvraDeviceFingerprint::DeriveAnonymousIdNumeric(OvraDeviceFingerprint::DeriveTempUidNumericFromDeviceFingerprint(), salt);
    return derived != 0 && derived == anonymousId;
}

// Uses the manager directly and therefore belongs on the worker; GetTempUidDic and GetTempUidSalt
// bring it there. A missing row, an empty value, unreadable JSON and a failed read all give
// nullopt, so callers cannot tell them apart.
std::optional<JsonObject> OvraTrackingCache::GetTempUidDicCore() {
    try {
        auto rows = sqliteManager_->GetSQLiteSimpleDataBatch(std::vector<SimpleDataType>{SimpleDataType::TempUid});
        // operator[] adds an empty optional when the batch has no such key, so the test below
        // covers that case too.
        const auto& row = rows[SimpleDataType::TempUid];
        if (!row || row->Value.empty()) return std::nullopt;
        JsonObject map;
        if (!OvraJsonParser::TryDeserialize(row->Value, map, OvraJsonParser::UnlimitedDepth)) return std::nullopt;
        return map;
    } catch (const std::exception& e) {
        OvraSdkLog::Error(std::string("获取临时ID失败: ") + e.what());
        return std::nullopt;
    }
}

std::optional<JsonObject> OvraTrackingCache::GetTempUidDic() {
    // The job may use this because RunSqlite waits for it. The price is that the calling thread
    // stands still until the worker has answered.
    if (CanUseSQLiteQueue(false)) return RunSqlite<std::optional<JsonObject>>(std::function<std::optional<JsonObject>()>([this] { return GetTempUidDicCore(); }));
    JsonObject map;
    if (OvraFallbackSimpleStore::TryLoadTempUidDictionary(map)) return map;
    return std::nullopt;
}

// The salt serves only the check and is dropped. A record that is present but does not verify is
// reported like a missing one.
bool OvraTrackingCache::TryGetPersistedTempUserId(std::int64_t& tempId) {
    tempId = 0;
    auto map = GetTempUidDic();
    if (!map) return false;
    std::string salt;
    const bool ok = TryVerifyPersistedAnonymousIdentity(*map, tempId, salt);
    return ok;
}

// Gives the salt as stored, without checking it against the id as
// TryVerifyPersistedAnonymousIdentity does. The result is empty when there is no record or no salt
// in it.
std::string OvraTrackingCache::GetTempUidSalt() {
    const auto saltOf = [](const std::optional<JsonObject>& map) {
        const JsonValue* v = map ? map->Find(TempUidJsonKeySalt) : nullptr;
        return v && !v->isNull() ? OvraFallbackSimpleStore::ValueText(*v) : std::string();
    };
    if (!CanUseSQLiteQueue(false)) return saltOf(GetTempUidDic());
    {
        // The lock is needed because the worker replaces this string through RememberStoredSalt.
        // An empty string means not known, so a database without a salt is asked again on each
        // call.
        std::lock_guard lock(storedSaltLock_);
        if (!storedSalt_.empty()) return storedSalt_;
    }
    // Read and remembered on the worker, so a write queued before or after orders with it.
    return RunSqlite<std::string>(std::function<std::string()>([this, saltOf] {
        std::string salt = saltOf(GetTempUidDicCore());
        RememberStoredSalt(salt);
        return salt;
    }));
}

// Passing an empty string forgets the value and sends the next GetTempUidSalt back to the
// database.
void OvraTrackingCache::RememberStoredSalt(std::string salt) {
    std::lock_guard lock(storedSaltLock_);
    storedSalt_ = std::move(salt);
}

// Writes through the manager directly, so it has to run on the worker. The id is returned
// unchanged to serve as the result of the RunSqlite call around it.
std::int64_t OvraTrackingCache::PersistTempUidPairCore(std::int64_t anonymousId, const std::string& uidSalt) {
    JsonObject pair;
    pair.Set(TempUidJsonKeyTempNumeric, std::to_string(anonymousId));
    pair.Set(TempUidJsonKeySalt, uidSalt);
    RememberStoredSalt({});  // unknown until the write is through
    // If this throws, the salt stays unknown and the next reader asks the database, so memory
    // never claims a salt whose write failed.
    sqliteManager_->UpsertSQLiteSimpleData(ToString(SimpleDataType::TempUid), OvraJsonParser::SerializeDictionary(pair));
    RememberStoredSalt(uidSalt);
    return anonymousId;
}

// Derives the id from the device fingerprint and a new salt and stores both together.
// TryVerifyPersistedAnonymousIdentity repeats this derivation, so the two must change together, or
// stored ids would be refused at the next start.
std::int64_t OvraTrackingCache::CreateAndPersistNewTempUserId() {
    const std::string salt = NewTrackingGuid();
    std::int64_t id = OvraDeviceFingerprint::DeriveAnonymousIdNumeric(OvraDeviceFingerprint::DeriveTempUidNumericFromDeviceFingerprint(), salt);
    // Zero stands for no id throughout this code, so a derivation that gives zero is replaced.
    if (id == 0) id = OvraDeviceFingerprint::AllocateRandomAnonymousNumericId();
    if (CanUseSQLiteQueue(false)) {
        return RunSqlite<std::int64_t>(std::function<std::int64_t()>([this, id, salt] { return PersistTempUidPairCore(id, salt); }));
    }
    // With neither store usable, the id is still returned but is not kept across a restart.
    if (UsesBasicFallbackStore()) OvraFallbackSimpleStore::SetTempUidPair(id, salt);
    return id;
}

// Leaves a stored pair alone as long as it verifies. One that fails the check counts as missing
// and is overwritten.
void OvraTrackingCache::PersistTempUidIfMissing(std::int64_t anonymousId, const std::string& uidSalt) {
    if (anonymousId == 0 || uidSalt.empty()) return;
    std::int64_t existing = 0;
    if (TryGetPersistedTempUserId(existing)) return;
    if (CanUseSQLiteQueue(false)) {
        RunSqlite<std::int64_t>(std::function<std::int64_t()>([this, anonymousId, uidSalt] { return PersistTempUidPairCore(anonymousId, uidSalt); }));
    } else if (UsesBasicFallbackStore()) {
        OvraFallbackSimpleStore::SetTempUidPair(anonymousId, uidSalt);
    }
}

// The remembered salt goes at once, the row later in a queued job. The fallback store is cleared
// whichever store is in use, so a pair written during a run without a database does not remain.
void OvraTrackingCache::ClearTempUidStorage() {
    RememberStoredSalt({});
    if (CanUseSQLiteQueue(false)) {
        try {
            auto manager = sqliteManager_;
            // Nobody waits for this job, so it holds its own share of the manager and does not use
            // this.
            PostSqlite([manager] { manager->DeleteSQLiteSimpleDataByKey(ToString(SimpleDataType::TempUid)); });
        } catch (const std::exception& e) {
            OvraSdkLog::Error(std::string("ClearTempUidStorage 异常: ") + e.what());
        }
    }
    OvraFallbackSimpleStore::ClearTempUid();
}

// Links the anonymous id to the real user with one match_tmp_id event and then deletes the stored
// pair, so a later call finds no record and sends nothing.
void OvraTrackingCache::ReportMatchTempToRealAndClear(std::int64_t realUid) {
    auto map = GetTempUidDic();
    if (!map) return;
    std::int64_t tmp = 0;
    std::string salt;
    // A pair that does not verify is deleted without a report, so an id that does not belong to
    // this device is not linked to the user.
    if (!TryVerifyPersistedAnonymousIdentity(*map, tmp, salt)) {
        OvraSdkLog::Warn("[OvraTrackingCache] ReportMatchTempToRealAndClear: TempUid 匿名身份无效，跳过 match_tmp_id");
        ClearTempUidStorage();
        return;
    }
    JsonObject props;
    props.Set("tmp_uid", tmp);
    props.Set("real_uid", realUid);
    props.Set("uid_salt", salt);
    auto e = std::make_shared<EventData>();
    e->uuid = NewTrackingGuid();
    e->event_name = "match_tmp_id";
    e->event_timestamp = OvraTimeTickUtil::GetEventTimesTamp();
    e->event_properties = std::move(props);
    // The event carries its own copies of id and salt, so the pair can be cleared right away
    // without waiting for delivery.
    if (OvraTracking* t = Front()) t->SubmitTypedTrackingEvent(std::move(e));
    ClearTempUidStorage();
    if (worker_) worker_->SetWorkerThreadPriority();
}

// ---------------------------------------------------------------- early restores

std::int64_t OvraTrackingCache::TryReadPersistedLastKnownUid() {
    // No row, an empty value, text that is not a number and a miss in the fallback store all give
    // 0. That cannot be mistaken for a stored user, because WriteLastKnownUid refuses 0.
    if (CanUseSQLiteQueue(false)) {
        return RunSqlite<std::int64_t>(std::function<std::int64_t()>([this]() -> std::int64_t {
            auto rows = sqliteManager_->GetSQLiteSimpleDataBatch(std::vector<SimpleDataType>{SimpleDataType::LastKnownUid});
            const auto& row = rows[SimpleDataType::LastKnownUid];
            std::int64_t v = 0;
            if (!row || row->Value.empty() || !ParseId(row->Value, v)) return 0;
            return v;
        }));
    }
    std::int64_t uid = 0;
    return OvraFallbackSimpleStore::TryGetLastKnownUid(uid) ? uid : 0;
}

// Tries the last real user first and the verified anonymous id second, and returns false when
// neither is stored. It needs the database but not hydration, though its reads block on the
// worker.
bool OvraTrackingCache::TryRestoreEarlyIdentity() {
    OvraTracking* t = Front();
    if (!t) return false;
    // An identity already set in this run is not replaced by a stored one.
    if (OvraTracking::userId != 0) return true;
    const bool db = CanUseSQLiteQueue(false);
    const bool fallback = UsesBasicFallbackStore();
    // At most one of the two is true, because UsesBasicFallbackStore negates the test behind db.
    if (!db && !fallback) return false;
    const char* where = fallback ? "兜底" : "SQLite";
    const std::int64_t uid = TryReadPersistedLastKnownUid();
    if (uid != 0) {
        t->RestorePersistedRealUserFromDb(uid);
        OvraSdkLog::DbgInfo(fmt::format("[OvraTrackingCache] Init 前已恢复正式 uid={0}（{1}）", uid, where));
        return true;
    }
    std::int64_t id = 0;
    if (TryLoadPersistedAnonymousSession(id)) {
        t->ApplyPersistedTempUser(id);
        OvraSdkLog::DbgInfo(fmt::format("[OvraTrackingCache] Init 前已恢复持久化匿名 uid={0}（{1}）", id, where));
        return true;
    }
    return false;
}

// Takes up the stored session again only while it is within the timeout. An expired one is left in
// place for ApplyStoredSession, which ends it with its own id and time.
bool OvraTrackingCache::TryRestoreEarlyActiveSession() {
    OvraTracking* t = Front();
    if (!t) return false;
    if (t->IsInActiveSession()) return true;
    std::string id;
    std::int64_t time = 0;
    bool found = false;
    if (UsesBasicFallbackStore()) {
        found = OvraFallbackSimpleStore::TryGetSession(id, time);
    } else if (CanUseSQLiteQueue(false)) {
        using Rows = std::map<SimpleDataType, std::optional<Tarnwell::SQLiteSimpleData>>;
        Rows rows = RunSqlite<Rows>(std::function<Rows()>([this] {
            return sqliteManager_->GetSQLiteSimpleDataBatch(std::vector<SimpleDataType>{SimpleDataType::SessionID, SimpleDataType::EventTime});
        }));
        const auto& sid = rows[SimpleDataType::SessionID];
        const auto& st = rows[SimpleDataType::EventTime];
        // The id is of use only with a readable time, since without it there is no way to tell
        // whether the session has expired.
        found = sid && !sid->Value.empty() && st && !st->Value.empty() && ParseId(st->Value, time);
        if (found) id = sid->Value;
    }
    // With an interval of 30000, a gap of 20000 or exactly 30000 continues the session, while
    // 30001 does not.
    if (!found || NowFor(*t) - time > t->CacheStartEndTimeInterval()) return false;
    t->SetCacheSessionId(id);
    // Only one time is stored, so it serves both as the session's start and as its last event.
    t->CacheStartEventTimestamp() = time;
    t->CacheEventTime() = time;
    OvraSdkLog::DbgInfo(std::string(UsesBasicFallbackStore() ? "[OvraTrackingCache] Init 前已从兜底恢复未过期会话 session_id=" : "[OvraTrackingCache] Init 前已恢复未过期会话 session_id=") + id);
    return true;
}

// ---------------------------------------------------------------- the start-up check

void OvraTrackingCache::ApplyPersistedIdentityFromDatabase() {
    // The start-up check's counterpart to TryRestoreEarlyIdentity, with the same order of real
    // user before anonymous id. It differs at the end: when nothing is stored it has the front set
    // up a temporary identity.
    OvraTracking* t = Front();
    if (!t) return;
    if (OvraTracking::userId != 0) {
        // An identity set earlier in this run is kept. Only an anonymous one is handed to the
        // front for persisting, and a real user is left as is.
        if (t->IsAnonymousIdentity()) t->PersistInMemoryBootstrapIdentityIfNeeded();
        return;
    }
    if (!CanUseSQLiteQueue(false) && !UsesBasicFallbackStore()) return;
    const std::int64_t uid = TryReadPersistedLastKnownUid();
    std::int64_t id = 0;
    if (uid != 0) {
        t->RestorePersistedRealUserFromDb(uid);
    } else if (TryLoadPersistedAnonymousSession(id)) {
        t->ApplyPersistedTempUser(id);
    } else {
        t->EnsureBootstrapTempIdentity();
    }
}

// Handles three cases. A session within the interval is simply continued. An expired one is ended
// at its stored time and a new one started. If it has expired while another session is already
// active, it is ended on the side and the active one goes on. With an interval of 30000, a gap of
// 45000 means expired.
void OvraTrackingCache::ApplyStoredSession(const std::string& id, std::int64_t time, const char* expiredMessage) {
    OvraTracking* t = Front();
    if (!t) return;
    const std::int64_t gap = NowFor(*t) - time;
    const bool expired = gap > t->CacheStartEndTimeInterval();
    // When the ids are equal, the active session is the stored one itself, so it takes the
    // ordinary path below and is ended and replaced there.
    if (expired && t->IsInActiveSession() && t->CacheSessionId() != id) {
        // The bootstrap has already started a new session: end the stored one with its own id
        // and time and keep the new one (otherwise it would never end).
        const std::string current = t->CacheSessionId();
        const std::int64_t start = t->CacheStartEventTimestamp(), last = t->CacheEventTime();
        OvraSdkLog::DbgInfo(fmt::format(fmt::runtime(expiredMessage), gap));
        // CreateEndSessionEvent is given only a time, so the front's session fields are set to the
        // stored session for that one call and then put back. The three values saved above must be
        // read before this point.
        t->SetCacheSessionId(id);
        t->CacheStartEventTimestamp() = time;
        t->CacheEventTime() = time;
        t->CreateEndSessionEvent(time);
        t->SetCacheSessionId(current);
        t->CacheStartEventTimestamp() = start;
        t->CacheEventTime() = last;
        // Called only after the fields describe the active session again, so that it does not work
        // with the values of the session just ended.
        t->UpdateSimpleData();
        return;
    }
    // For a session that has not expired this is all that is needed: the front goes on with the
    // stored id and time.
    t->CacheEventTime() = time;
    t->SetCacheSessionId(id);
    t->CacheStartEventTimestamp() = time;
    if (expired) {
        OvraSdkLog::DbgInfo(fmt::format(fmt::runtime(expiredMessage), gap));
        // The end event has to come first, while the fields still describe the stored session.
        t->CreateEndSessionEvent(time);
        t->CreateStartSessionEvent();
    }
}

// Does for the JSON store what the last part of CheckAndEndSessionIfNeededRoutine does for the
// database. Without a snapshot it starts a session only if none is active, so one begun earlier in
// the run is not doubled.
void OvraTrackingCache::TryApplySessionColdStartFromFallback() {
    OvraTracking* t = Front();
    if (!t || !UsesBasicFallbackStore()) return;
    std::string id;
    std::int64_t time = 0;
    if (OvraFallbackSimpleStore::TryGetSession(id, time)) {
        ApplyStoredSession(id, time, "兜底存储：会话超时 interval={0}，切分 end/start");
    } else if (!t->IsInActiveSession()) {
        OvraSdkLog::DbgInfo("兜底存储：无会话快照，创建 start_session");
        t->CreateStartSessionEvent();
    }
}

// Settles the identity first, then the public properties, and only then the session, so that
// session events created here come after both. isCheck_ is set at the end even after an error,
// because IsReadyForEventIngest depends on it.
engine::Routine OvraTrackingCache::CheckAndEndSessionIfNeededRoutine() {
    using Rows = std::map<SimpleDataType, std::optional<Tarnwell::SQLiteSimpleData>>;
    // Shared with the job, so the worker can still write its result if this routine is stopped
    // during the wait.
    auto rows = std::make_shared<Rows>();
    auto readError = std::make_shared<std::string>();
    auto done = std::make_shared<std::atomic<bool>>(false);
    const bool withDb = CanUseSQLiteQueue(false);
    if (withDb) {
        auto manager = sqliteManager_;
        worker_->Enqueue([manager, rows, readError, done] {
            try {
                *rows = manager->GetSQLiteSimpleDataBatch(std::vector<SimpleDataType>{SimpleDataType::SessionID, SimpleDataType::EventTime, SimpleDataType::UserPro});
            } catch (const std::exception& e) {
                *readError = e.what();
            }
            // Set after a failed read as well, or the routine would wait forever.
            done->store(true, std::memory_order_release);
        });
        while (!done->load(std::memory_order_acquire)) co_await engine::WaitForNextFrame{};
    }
    // Fetched after the wait, since frames have passed and the front may have changed.
    OvraTracking* t = Front();
    try {
        // A failed read goes straight to the handler below, so neither the identity nor the
        // session is touched on the basis of rows that were not read.
        if (!readError->empty()) throw std::runtime_error(*readError);
        // Asked again because storage may have been disposed of during the wait. The rows already
        // read are then ignored.
        if (!withDb || !CanUseSQLiteQueue(false)) {
            ApplyPersistedIdentityFromDatabase();
            if (t) t->RebuildPublicPropertiesString();
            TryApplySessionColdStartFromFallback();
            isCheck_ = true;
            OvraSdkLog::Warn("数据库未初始化，会话检查走基础兜底存储（不含用户属性）");
        } else {
            ApplyPersistedIdentityFromDatabase();
            if (t) t->RebuildPublicPropertiesString();
            const auto& up = (*rows)[SimpleDataType::UserPro];
            // An absent or empty row leaves the user data in memory as it is.
            if (t && up && !up->Value.empty()) t->CacheUserDataJson() = up->Value;
            const auto& sid = (*rows)[SimpleDataType::SessionID];
            const auto& st = (*rows)[SimpleDataType::EventTime];
            if (t && sid && !sid->Value.empty() && st && !st->Value.empty()) {
                std::int64_t time = 0;
                // The identity is already applied at this point; only the session step is given
                // up, and the handler still sets isCheck_.
                if (!ParseId(st->Value, time)) throw std::runtime_error("EventTime is not a number: " + st->Value);
                ApplyStoredSession(sid->Value, time, "数据中台功能测试 开始 结束会话 时间间隔:{0}");
            } else if (t && !t->IsInActiveSession()) {
                OvraSdkLog::DbgInfo("数据中台功能测试 开始 会话");
                t->CreateStartSessionEvent();
            }
            isCheck_ = true;
        }
    } catch (const std::exception& e) {
        OvraSdkLog::Error(std::string("会话状态检查失败: ") + e.what());
        // One failed check must not keep event ingest closed for the rest of the run.
        isCheck_ = true;
        if (t) t->RebuildPublicPropertiesString();
    }
}

// ---------------------------------------------------------------- writes

void OvraTrackingCache::UpdateAndInsertSQLiteSimpleData(const std::map<SimpleDataType, JsonValue>& dictionary, bool deletePersistedSessionIdRow) {
    // An empty dictionary ends the call even when deletePersistedSessionIdRow is set, so the
    // session row can only be deleted along with at least one value.
    if (dictionary.empty()) return;
    if (CanUseSQLiteQueue(false)) {
        try {
            std::vector<std::pair<SimpleDataType, Tarnwell::SqlValue>> copy;
            // Converted on the calling thread, so the job owns its values and the caller's
            // dictionary may go away as soon as this returns.
            for (const auto& [k, v] : dictionary) copy.emplace_back(k, ToSql(v));
            auto manager = sqliteManager_;
            PostSqlite([manager, copy = std::move(copy), deletePersistedSessionIdRow] {
                if (!manager) return;
                // The delete comes before the writes, so a SessionID in the same dictionary is
                // stored afterwards and stays.
                if (deletePersistedSessionIdRow) manager->DeleteSQLiteSimpleDataByKey(ToString(SimpleDataType::SessionID));
                manager->UpdateAndInsertSQLiteSimpleDataBatch(copy);
            });
            worker_->SetWorkerThreadPriority();
        } catch (const std::exception& e) {
            OvraSdkLog::Error(std::string("UpdateAndInsertSQLiteSimpleData 异常: ") + e.what());
        }
    } else if (UsesBasicFallbackStore()) {
        OvraFallbackSimpleStore::ApplyDictionarySnapshot(&dictionary, deletePersistedSessionIdRow);
    }
}

void OvraTrackingCache::WriteLastKnownUid(std::int64_t uid) {
    // Zero means no user, and storing it would overwrite the last real id.
    if (uid == 0) return;
    if (CanUseSQLiteQueue(false)) {
        // Stored as text because TryReadPersistedLastKnownUid parses the number from the row's
        // Value.
        UpdateAndInsertSQLiteSimpleData({{SimpleDataType::LastKnownUid, JsonValue(std::to_string(uid))}}, false);
    } else if (UsesBasicFallbackStore()) {
        OvraFallbackSimpleStore::SetLastKnownUid(uid);
    }
}

// Erases the stored identity and session values and replaces the anonymous id with one made from a
// new salt. onComplete receives the new id after the storage step; if the database work fails, the
// error is logged and onComplete is not called.
engine::Routine OvraTrackingCache::PerformUnregisterStorageAndRotateTempRoutine(std::function<void(std::int64_t)> onComplete) {
    // Done whichever store is in use, so that no old identity is left behind in the JSON store.
    OvraFallbackSimpleStore::ClearAll();
    RememberStoredSalt({});
    auto newId = std::make_shared<std::int64_t>(0);
    if (CanUseSQLiteQueue(false)) {
        auto error = std::make_shared<std::string>();
        auto done = std::make_shared<std::atomic<bool>>(false);
        worker_->Enqueue([this, newId, error, done] {
            try {
                // The old keys are deleted before the new pair is written under TempUid; the other
                // order would delete the new pair. EventTime is not in the list, but without a
                // SessionID row beside it both session restores ignore it.
                for (const char* key : {"LastKnownUid", "UserPro", "FstPro", "TempUid", "SessionID"}) sqliteManager_->DeleteSQLiteSimpleDataByKey(key);
                // The steps of CreateAndPersistNewTempUserId are repeated here because that method
                // goes through RunSqlite, which would make the worker wait for itself.
                const std::string salt = NewTrackingGuid();
                std::int64_t id = OvraDeviceFingerprint::DeriveAnonymousIdNumeric(OvraDeviceFingerprint::DeriveTempUidNumericFromDeviceFingerprint(), salt);
                if (id == 0) id = OvraDeviceFingerprint::AllocateRandomAnonymousNumericId();
                *newId = PersistTempUidPairCore(id, salt);
            } catch (const std::exception& e) {
                *error = e.what();
            }
            done->store(true, std::memory_order_release);
        });
        while (!done->load(std::memory_order_acquire)) co_await engine::WaitForNextFrame{};
        // The new id is only valid when no error was recorded; otherwise it may still be 0.
        if (!error->empty()) {
            OvraSdkLog::Error("UnregisterAccount 存储清理失败: " + *error);
            co_return;
        }
    } else {
        const std::string salt = NewTrackingGuid();
        std::int64_t id = OvraDeviceFingerprint::DeriveAnonymousIdNumeric(OvraDeviceFingerprint::DeriveTempUidNumericFromDeviceFingerprint(), salt);
        if (id == 0) id = OvraDeviceFingerprint::AllocateRandomAnonymousNumericId();
        *newId = id;
        // With no store in use the id is not saved, and onComplete still receives it.
        if (UsesBasicFallbackStore()) OvraFallbackSimpleStore::SetTempUidPair(id, salt);
    }
    // Called from the routine and not from the worker's job, so the callback runs where the rest
    // of the front's work does.
    if (onComplete) onComplete(*newId);
}

}  // namespace Wexo_SDK
