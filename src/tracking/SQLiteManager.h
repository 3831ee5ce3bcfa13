#pragma once
// SQLiteManager owns the tracking SDK's database connection: it opens or creates the file and
// its tables, queues row inserts, updates and deletes keyed by a record's uuid and writes them
// in passes of at most 100 (a failed write is tried again in a later pass, 3 attempts in all),
// reads whole tables, keeps the key-value rows of SQLiteSimpleData (repairing duplicated keys
// when it reads them), trims tables past a row limit and drains its queue before it closes.
// No operation passes a failure to its caller: each logs through SQLiteDbLog and answers empty.
// A manager whose constructor failed stays not ready for its life and has deleted nothing.
// Every database call comes from the SDK's database worker; queuing may come from any thread.

#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tracking/SQLiteConnection.h"

namespace Tarnwell {

enum class OperationType : std::int32_t { Insert = 0, Update = 1, Delete = 2 };
const char* ToString(OperationType type);

struct DbOperation {
    OperationType Type = OperationType::Insert;
    const TableDescriptor* TableType = nullptr;
    std::shared_ptr<void> Data;  // the record (insert, update); none for a delete
    std::string uuid;
    std::int32_t SqlFailureCount = 0;
};

class SQLiteManager {
public:
    static constexpr int MaxSqlWriteAttempts = 3;
    static constexpr int MaxOperationsPerPass = 100;
    static constexpr int MaxDrainPasses = 8192;
    static constexpr CreateFlags TableCreateFlags = CreateFlags::AllImplicit | CreateFlags::AutoIncPK;

    SQLiteManager(const std::string& absoluteDbPath, const std::vector<const TableDescriptor*>& tableTypes);
    ~SQLiteManager();
    SQLiteManager(const SQLiteManager&) = delete;
    SQLiteManager& operator=(const SQLiteManager&) = delete;

    bool IsDatabaseReady() const;
    // The open file's path; "" when opening failed.
    const std::string& DbPath() const { return dbPath_; }

    template <class T>
    void EnqueueInsert(T entity, const std::string& uuidProperty) {
        Enqueue(OperationType::Insert, T::Table(), std::make_shared<T>(std::move(entity)), uuidProperty);
    }
    template <class T>
    void EnqueueUpdate(T entity, const std::string& uuidProperty) {
        Enqueue(OperationType::Update, T::Table(), std::make_shared<T>(std::move(entity)), uuidProperty);
    }
    template <class T>
    void EnqueueDelete(const std::string& uuid) {
        EnqueueDelete(T::Table(), uuid);
    }
    void EnqueueDelete(const TableDescriptor& type, const std::string& uuid);
    // Operations waiting in the queue.
    std::size_t PendingOperationCount() const;

    // One write pass of at most 100 operations.
    void ExecuteOperationsAsync();
    // Passes until the queue is empty, at most 8192.
    void DrainAllPendingOperations();

    template <class T>
    std::vector<T> GetAllData() {
        std::vector<T> rows;
        GetAllRows(T::Table(), [&](std::shared_ptr<void> row) { rows.push_back(std::move(*static_cast<T*>(row.get()))); });
        return rows;
    }

    // Every requested key mapped to its newest stored row, or none.
    template <class TEnum>
    std::map<TEnum, std::optional<SQLiteSimpleData>> GetSQLiteSimpleDataBatch(const std::vector<TEnum>& keys) {
        std::vector<std::string> names;
        for (TEnum k : keys) names.emplace_back(ToString(k));
        std::map<std::string, SQLiteSimpleData> found = ReadSimpleDataBatch(names);
        std::map<TEnum, std::optional<SQLiteSimpleData>> out;
        for (TEnum k : keys) {
            auto it = found.find(ToString(k));
            out[k] = it == found.end() ? std::nullopt : std::optional<SQLiteSimpleData>(it->second);
        }
        return out;
    }
    // Stores every entry whose value is not null under its key's name, replacing earlier values.
    template <class TEnum>
    void UpdateAndInsertSQLiteSimpleDataBatch(const std::vector<std::pair<TEnum, SqlValue>>& keyValuePairs) {
        if (!CanUseForSimpleData()) return;
        std::vector<std::pair<std::string, std::string>> texts;
        for (const auto& [k, v] : keyValuePairs) {
            if (std::holds_alternative<std::monostate>(v)) continue;
            texts.emplace_back(ToString(k), NativeSQLiteBind::ToInvariantText(v));
        }
        ApplySimpleDataBatchGuarded(texts);
    }
    void UpsertSQLiteSimpleData(const std::string& key, const std::string& value);
    // Gives the row with that Id its uuid (rows stored without one get the uuid their record
    // was given when read back, so that its later delete finds it).
    void AssignUuid(const TableDescriptor& table, std::int32_t id, const std::string& uuid);
    void DeleteSQLiteSimpleDataByKey(const std::string& key);

    void CreateTable(const TableDescriptor& tableType);
    void EnsureDatabaseSizeAsync(int maxRowCount, int batchSize, const std::vector<const TableDescriptor*>& tableTypes);

    // Drains, closes and marks the manager disposed; a second call does nothing.
    void CloseDatabase() { Dispose(); }
    void Dispose();

private:
    bool IsDbReady() const;
    bool CanUseForSimpleData();
    // A key-value call that must not run: disposed or no connection (logged), or an empty key.
    bool RefusesKeyCall(const std::string& key) const;
    void Enqueue(OperationType type, const TableDescriptor& table, std::shared_ptr<void> data, const std::string& uuidProperty);
    bool RunOperation(DbOperation& op);
    bool ExecuteInsert(DbOperation& op);
    bool ExecuteDelete(DbOperation& op);
    bool ExecuteUpdate(DbOperation& op);
    std::shared_ptr<void> FindByUuid(const TableDescriptor& table, const std::string& uuid);
    void GetAllRows(const TableDescriptor& table, const std::function<void(std::shared_ptr<void>)>& onRow);
    std::vector<SQLiteSimpleData> QuerySimpleDataByKeys(const std::vector<std::string>& keys);
    std::map<std::string, SQLiteSimpleData> DistinctSqLiteSimpleData(const std::vector<SQLiteSimpleData>& rows);
    std::map<std::string, SQLiteSimpleData> ReadSimpleDataBatch(const std::vector<std::string>& keys);
    void ApplySimpleDataBatchGuarded(const std::vector<std::pair<std::string, std::string>>& entries);
    std::map<std::string, int> GetTableRowCounts(const std::vector<const TableDescriptor*>& tableTypes);
    void CloseConnection();

    std::unique_ptr<SQLiteConnection> db_;
    std::atomic<bool> disposed_{false};
    std::recursive_mutex syncRoot_;
    std::atomic<bool> shutdownRequested_{false};
    std::string dbPath_;
    mutable std::mutex queueLock_;
    std::deque<DbOperation> operationQueue_;
};

}  // namespace Tarnwell
