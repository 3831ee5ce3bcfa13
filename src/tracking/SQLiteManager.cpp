/*
 * Keeps a local SQLite store that is written in two ways: row changes identified by a uuid are
 * queued and written later in passes, while key-value rows, full reads, counts and trimming reach
 * the database within the call. Enqueue and EnqueueDelete touch only the queue, under queueLock_;
 * ExecuteOperationsAsync takes operations out and runs them under syncRoot_, which also covers the
 * direct calls. Where both locks are held, syncRoot_ is taken first. Dispose refuses new entries,
 * drains the queue, closes the connection and only then marks the object disposed, because the
 * drain needs a ready database.
 */
#include "tracking/SQLiteManager.h"

#include <algorithm>
#include <cctype>
#include <typeinfo>

#include <fmt/format.h>

#include "tracking/SQLiteDbLog.h"

namespace Tarnwell {
namespace {

// C++ exceptions carry no stack trace; the lines that end with one name the failure's type.
std::string TraceOf(const std::exception& e) { return typeid(e).name(); }

// An empty string counts as blank, since all_of is true for an empty range. The unsigned char
// parameter matters for paths with non-ASCII bytes: std::isspace is undefined for negative values
// other than EOF.
bool Blank(const std::string& s) {
    return std::all_of(s.begin(), s.end(), [](unsigned char c) { return std::isspace(c); });
}

const char* WordOf(OperationType t) {
    switch (t) {
    case OperationType::Insert: return "插入";
    case OperationType::Update: return "更新";
    case OperationType::Delete: return "删除";
    }
    return "";
}

}  // namespace

const char* ToString(OperationType type) {
    switch (type) {
    case OperationType::Insert: return "Insert";
    case OperationType::Update: return "Update";
    case OperationType::Delete: return "Delete";
    }
    return "";
}

// A std::exception does not leave the constructor: it is logged, the connection is closed and the
// path cleared, so the caller learns of it by asking IsDatabaseReady. One table that fails to be
// created fails the whole opening; null entries are skipped.
SQLiteManager::SQLiteManager(const std::string& absoluteDbPath, const std::vector<const TableDescriptor*>& tableTypes) {
    try {
        if (Blank(absoluteDbPath)) throw std::invalid_argument("数据库路径为空 (Parameter 'absoluteDbPath')");
        db_ = SQLiteOpenHelper::OpenWithIntegrityRecovery(absoluteDbPath);
        // Set before the loop, because CreateTable turns calls away while dbPath_ is empty.
        dbPath_ = absoluteDbPath;
        for (const TableDescriptor* t : tableTypes) {
            if (t) CreateTable(*t);
        }
        SQLiteDbLog::Success("数据库初始化", dbPath_);
    } catch (const std::exception& e) {
        SQLiteDbLog::Error(std::string("创建数据库或检查表存在时出错: ") + e.what() + "\n" + TraceOf(e));
        // The file stays: only a proven damage (handled while opening) replaces it, and a file
        // that could not be used now keeps its rows for the next start.
        CloseConnection();
        dbPath_.clear();
    }
}

SQLiteManager::~SQLiteManager() {
    // Deterministic destruction stands in for disposal: the queue is drained before closing.
    Dispose();
}

// Besides an open connection this needs a path, which a failed constructor clears. The database
// calls ask again under syncRoot_, because a Dispose on another thread may close the connection
// between an early check and the lock.
bool SQLiteManager::IsDbReady() const { return !disposed_.load() && db_ && db_->IsOpen() && !dbPath_.empty(); }

bool SQLiteManager::IsDatabaseReady() const { return IsDbReady(); }

void SQLiteManager::CreateTable(const TableDescriptor& tableType) {
    if (disposed_.load() || dbPath_.empty()) {
        SQLiteDbLog::Error("数据库已被释放");
        return;
    }
    std::lock_guard lock(syncRoot_);
    if (IsDbReady()) db_->CreateTable(tableType, TableCreateFlags);
}

// db_ ends up null even when Close throws, so IsDbReady is false afterwards in either case.
// Dispose calls this with syncRoot_ held.
void SQLiteManager::CloseConnection() {
    try {
        if (db_) db_->Close();
        db_.reset();
    } catch (const std::exception& e) {
        SQLiteDbLog::Fail("关闭连接", e.what());
        SQLiteDbLog::Error(std::string("关闭数据库连接出错: ") + e.what());
        db_.reset();
    }
}

// ---- queue ----

void SQLiteManager::Enqueue(OperationType type, const TableDescriptor& table, std::shared_ptr<void> data, const std::string& uuidProperty) {
    // Calls made once shutdown has begun are dropped without a log line, which keeps the queue
    // from growing while Dispose drains it.
    if (disposed_.load() || shutdownRequested_.load(std::memory_order_acquire) || !data) return;
    std::string uuid;
    // The uuid is taken now, from the column whose name equals uuidProperty including letter case,
    // and later serves to find the row. A missing column, a null or an empty text leaves it empty,
    // and the operation is then dropped.
    for (const ColumnDescriptor& c : table.columns) {
        if (c.name == uuidProperty) {
            const SqlValue v = c.get(data.get());
            if (!std::holds_alternative<std::monostate>(v)) uuid = NativeSQLiteBind::ToInvariantText(v);
            break;
        }
    }
    if (uuid.empty()) return;
    std::lock_guard lock(queueLock_);
    // The queue shares the object and keeps only the address of the descriptor. A change made to
    // the object before its pass is therefore what gets written, and the descriptor must outlive
    // the queued operation.
    operationQueue_.push_back(DbOperation{type, &table, std::move(data), std::move(uuid), 0});
}

void SQLiteManager::EnqueueDelete(const TableDescriptor& type, const std::string& uuid) {
    if (disposed_.load() || shutdownRequested_.load(std::memory_order_acquire) || uuid.empty()) return;
    std::lock_guard lock(queueLock_);
    operationQueue_.push_back(DbOperation{OperationType::Delete, &type, nullptr, uuid, 0});
}

std::size_t SQLiteManager::PendingOperationCount() const {
    std::lock_guard lock(queueLock_);
    return operationQueue_.size();
}

// ---- write passes ----

std::shared_ptr<void> SQLiteManager::FindByUuid(const TableDescriptor& table, const std::string& uuid) {
    // Returns one row at most, even when several share the uuid, and nullptr without a match. The
    // uuid is bound as a parameter; the table name has to be joined into the text, since SQL
    // parameters cannot stand for names.
    const TableMapping& map = SQLiteConnection::GetMapping(table, SQLiteConnection::DefaultMappingFlags);
    return db_->FindWithQuery(map, "SELECT * FROM " + table.name + " WHERE uuid = ? LIMIT 1", {uuid});
}

// True means that the operation is finished with, not that a row was written: one that lacks its
// data or finds no ready database also returns true and is not retried. A failed insert leaves as
// an exception, which RunOperation turns into false.
bool SQLiteManager::ExecuteInsert(DbOperation& op) {
    if (!IsDbReady() || !op.Data || op.uuid.empty()) {
        if (!disposed_.load()) SQLiteDbLog::Error("ExecuteInsert: 参数无效或数据库已被释放");
        return true;
    }
    db_->Insert(op.Data.get(), *op.TableType);
    SQLiteDbLog::Success("插入", "表 " + op.TableType->name + " uuid=" + op.uuid);
    return true;
}

bool SQLiteManager::ExecuteDelete(DbOperation& op) {
    if (!IsDbReady() || op.uuid.empty()) {
        if (!disposed_.load()) SQLiteDbLog::Error("ExecuteDelete: 参数无效或数据库已被释放");
        return true;
    }
    // A row that is already gone counts as done. The DELETE below removes every row with this
    // uuid, not just the one found here.
    if (!FindByUuid(*op.TableType, op.uuid)) return true;
    const int rows = db_->Execute("DELETE FROM " + op.TableType->name + " WHERE uuid = ?", {op.uuid});
    if (rows > 0) SQLiteDbLog::Success("删除", fmt::format("表 {0} uuid={1} 影响 {2} 行", op.TableType->name, op.uuid, rows));
    else SQLiteDbLog::Info("删除跳过(无记录): uuid=" + op.uuid);
    return true;
}

// Works by read, merge and write: the stored row is loaded, the queued values are copied over it
// and the result is saved. An update whose row does not exist is dropped and never becomes an
// insert.
bool SQLiteManager::ExecuteUpdate(DbOperation& op) {
    if (!IsDbReady() || !op.Data || op.uuid.empty()) {
        if (!disposed_.load()) SQLiteDbLog::Error("ExecuteUpdate: 参数无效或数据库已被释放");
        return true;
    }
    std::shared_ptr<void> row = FindByUuid(*op.TableType, op.uuid);
    if (!row) {
        SQLiteDbLog::Info("更新跳过(无记录): uuid=" + op.uuid);
        return true;
    }
    const TableMapping& map = SQLiteConnection::GetMapping(*op.TableType, SQLiteConnection::DefaultMappingFlags);
    for (const TableMapping::Column& c : map.Columns()) {
        // The stored primary key must survive the copy, because the queued object may carry
        // another one. With a stored Id of 7 and a queued object whose Id is 0, the merged row
        // keeps 7.
        if (c.IsPK) continue;
        try {
            c.SetValue(row.get(), c.GetValue(op.Data.get()));
        } catch (const std::exception&) {
            // a column whose copy fails keeps the stored value
        }
    }
    db_->Update(row.get(), *op.TableType);
    SQLiteDbLog::Success("更新", "表 " + op.TableType->name + " uuid=" + op.uuid);
    return true;
}

// Turns exceptions into the answer the pass acts on: false asks for another attempt. The
// SQLiteException handler has to stand first, as that type is itself a std::exception. SQL
// failures are logged here in debug mode only, while other failures reach the engine log at each
// attempt.
bool SQLiteManager::RunOperation(DbOperation& op) {
    try {
        switch (op.Type) {
        case OperationType::Insert: return ExecuteInsert(op);
        case OperationType::Delete: return ExecuteDelete(op);
        case OperationType::Update: return ExecuteUpdate(op);
        }
        return true;
    } catch (const SQLiteException& e) {
        SQLiteDbLog::Fail(WordOf(op.Type), "uuid=" + op.uuid + ": " + e.what());
        return false;
    } catch (const std::exception& e) {
        SQLiteDbLog::Fail(WordOf(op.Type), "uuid=" + op.uuid + ": " + e.what());
        const char* head = op.Type == OperationType::Insert ? "插入操作失败: " : op.Type == OperationType::Delete ? "删除操作失败: " : "更新操作失败: ";
        SQLiteDbLog::Error(std::string(head) + e.what() + ", UUID: " + op.uuid + ", 堆栈: " + TraceOf(e));
        return false;
    }
}

// Runs one pass on the calling thread and holds syncRoot_ until it ends, so direct reads and
// writes wait for it meanwhile.
void SQLiteManager::ExecuteOperationsAsync() {
    if (!IsDbReady()) return;
    std::lock_guard lock(syncRoot_);
    try {
        if (!IsDbReady()) return;
        // Failed writes wait for the next pass: a fault of the moment (a busy or full disk)
        // gets time to clear instead of three tries within the same microsecond.
        std::vector<DbOperation> retry;
        int handled = 0;
        while (handled < MaxOperationsPerPass) {
            DbOperation op;
            {
                // Held only while one operation is taken out, so other threads can go on queueing
                // during the write.
                std::lock_guard q(queueLock_);
                if (operationQueue_.empty()) break;
                op = std::move(operationQueue_.front());
                operationQueue_.pop_front();
            }
            try {
                if (!RunOperation(op)) {
                    // The count travels with the operation from pass to pass. With a limit of 3,
                    // failures one and two put it into retry, and the third drops it with an error
                    // line.
                    ++op.SqlFailureCount;
                    if (op.SqlFailureCount < MaxSqlWriteAttempts) {
                        retry.push_back(std::move(op));
                    } else {
                        SQLiteDbLog::Fail("写库重试耗尽", fmt::format("{0} uuid={1}（已重试 {2} 次）", ToString(op.Type), op.uuid, MaxSqlWriteAttempts));
                        SQLiteDbLog::Error(fmt::format("[SQLiteManager] 写库失败已超过 {0} 次，放弃本条：{1} uuid={2}", MaxSqlWriteAttempts,
                                                       ToString(op.Type), op.uuid));
                    }
                }
                // An operation that failed and was put into retry counts as well, so a run of
                // failing writes still uses up the pass's limit.
                ++handled;
            } catch (const std::exception& e) {
                SQLiteDbLog::Fail("队列操作执行", e.what());
                SQLiteDbLog::Error(std::string("操作执行失败: ") + e.what() + ", 堆栈: " + TraceOf(e));
            }
        }
        if (!retry.empty()) {
            std::lock_guard q(queueLock_);
            // Retries join the back of the queue, behind whatever was queued during the pass, and
            // keep their failure counts.
            for (DbOperation& op : retry) operationQueue_.push_back(std::move(op));
        }
    } catch (const std::exception& e) {
        SQLiteDbLog::Fail("ExecuteOperationsAsync", e.what());
        SQLiteDbLog::Error(std::string("ExecuteOperationsAsync 异常: ") + e.what());
    }
}

void SQLiteManager::DrainAllPendingOperations() {
    if (!IsDbReady()) return;
    try {
        // More than one pass may be needed, both because a pass is limited in size and because a
        // failed write waits for the next one. The bound keeps shutdown from looping without end;
        // what is still queued after it is reported and stays unwritten. Each pass takes syncRoot_
        // itself, so Dispose calls this before locking.
        for (int i = 0; i < MaxDrainPasses; ++i) {
            if (PendingOperationCount() == 0) break;
            ExecuteOperationsAsync();
        }
        if (PendingOperationCount() != 0) {
            SQLiteDbLog::Fail("DrainAllPendingOperations", fmt::format("已超过最大排空轮次 {0}，队列仍非空", MaxDrainPasses));
            SQLiteDbLog::Error(fmt::format(
                "[SQLiteManager] DrainAllPendingOperations：已超过最大排空轮次 {0}，队列仍非空（请检查是否在关闭期间仍有大量入队或执行失败导致积压）。",
                MaxDrainPasses));
        }
    } catch (const std::exception& e) {
        SQLiteDbLog::Fail("DrainAllPendingOperations", e.what());
        SQLiteDbLog::Error(std::string("DrainAllPendingOperations 异常: ") + e.what());
    }
}

// ---- reads ----

void SQLiteManager::GetAllRows(const TableDescriptor& table, const std::function<void(std::shared_ptr<void>)>& onRow) {
    if (disposed_.load() || !db_) {
        SQLiteDbLog::Error("数据库已被释放");
        return;
    }
    std::lock_guard lock(syncRoot_);
    if (!IsDbReady()) return;
    try {
        int count = 0;
        const TableMapping& map = SQLiteConnection::GetMapping(table, SQLiteConnection::DefaultMappingFlags);
        // Rows are collected before any is handed over, so a read that fails midway delivers none
        // instead of a part of the table. onRow then runs with syncRoot_ still held, and a
        // std::exception it throws is logged here and ends the delivery.
        std::vector<std::shared_ptr<void>> rows;
        db_->QueryMapped(map, "SELECT * FROM " + table.name, {}, [&](std::shared_ptr<void> row) {
            rows.push_back(std::move(row));
            ++count;
        });
        SQLiteDbLog::Success("查询全表", fmt::format("{0} 共 {1} 条", table.name, count));
        for (auto& row : rows) onRow(std::move(row));
    } catch (const std::exception& e) {
        SQLiteDbLog::Fail("查询全表", table.name + ": " + e.what());
        SQLiteDbLog::Error("Error fetching data from " + table.name + ": " + e.what());
    }
}

std::vector<SQLiteSimpleData> SQLiteManager::QuerySimpleDataByKeys(const std::vector<std::string>& keys) {
    if (keys.empty()) return {};
    std::string sql = "SELECT * FROM SQLiteSimpleData WHERE \"Key\" IN (";
    SqlArgs args;
    // One placeholder is written per key, so three keys give IN (?,?,?) with the arguments in the
    // same order.
    for (std::size_t i = 0; i < keys.size(); ++i) {
        if (i) sql += ",";
        sql += "?";
        args.emplace_back(keys[i]);
    }
    // DistinctSqLiteSimpleData relies on this order: among rows with the same key the one with the
    // highest Id must come last.
    sql += ") ORDER BY Id";
    return db_->Query<SQLiteSimpleData>(sql, args);
}

std::map<std::string, SQLiteSimpleData> SQLiteManager::DistinctSqLiteSimpleData(const std::vector<SQLiteSimpleData>& rows) {
    std::map<std::string, int> counts;
    for (const auto& r : rows) ++counts[r.Key];
    // Keys with more than one row are repaired in the table itself, keeping the highest rowid. If
    // "a" is stored under Ids 3 and 8, row 3 is deleted. A failed repair is logged and the next
    // key still gets its turn.
    for (const auto& [key, n] : counts) {
        if (n < 2) continue;
        try {
            db_->Execute(
                "DELETE FROM SQLiteSimpleData WHERE \"Key\" = ? AND rowid NOT IN (SELECT MAX(rowid) FROM SQLiteSimpleData WHERE \"Key\" = ?)",
                {key, key});
        } catch (const std::exception& e) {
            SQLiteDbLog::Fail("修复 SimpleData Key", key + ": " + e.what());
            SQLiteDbLog::Error("[SQLite] 修复 Key '" + key + "' 失败: " + e.what());
        }
    }
    std::map<std::string, SQLiteSimpleData> newest;
    for (const auto& r : rows) {
        // Later rows overwrite earlier ones, so the newest is returned even when the repair above
        // failed. Rows with an empty key are left out.
        if (!r.Key.empty()) newest[r.Key] = r;
    }
    return newest;
}

// Although a read, this may delete duplicate rows on the way. An empty map can mean no match, a
// database that is not ready or a failed query; only the log tells them apart.
std::map<std::string, SQLiteSimpleData> SQLiteManager::ReadSimpleDataBatch(const std::vector<std::string>& keys) {
    if (disposed_.load() || !db_) {
        SQLiteDbLog::Error("数据库已被释放");
        return {};
    }
    std::lock_guard lock(syncRoot_);
    if (!IsDbReady()) return {};
    try {
        std::map<std::string, SQLiteSimpleData> newest = DistinctSqLiteSimpleData(QuerySimpleDataByKeys(keys));
        int hits = 0;
        // Hits are counted per requested key, so a stored key that is asked for twice counts
        // twice.
        for (const auto& k : keys) hits += newest.count(k) ? 1 : 0;
        SQLiteDbLog::Success("同步批量读取 SimpleData", fmt::format("keys={0} 命中 {1}", keys.size(), hits));
        return newest;
    } catch (const std::exception& e) {
        std::string joined;
        for (std::size_t i = 0; i < keys.size(); ++i) joined += (i ? ", " : "") + keys[i];
        SQLiteDbLog::Fail("同步批量读取 SimpleData", joined + " — " + e.what());
        SQLiteDbLog::Error("同步批量获取简单存储数据失败，keys: " + joined + "。错误信息: " + e.what() + "。错误详细: " + TraceOf(e));
        return {};
    }
}

// Checks only the disposed flag and the path, without a lock; ApplySimpleDataBatchGuarded checks
// the connection itself once it holds syncRoot_.
bool SQLiteManager::CanUseForSimpleData() {
    if (disposed_.load() || dbPath_.empty()) {
        SQLiteDbLog::Error("数据库连接异常");
        return false;
    }
    return true;
}

// Splits the entries by whether their key is already stored. The lookup and both writes share one
// hold of syncRoot_, so no other locked call on this object can add or remove a key between them.
void SQLiteManager::ApplySimpleDataBatchGuarded(const std::vector<std::pair<std::string, std::string>>& entries) {
    try {
        if (entries.empty()) return;
        std::lock_guard lock(syncRoot_);
        if (!IsDbReady()) return;
        std::vector<std::string> keys;
        for (const auto& [k, v] : entries) keys.push_back(k);
        std::map<std::string, SQLiteSimpleData> stored = DistinctSqLiteSimpleData(QuerySimpleDataByKeys(keys));
        std::vector<SQLiteSimpleData> updates;
        std::vector<SQLiteSimpleData> inserts;
        for (const auto& [k, v] : entries) {
            auto it = stored.find(k);
            if (it != stored.end()) {
                // Only the value is replaced; the copy that is queued for the update keeps the
                // stored Id.
                it->second.Value = v;
                updates.push_back(it->second);
            } else {
                inserts.push_back(SQLiteSimpleData{0, k, v});
            }
        }
        // Updates and inserts are two separate transactions: if the inserts fail, they are rolled
        // back as a batch while the updates stay committed.
        if (!updates.empty()) db_->UpdateAll(updates, true);
        if (!inserts.empty()) db_->InsertAll(inserts, true);
    } catch (const std::exception& e) {
        SQLiteDbLog::Fail("UpsertSQLiteSimpleDataBatch", e.what());
        SQLiteDbLog::Error(std::string("操作异常：") + TraceOf(e) + " - " + e.what() + " - " + TraceOf(e));
    }
}

// An empty key is refused silently, a released database with an error line. Callers still check
// IsDbReady after locking.
bool SQLiteManager::RefusesKeyCall(const std::string& key) const {
    if (disposed_.load() || !db_) {
        SQLiteDbLog::Error("数据库已被释放");
        return true;
    }
    return key.empty();
}

void SQLiteManager::UpsertSQLiteSimpleData(const std::string& key, const std::string& value) {
    if (RefusesKeyCall(key)) return;
    try {
        // The lock covers the count and the write together; otherwise two callers could both count
        // 0 and both insert the key.
        std::lock_guard lock(syncRoot_);
        if (!IsDbReady()) return;
        // A failed count raises: an answer of 0 would insert a second row for the key.
        if (db_->ExecuteScalarInt("SELECT COUNT(*) FROM SQLiteSimpleData WHERE \"Key\" = ?", {key}) > 0) {
            // Matches by key and not by Id, so if the key has duplicate rows they all receive the
            // new value.
            db_->Execute("UPDATE SQLiteSimpleData SET Value = ? WHERE \"Key\" = ?", {value, key});
            SQLiteDbLog::Success("更新 SimpleData", "Key=" + key);
        } else {
            SQLiteSimpleData row{0, key, value};
            db_->Insert(row);
            SQLiteDbLog::Success("插入 SimpleData", "Key=" + key);
        }
    } catch (const std::exception& e) {
        SQLiteDbLog::Fail("写入 SimpleData", "Key=" + key + ": " + e.what());
        SQLiteDbLog::Error(fmt::format("写入 SQLiteSimpleData (Key={0}) 失败: {1}", key, std::string(TraceOf(e)) + ": " + e.what()));
    }
}

void SQLiteManager::AssignUuid(const TableDescriptor& table, std::int32_t id, const std::string& uuid) {
    // Gives an existing row its uuid, finding it by Id. Failures are logged in debug mode only and
    // are not retried.
    if (disposed_.load() || !db_ || uuid.empty()) return;
    try {
        std::lock_guard lock(syncRoot_);
        if (!IsDbReady()) return;
        db_->Execute("UPDATE " + table.name + " SET uuid = ? WHERE Id = ?", {uuid, id});
        SQLiteDbLog::Success("补写 uuid", fmt::format("表 {0} Id={1} uuid={2}", table.name, id, uuid));
    } catch (const std::exception& e) {
        SQLiteDbLog::Fail("补写 uuid", fmt::format("表 {0} Id={1}: {2}", table.name, id, e.what()));
    }
}

void SQLiteManager::DeleteSQLiteSimpleDataByKey(const std::string& key) {
    if (RefusesKeyCall(key)) return;
    try {
        std::lock_guard lock(syncRoot_);
        if (!IsDbReady()) return;
        // Removes duplicates of the key too, so the row count may be above 1; 0 is not treated as
        // a failure.
        const int rows = db_->Execute("DELETE FROM SQLiteSimpleData WHERE \"Key\" = ?", {key});
        if (rows > 0) SQLiteDbLog::Success("删除 SimpleData", fmt::format("Key={0} 行数={1}", key, rows));
        else SQLiteDbLog::Info("删除 SimpleData 无匹配: Key=" + key);
    } catch (const std::exception& e) {
        SQLiteDbLog::Fail("删除 SimpleData", "Key=" + key + ": " + e.what());
        SQLiteDbLog::Error(fmt::format("删除 SQLiteSimpleData (Key={0}) 失败: {1}", key, std::string(TraceOf(e)) + ": " + e.what()));
    }
}

// ---- trimming ----

std::map<std::string, int> SQLiteManager::GetTableRowCounts(const std::vector<const TableDescriptor*>& tableTypes) {
    std::map<std::string, int> counts;
    std::lock_guard lock(syncRoot_);
    // An unready database gives an empty map, which EnsureDatabaseSizeAsync takes as nothing to
    // trim.
    if (!IsDbReady()) return counts;
    for (const TableDescriptor* t : tableTypes) {
        if (!t) continue;
        try {
            counts[t->name] = db_->ExecuteScalarInt("SELECT COUNT(*) FROM " + t->name);
        } catch (const std::exception& e) {
            // A failed count is entered as 0, which keeps the table below a limit of zero or more,
            // so it is not trimmed on a number that was never read.
            counts[t->name] = 0;
            SQLiteDbLog::Fail("统计表行数", t->name + ": " + e.what());
            SQLiteDbLog::Error("获取" + t->name + "表数据量失败: " + e.what());
        }
    }
    return counts;
}

// Deletes at most one batch per table and call, so a table far over the limit shrinks over several
// calls. A table holding exactly maxRowCount rows is left alone. An exception from one delete ends
// the call, and the tables after it wait for the next.
void SQLiteManager::EnsureDatabaseSizeAsync(int maxRowCount, int batchSize, const std::vector<const TableDescriptor*>& tableTypes) {
    if (disposed_.load() || dbPath_.empty()) {
        SQLiteDbLog::Error("数据库已被释放");
        return;
    }
    try {
        const std::map<std::string, int> counts = GetTableRowCounts(tableTypes);
        // A tenth of the limit, at least 1, capped by batchSize. A limit of 1000 with a batchSize
        // of 500 gives 100, so 1050 rows become 950; a limit of 5 gives 1. batchSize must not be
        // negative, because SQLite reads a negative LIMIT as no limit.
        const int n = std::min(std::max(1, maxRowCount / 10), batchSize);
        for (const TableDescriptor* t : tableTypes) {
            if (!t) continue;
            auto it = counts.find(t->name);
            if (it == counts.end() || it->second <= maxRowCount) continue;
            // Taken anew for each table, so other callers can get in between two deletes.
            std::lock_guard lock(syncRoot_);
            if (!IsDbReady()) continue;
            db_->Execute(fmt::format("DELETE FROM {0} WHERE rowid IN (SELECT rowid FROM {1} ORDER BY rowid ASC LIMIT {2})", t->name, t->name, n));
            SQLiteDbLog::Info(fmt::format("表 {0} 超限修剪，删除最早 {1} 条", t->name, n));
        }
    } catch (const std::exception& e) {
        SQLiteDbLog::Fail("表行数修剪", e.what());
        SQLiteDbLog::Error(std::string("数据库操作出错: ") + TraceOf(e) + ": " + e.what());
    }
}

// ---- disposal ----

void SQLiteManager::Dispose() {
    if (disposed_.load()) return;
    try {
        // Set before the drain, so that later Enqueue calls are refused while the operations
        // already queued can still be written.
        shutdownRequested_.store(true, std::memory_order_release);
        DrainAllPendingOperations();
        {
            std::lock_guard lock(syncRoot_);
            CloseConnection();
        }
        SQLiteDbLog::Info("数据库连接已关闭");
    } catch (const std::exception& e) {
        SQLiteDbLog::Fail("Dispose", e.what());
        SQLiteDbLog::Error(std::string("Dispose 过程中出错: ") + e.what() + ", 堆栈: " + TraceOf(e));
    }
    // Comes last because IsDbReady is false once this is set, and the drain would then return
    // without writing. It is also reached after a logged failure, so a later Dispose returns at
    // once.
    disposed_.store(true);
}

}  // namespace Tarnwell
