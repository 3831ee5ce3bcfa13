#pragma once
// The tracking SDK's small object-relational layer over its one SQLite database, through the
// SQLite bridge (tracking/Sqlite3Native.h). A record class maps to a table named as the class,
// one column per property in declaration order (tracking/SQLiteTable.h); "Id" (any case) is the
// primary key, autoincrementing for int32 and int64. Statements use positional "?" parameters;
// table and column names come only from the record classes.
//
// Failures: every SQL failure raises SQLiteException (Result Error, the bridge's error text);
// the layer logs nothing for them. A failed BEGIN or COMMIT raises too (a failed COMMIT is
// rolled back), so a batch is never reported written when it was not.
// Opening (SQLiteOpenHelper::OpenWithIntegrityRecovery) rebuilds a file only when it is proven
// damaged, after moving it and its companions aside as "<name>.corrupt"; a file that cannot be
// checked (locked, I/O error, full disk) fails the open and is left as it is.
// Threads: the SDK's database worker makes every call; the mapping cache and the statement
// caches are locked all the same.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <vector>

#include "tracking/SQLiteTable.h"
#include "tracking/Sqlite3Native.h"

namespace Tarnwell {

enum class SQLiteResult : std::int32_t { OK = 0, Error = 1, Row = 100, Done = 101 };

class SQLiteException : public std::runtime_error {
public:
    SQLiteException(SQLiteResult result, const std::string& message, BridgeFailure failure = BridgeFailure::None)
        : std::runtime_error(message), result_(result), failure_(failure) {}
    static SQLiteException FromNative(SQLiteResult result, const std::string& message) { return {result, message}; }
    SQLiteResult Result() const { return result_; }
    // What the bridge told of the database when opening failed.
    BridgeFailure Failure() const { return failure_; }

private:
    SQLiteResult result_;
    BridgeFailure failure_;
};

enum class CreateFlags : std::int32_t { None = 0, ImplicitPK = 1, ImplicitIndex = 2, AllImplicit = 3, AutoIncPK = 4 };
constexpr CreateFlags operator|(CreateFlags a, CreateFlags b) {
    return static_cast<CreateFlags>(static_cast<std::int32_t>(a) | static_cast<std::int32_t>(b));
}
constexpr bool HasFlag(CreateFlags flags, CreateFlags f) { return (static_cast<std::int32_t>(flags) & static_cast<std::int32_t>(f)) != 0; }

using SqlArgs = std::vector<SqlValue>;

class TableMapping {
public:
    struct Column {
        const ColumnDescriptor* desc;
        std::string Name;
        ColumnType Type;
        bool IsPK;
        bool IsAutoInc;
        SqlValue GetValue(const void* obj) const { return desc->get(obj); }
        void SetValue(void* obj, const SqlValue& v) const { desc->set(obj, v); }
    };

    TableMapping(const TableDescriptor& type, CreateFlags flags);

    const TableDescriptor& MappedType() const { return *type_; }
    const std::string& TableName() const { return type_->name; }
    const std::vector<Column>& Columns() const { return columns_; }
    const Column* PK() const { return pk_; }
    bool HasAutoIncPK() const { return autoPk_ != nullptr; }
    const std::vector<const Column*>& InsertColumns() const { return insertColumns_; }
    const std::vector<const Column*>& UpdateColumns() const { return updateColumns_; }
    // The first column of that name, ignoring letter case; nullptr for "" or no match.
    const Column* FindColumn(std::string_view name) const;
    void SetAutoIncPK(void* obj, std::int64_t id) const;

private:
    const TableDescriptor* type_;
    std::vector<Column> columns_;
    const Column* pk_ = nullptr;
    const Column* autoPk_ = nullptr;
    std::vector<const Column*> insertColumns_;
    std::vector<const Column*> updateColumns_;
};

class SqlIdent {
public:
    static std::string Table(const std::string& name) { return name; }
    // "Key" (any case) is written "\"Key\"".
    static std::string Column(const std::string& name);
};

class SQLiteConnection {
public:
    static constexpr CreateFlags DefaultMappingFlags = CreateFlags::ImplicitPK | CreateFlags::AutoIncPK;

    // Opens the file through the bridge. An empty path throws std::invalid_argument
    // "databasePath is empty"; a refusal SQLiteException "Could not open database: <path>
    // (<error>)".
    explicit SQLiteConnection(std::string databasePath);
    ~SQLiteConnection();
    SQLiteConnection(const SQLiteConnection&) = delete;
    SQLiteConnection& operator=(const SQLiteConnection&) = delete;

    bool IsOpen() const;
    const std::string& DatabasePath() const { return databasePath_; }
    std::intptr_t Handle() const { return handle_; }
    void Close();
    void Dispose() { Close(); }

    static const TableMapping& GetMapping(const TableDescriptor& type, CreateFlags flags);
    template <class T>
    static const TableMapping& GetMapping(CreateFlags flags = DefaultMappingFlags) {
        return GetMapping(T::Table(), flags);
    }

    void CreateTable(const TableDescriptor& type, CreateFlags flags);
    bool TableExists(const std::string& tableName);
    int Execute(const std::string& sql, const SqlArgs& args = {});
    // The first column of the first row (0 without a row); a failed read raises.
    std::int32_t ExecuteScalarInt(const std::string& sql, const SqlArgs& args = {});

    // Every row as a new object of the mapping's class, handed to onRow.
    void QueryMapped(const TableMapping& map, const std::string& sql, const SqlArgs& args,
                     const std::function<void(std::shared_ptr<void>)>& onRow);
    template <class T>
    std::vector<T> Query(const std::string& sql, const SqlArgs& args = {}) {
        std::vector<T> rows;
        QueryMapped(GetMapping<T>(), sql, args, [&](std::shared_ptr<void> row) { rows.push_back(std::move(*static_cast<T*>(row.get()))); });
        return rows;
    }
    // The first row as the map's class, or nullptr.
    std::shared_ptr<void> FindWithQuery(const TableMapping& map, const std::string& sql, const SqlArgs& args);

    int Insert(void* obj, const TableDescriptor& type);
    int Update(const void* obj, const TableDescriptor& type);
    template <class T>
    int Insert(T& obj) {
        return Insert(&obj, T::Table());
    }
    template <class T>
    int Update(const T& obj) {
        return Update(&obj, T::Table());
    }
    template <class T>
    void InsertAll(std::vector<T>& objects, bool runInTransaction = true) {
        auto work = [&] {
            for (T& o : objects) Insert(o);
        };
        if (runInTransaction) RunInTransaction(work);
        else work();
    }
    template <class T>
    void UpdateAll(const std::vector<T>& objects, bool runInTransaction = true) {
        auto work = [&] {
            for (const T& o : objects) Update(o);
        };
        if (runInTransaction) RunInTransaction(work);
        else work();
    }
    // BEGIN, the action, COMMIT; the action's failure rolls back and passes on; a failed BEGIN or
    // COMMIT raises SQLiteException (after rolling back).
    void RunInTransaction(const std::function<void()>& action);

private:
    const std::string& InsertSql(const TableMapping& map);
    const std::string& UpdateSql(const TableMapping& map);
    int RunNonQuery(const std::string& sql, const SqlArgs& args);

    std::mutex stmtLock_;
    std::unordered_map<std::string, std::string> insertCommands_;
    std::unordered_map<std::string, std::string> updateCommands_;
    bool open_ = false;
    std::intptr_t handle_ = 0;
    std::string databasePath_;
};

class SQLiteOpenHelper {
public:
    // The persistent-data folder joined with the file name.
    static std::string BuildDefaultDbPath(const std::string& dbFileName);
    static std::unique_ptr<SQLiteConnection> OpenWithIntegrityRecovery(const std::string& absolutePath);
    static void DeleteDbFiles(const std::string& absolutePath);
    // Moves the file and its companions aside as "<name>.corrupt"; the aside path of the file.
    static std::string MoveAside(const std::string& absolutePath);
};

// The layer's own key-value row (table "SQLiteSimpleData").
struct SQLiteSimpleData {
    std::int32_t Id = 0;
    std::string Key;
    std::string Value;

    static const TableDescriptor& Table();
};

}  // namespace Tarnwell
