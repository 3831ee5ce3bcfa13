#pragma once
// The client side of the app's Java SQLite bridge "com.wexo.sqlite.WexoSQLiteBridge", which holds
// the process's one SQLite connection (java/WexoSQLiteBridge.h gives the Java side).
//
// WexoSQLiteNative: one wrapper per Java method. No Java failure passes a wrapper: each gives
// its fallback value and logs its error line through SQLiteDbLog::Error. Where a caller must
// tell a failure from a value (the scalar read, the transaction calls) the wrapper says so in
// its result. NativeSQLiteBind turns an argument list into the bridge's typed arrays (kinds 0
// null, 1 integer, 2 real, 3 text) or, for queries, into texts. Sqlite3Native is what the
// storage layer calls. All calls come from the SDK's database worker.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "tracking/SQLiteTable.h"

namespace Tarnwell {

class NativeSQLiteBind {
public:
    // One entry per argument in each array (all empty for no arguments).
    static void Pack(std::span<const SqlValue> args, std::vector<std::int32_t>& types, std::vector<std::int64_t>& longValues,
                     std::vector<double>& doubleValues, std::vector<std::optional<std::string>>& stringValues);
    // None for no arguments; otherwise one text per argument (none for null).
    static std::optional<std::vector<std::optional<std::string>>> ToBindStrings(std::span<const SqlValue> args);
    // The culture-independent text of a value ("1"/"0" for bools, shortest round-trip reals).
    static std::string ToInvariantText(const SqlValue& v);
};

// What a failed call told about the database.
enum class BridgeFailure { None, Damaged, Other };

class WexoSQLiteNative {
public:
    static constexpr const char* AndroidBridgeClass = "com.wexo.sqlite.WexoSQLiteBridge";

    // damaged (optional) is set when the bridge found the file damaged (not a database, corrupt).
    static bool Open(const std::string& absolutePath, BridgeFailure* failure = nullptr);
    static void Close();
    static bool IsOpen();
    // "ok", the integrity report, or the failure's message (with failure set: Damaged when the
    // check met damage, Other when it could not run).
    static std::string IntegrityCheck(BridgeFailure* failure = nullptr);
    static void EnsureDefaultTables();
    static std::string GetLastError();
    static bool DeleteDbFiles(const std::string& absolutePath);
    static int ExecuteBind(const std::string& sql, std::span<const SqlValue> args);
    // The value, or none when the read failed (logged).
    static std::optional<std::int32_t> ExecuteScalarIntBind(const std::string& sql, std::span<const SqlValue> args);
    static std::int64_t PrepareQuery(const std::string& sql, std::span<const SqlValue> args);
    static int GetQueryColumnCount(std::int64_t queryId);
    static std::string GetQueryColumnName(std::int64_t queryId, int columnIndex);
    static int StepQuery(std::int64_t queryId, std::span<std::int32_t> types, std::span<std::int64_t> longValues,
                         std::span<double> doubleValues);
    static std::string StepQueryColumnText(std::int64_t queryId, int columnIndex);
    static void FinalizeQuery(std::int64_t queryId);
    // The transaction calls answer whether the Java side did it.
    static bool BeginTransaction();
    static bool CommitTransaction();
    static bool RollbackTransaction();
    static std::int64_t LastInsertRowId();
    static int Changes();
};

class Sqlite3Native {
public:
    enum class Result : std::int32_t { OK = 0, Error = 1, Row = 100, Done = 101 };

    // What IntegrityCheckOnPath found.
    struct Integrity {
        enum class Verdict { Ok, Damaged, Unavailable };
        Verdict verdict = Verdict::Ok;
        std::string text;  // "ok", the report, "open failed" or the failure's message
    };

    static constexpr bool UseBridge = true;

    static std::string GetLastBridgeError() { return WexoSQLiteNative::GetLastError(); }
    static std::string GetErrmsg(std::intptr_t) { return WexoSQLiteNative::GetLastError(); }
    static bool Open(const std::string& absolutePath, std::intptr_t& handle, BridgeFailure* failure = nullptr);
    // No file: "ok" without opening. With the bridge's database open: its check. Otherwise opens
    // the file for the check and closes it again. Damage (a report, a corrupt file, no database)
    // is told apart from a check that could not run (locked, I/O, open failed).
    static Integrity IntegrityCheckOnPath(const std::string& absolutePath);
    static bool DeleteDbFiles(const std::string& absolutePath) { return WexoSQLiteNative::DeleteDbFiles(absolutePath); }
    // A negative result unchanged; otherwise the larger of it and Changes().
    static int ExecuteNonQuery(std::intptr_t handle, const std::string& sql, std::span<const SqlValue> args);
    static std::optional<std::int32_t> ExecuteScalarInt(std::intptr_t, const std::string& sql, std::span<const SqlValue> args) {
        return WexoSQLiteNative::ExecuteScalarIntBind(sql, args);
    }
    static std::string ColumnName(std::int64_t id, int column) { return WexoSQLiteNative::GetQueryColumnName(id, column); }
    static Result Step(std::int64_t id, std::span<std::int32_t> types, std::span<std::int64_t> longs, std::span<double> doubles);
    // The column value rules of the storage layer: what a column of the kind gives a property of
    // the type (std::monostate: none).
    static SqlValue ReadColumnFromRow(std::int32_t kind, std::int64_t integer, double real, std::string text, ColumnType targetType);
    static bool BeginTransaction() { return WexoSQLiteNative::BeginTransaction(); }
    static bool CommitTransaction() { return WexoSQLiteNative::CommitTransaction(); }
    static bool RollbackTransaction() { return WexoSQLiteNative::RollbackTransaction(); }
};

}  // namespace Tarnwell
