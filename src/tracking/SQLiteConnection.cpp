/*
 * Maps described C++ types to SQLite tables and runs their statements through a native bridge,
 * with strict value conversion below it and recovery of damaged files above. A TableDescriptor
 * becomes a cached TableMapping that decides which columns take part in inserts and updates;
 * Insert and Update bind values in the order of the SQL text they cache, and QueryMapped turns
 * rows back into objects by column name. Failed bridge calls for statements, queries and
 * transactions become SQLiteException. Connections share the bridge's open state, which is why
 * recovery closes the bridge before it moves files.
 */
#include "tracking/SQLiteConnection.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <filesystem>
#include <map>

#include "tracking/OvraTimeTickUtil.h"
#include "tracking/SQLiteDbLog.h"

namespace Tarnwell {

// ---- conversions ----

namespace {

// The length test comes first because std::equal reads as many characters from b as a has. The
// casts matter for bytes above 127, since tolower is undefined for negative values.
bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

// Returns a view into the caller's text, so the result must not outlive it.
std::string_view Trim(std::string_view s) {
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
    return s;
}

[[noreturn]] void BadText(std::string_view text, const char* type) {
    throw std::invalid_argument("'" + std::string(text) + "' is not a valid " + type);
}

}  // namespace

namespace convert {

// Null gives 0, and text must be a whole integer: " 42 " gives 42 and "+7" gives 7, while "4.5"
// and empty text throw std::invalid_argument.
std::int64_t ToInt64(const SqlValue& v) {
    return std::visit(
        [](const auto& x) -> std::int64_t {
            using X = std::decay_t<decltype(x)>;
            if constexpr (std::is_same_v<X, std::monostate>) return 0;
            else if constexpr (std::is_same_v<X, std::string>) {
                std::string_view t = Trim(x);
                // from_chars accepts neither leading spaces nor a plus sign, so both are removed
                // first.
                if (!t.empty() && t.front() == '+') t.remove_prefix(1);
                std::int64_t out = 0;
                auto [p, ec] = std::from_chars(t.data(), t.data() + t.size(), out);
                // The end pointer must reach the end of the text: "12abc" parses as 12 but stops
                // at "a" and is rejected. A number outside the 64-bit range is reported through
                // ec.
                if (t.empty() || ec != std::errc() || p != t.data() + t.size()) BadText(x, "integer");
                return out;
            } else if constexpr (std::is_floating_point_v<X>) {
                // Rounds instead of cutting off, and in the default rounding mode a half goes to
                // the even neighbour: 2.5 gives 2 and 3.5 gives 4.
                return static_cast<std::int64_t>(std::nearbyint(x));
            } else {
                return static_cast<std::int64_t>(x);
            }
        },
        v);
}

double ToDouble(const SqlValue& v) {
    return std::visit(
        [](const auto& x) -> double {
            using X = std::decay_t<decltype(x)>;
            if constexpr (std::is_same_v<X, std::monostate>) return 0.0;
            else if constexpr (std::is_same_v<X, std::string>) {
                std::string_view t = Trim(x);
                if (!t.empty() && t.front() == '+') t.remove_prefix(1);
                double out = 0;
                // from_chars ignores the locale, so "1.5" reads the same on a device that writes
                // decimals with a comma.
                auto [p, ec] = std::from_chars(t.data(), t.data() + t.size(), out);
                if (t.empty() || ec != std::errc() || p != t.data() + t.size()) BadText(x, "number");
                return out;
            } else {
                return static_cast<double>(x);
            }
        },
        v);
}

bool ToBool(const SqlValue& v) {
    if (const auto* s = std::get_if<std::string>(&v)) {
        const std::string_view t = Trim(*s);
        if (EqualsIgnoreCase(t, "true")) return true;
        if (EqualsIgnoreCase(t, "false")) return false;
        BadText(*s, "boolean");
    }
    return ToDouble(v) != 0.0;
}

std::string ToText(const SqlValue& v) { return NativeSQLiteBind::ToInvariantText(v); }

}  // namespace convert

// ---- TableMapping ----

TableMapping::TableMapping(const TableDescriptor& type, CreateFlags flags) : type_(&type) {
    // The mapping keeps pointers to the descriptor and its columns, so the descriptor must outlive
    // it and its column list must not change.
    columns_.reserve(type.columns.size());
    for (const ColumnDescriptor& d : type.columns) {
        Column c{&d, d.name, d.type, false, false};
        c.IsPK = HasFlag(flags, CreateFlags::ImplicitPK) && EqualsIgnoreCase(d.name, "Id");
        // SQLite allows autoincrement on an integer primary key and nowhere else, so the flag has
        // no effect on a key of another type.
        c.IsAutoInc = HasFlag(flags, CreateFlags::AutoIncPK) && c.IsPK && (d.type == ColumnType::Int32 || d.type == ColumnType::Int64);
        columns_.push_back(std::move(c));
    }
    // A second loop, because these are pointers into columns_ and may be taken only once the
    // vector has its final size and will not move its elements.
    for (const Column& c : columns_) {
        if (c.IsPK && !pk_) pk_ = &c;
        if (c.IsPK && c.IsAutoInc && !autoPk_) autoPk_ = &c;
        // An auto-increment key is left out so that SQLite assigns it; another key is inserted
        // with the object's own value. Updates leave out the key because it goes into the WHERE
        // clause. For Id, Key and Value with an auto-increment Id, both lists hold Key and Value.
        if (!c.IsAutoInc) insertColumns_.push_back(&c);
        if (!c.IsPK) updateColumns_.push_back(&c);
    }
}

// Ignores letter case, as SQLite does for column names. Gives null for an empty or unknown name,
// and callers have to expect that.
const TableMapping::Column* TableMapping::FindColumn(std::string_view name) const {
    if (name.empty()) return nullptr;
    for (const Column& c : columns_) {
        if (EqualsIgnoreCase(c.Name, name)) return &c;
    }
    return nullptr;
}

void TableMapping::SetAutoIncPK(void* obj, std::int64_t id) const {
    if (autoPk_) autoPk_->SetValue(obj, id);
}

// KEY is a word of SQLite's own grammar, hence the quotes. The spelling is set to "Key" whatever
// the input's case, which SQLite treats as the same column.
std::string SqlIdent::Column(const std::string& name) { return EqualsIgnoreCase(name, "Key") ? "\"Key\"" : name; }

// ---- SQLiteConnection ----

namespace {

std::string SqlDecl(const TableMapping::Column& c) {
    std::string decl = SqlIdent::Column(c.Name) + " ";
    // The type has to read "integer" here: SQLite refuses autoincrement on any other declared
    // type.
    if (c.IsPK && c.IsAutoInc) return decl + "integer primary key autoincrement";
    if (c.IsPK) return decl + "integer primary key";
    switch (c.Type) {
    case ColumnType::Int32:
    case ColumnType::Int64:
    case ColumnType::Bool: return decl + "integer";
    case ColumnType::Double:
    case ColumnType::Float: return decl + "float";
    case ColumnType::Text: break;
    }
    return decl + "text";
}

// Call it right after the failed bridge call, since the text it reads is that of the last error.
[[noreturn]] void ThrowBridgeError() { throw SQLiteException(SQLiteResult::Error, Sqlite3Native::GetLastBridgeError()); }

struct MappingCache {
    std::mutex lock;
    std::map<std::string, std::unique_ptr<TableMapping>> mappings;
};

// One cache for the whole process, built on first use; C++ makes the initialization of a local
// static thread-safe.
MappingCache& Mappings() {
    static MappingCache cache;
    return cache;
}

}  // namespace

SQLiteConnection::SQLiteConnection(std::string databasePath) {
    if (databasePath.empty()) throw std::invalid_argument("databasePath is empty");
    databasePath_ = std::move(databasePath);
    BridgeFailure failure = BridgeFailure::None;
    if (Sqlite3Native::Open(databasePath_, handle_, &failure)) {
        open_ = true;
        handle_ = 1;
        WexoSQLiteNative::EnsureDefaultTables();
        return;
    }
    std::string message = "Could not open database: " + databasePath_;
    const std::string error = Sqlite3Native::GetLastBridgeError();
    if (!error.empty()) message += " (" + error + ")";
    // The exception carries the failure kind, which OpenWithIntegrityRecovery uses to tell a
    // damaged file from other reasons not to open.
    throw SQLiteException(SQLiteResult::Error, message, failure);
}

SQLiteConnection::~SQLiteConnection() { Close(); }

// Both sides are asked because the bridge can be closed without this object, as MoveAside does,
// while open_ still says true.
bool SQLiteConnection::IsOpen() const { return open_ && WexoSQLiteNative::IsOpen(); }

void SQLiteConnection::Close() {
    // Makes a second call harmless, such as the one from the destructor after an explicit Close.
    if (!open_) return;
    // Waits for an Insert or Update in progress, which holds this lock while it uses the cached
    // SQL text. QueryMapped does not take it.
    std::lock_guard lock(stmtLock_);
    insertCommands_.clear();
    updateCommands_.clear();
    WexoSQLiteNative::Close();
    open_ = false;
    handle_ = 0;
}

const TableMapping& SQLiteConnection::GetMapping(const TableDescriptor& type, CreateFlags flags) {
    MappingCache& cache = Mappings();
    // The flags are part of the key because they decide which column is the key, so one type can
    // have several mappings.
    const std::string key = type.fullName + ":" + std::to_string(static_cast<std::int32_t>(flags));
    std::lock_guard lock(cache.lock);
    auto& slot = cache.mappings[key];
    // Created under the lock, so two threads that ask at once get the same mapping. The pointer
    // keeps the returned reference valid as the cache grows, and nothing here removes entries.
    if (!slot) slot = std::make_unique<TableMapping>(type, flags);
    return *slot;
}

void SQLiteConnection::CreateTable(const TableDescriptor& type, CreateFlags flags) {
    const TableMapping& map = GetMapping(type, flags);
    // An existing table is left as it is: columns added to the type later are not added to the
    // table here.
    if (TableExists(map.TableName())) return;
    std::string sql = "CREATE TABLE IF NOT EXISTS " + SqlIdent::Table(map.TableName()) + " (";
    for (std::size_t i = 0; i < map.Columns().size(); ++i) {
        if (i) sql += ", ";
        // An auto-increment Id with text columns Key and Value gives: Id integer primary key
        // autoincrement, "Key" text, Value text.
        sql += SqlDecl(map.Columns()[i]);
    }
    sql += ")";
    Execute(sql);
}

bool SQLiteConnection::TableExists(const std::string& tableName) {
    // The comparison respects letter case although SQLite's table names do not. A table that
    // differs in case is missed here, and IF NOT EXISTS in CreateTable then covers it.
    return ExecuteScalarInt("SELECT COUNT(*) FROM sqlite_master WHERE type='table' AND name=?;", {tableName}) > 0;
}

int SQLiteConnection::RunNonQuery(const std::string& sql, const SqlArgs& args) {
    const int r = Sqlite3Native::ExecuteNonQuery(handle_, sql, args);
    // Negative means failure. Zero is a valid result, for instance from an UPDATE that matched no
    // row.
    if (r < 0) ThrowBridgeError();
    return r;
}

int SQLiteConnection::Execute(const std::string& sql, const SqlArgs& args) { return RunNonQuery(sql, args); }

std::int32_t SQLiteConnection::ExecuteScalarInt(const std::string& sql, const SqlArgs& args) {
    const std::optional<std::int32_t> v = Sqlite3Native::ExecuteScalarInt(handle_, sql, args);
    // An empty optional means failure, which keeps a real result of 0 apart from an error.
    if (!v) ThrowBridgeError();
    return *v;
}

// Prepares the query, builds one object per row and hands it to onRow before the next step, so
// rows are not gathered here. An exception from onRow ends the query.
void SQLiteConnection::QueryMapped(const TableMapping& map, const std::string& sql, const SqlArgs& args,
                                   const std::function<void(std::shared_ptr<void>)>& onRow) {
    const std::int64_t id = WexoSQLiteNative::PrepareQuery(sql, args);
    if (id <= 0) {
        const std::string error = Sqlite3Native::GetLastBridgeError();
        throw SQLiteException(SQLiteResult::Error, error.empty() ? "SQLite prepare failed: " + sql : error + " | sql=" + sql);
    }
    // Declared after the id has been checked, so it finalizes real statements. Its destructor also
    // runs when a step, a setter or onRow throws, which would otherwise leave the statement open.
    struct Finalizer {
        std::int64_t id;
        ~Finalizer() { WexoSQLiteNative::FinalizeQuery(id); }
    } finalizer{id};
    const int n = WexoSQLiteNative::GetQueryColumnCount(id);
    std::vector<const TableMapping::Column*> cols(static_cast<std::size_t>(std::max(n, 0)));
    // Names are resolved once per query, so the SELECT may list columns in any order. A result
    // column the type does not have becomes null and is skipped in each row.
    for (int i = 0; i < n; ++i) cols[static_cast<std::size_t>(i)] = map.FindColumn(Sqlite3Native::ColumnName(id, i));
    // Step fills these buffers for the current row, and the next step reuses them, so values must
    // be copied out before it.
    std::vector<std::int32_t> kinds(cols.size());
    std::vector<std::int64_t> integers(cols.size());
    std::vector<double> reals(cols.size());
    const TableDescriptor& type = map.MappedType();
    for (;;) {
        const Sqlite3Native::Result r = Sqlite3Native::Step(id, kinds, integers, reals);
        if (r == Sqlite3Native::Result::Done) break;
        if (r != Sqlite3Native::Result::Row) {
            const std::string error = Sqlite3Native::GetLastBridgeError();
            throw SQLiteException(SQLiteResult::Error, error.empty() ? "SQLite step failed" : error);
        }
        std::shared_ptr<void> row = type.create();
        for (std::size_t i = 0; i < cols.size(); ++i) {
            const TableMapping::Column* c = cols[i];
            if (!c) continue;
            std::string text;
            // Text does not come with the step's buffers and is fetched on its own for text
            // columns, while the statement still stands on this row.
            if (c->Type == ColumnType::Text) text = WexoSQLiteNative::StepQueryColumnText(id, static_cast<int>(i));
            c->SetValue(row.get(), Sqlite3Native::ReadColumnFromRow(kinds[i], integers[i], reals[i], std::move(text), c->Type));
        }
        onRow(std::move(row));
    }
}

// Returns null when there is no row. Later rows are still stepped through and built, so a query
// that can match many should limit itself.
std::shared_ptr<void> SQLiteConnection::FindWithQuery(const TableMapping& map, const std::string& sql, const SqlArgs& args) {
    std::shared_ptr<void> first;
    QueryMapped(map, sql, args, [&](std::shared_ptr<void> row) {
        if (!first) first = std::move(row);
    });
    return first;
}

// Builds the text once per table, for example INSERT INTO T ("Key",Value) VALUES (?,?). The caller
// must hold stmtLock_, both for the lookup and while it uses the returned reference, since Close
// clears the cache under that lock.
const std::string& SQLiteConnection::InsertSql(const TableMapping& map) {
    const std::string key = map.TableName() + "|";
    auto it = insertCommands_.find(key);
    if (it != insertCommands_.end()) return it->second;
    std::string sql = "INSERT INTO " + SqlIdent::Table(map.TableName()) + " (";
    std::string values;
    for (std::size_t i = 0; i < map.InsertColumns().size(); ++i) {
        if (i) {
            sql += ",";
            values += ",";
        }
        sql += SqlIdent::Column(map.InsertColumns()[i]->Name);
        values += "?";
    }
    sql += ") VALUES (" + values + ")";
    return insertCommands_.emplace(key, std::move(sql)).first->second;
}

// Gives for example UPDATE T SET "Key"=?,Value=? WHERE Id=?. The mapping must have a primary key,
// which Update checks first, and stmtLock_ must be held as for InsertSql.
const std::string& SQLiteConnection::UpdateSql(const TableMapping& map) {
    auto it = updateCommands_.find(map.TableName());
    if (it != updateCommands_.end()) return it->second;
    std::string sql = "UPDATE " + SqlIdent::Table(map.TableName()) + " SET ";
    for (std::size_t i = 0; i < map.UpdateColumns().size(); ++i) {
        if (i) sql += ",";
        sql += SqlIdent::Column(map.UpdateColumns()[i]->Name) + "=?";
    }
    sql += " WHERE " + SqlIdent::Column(map.PK()->Name) + "=?";
    return updateCommands_.emplace(map.TableName(), std::move(sql)).first->second;
}

int SQLiteConnection::Insert(void* obj, const TableDescriptor& type) {
    if (!obj) return 0;
    const TableMapping& map = GetMapping(type, DefaultMappingFlags);
    SqlArgs values;
    values.reserve(map.InsertColumns().size());
    // Runs over the same list as InsertSql, so each value meets its own placeholder.
    for (const auto* c : map.InsertColumns()) values.push_back(c->GetValue(obj));
    // Held until the new row id has been read, so that another Insert on this connection cannot
    // come in between and put its id into this object.
    std::lock_guard lock(stmtLock_);
    const int changed = RunNonQuery(InsertSql(map), values);
    if (changed > 0 && map.HasAutoIncPK()) map.SetAutoIncPK(obj, WexoSQLiteNative::LastInsertRowId());
    return changed;
}

int SQLiteConnection::Update(const void* obj, const TableDescriptor& type) {
    if (!obj) return 0;
    const TableMapping& map = GetMapping(type, DefaultMappingFlags);
    // Without a key there is no WHERE clause to build, so nothing is updated.
    if (!map.PK()) return 0;
    SqlArgs values;
    values.reserve(map.UpdateColumns().size() + 1);
    for (const auto* c : map.UpdateColumns()) values.push_back(c->GetValue(obj));
    // The key goes last because its placeholder stands in the WHERE clause, behind those of the
    // SET list.
    values.push_back(map.PK()->GetValue(obj));
    std::lock_guard lock(stmtLock_);
    return RunNonQuery(UpdateSql(map), values);
}

void SQLiteConnection::RunInTransaction(const std::function<void()>& action) {
    // SQLite does not nest BEGIN, so a call made from inside an action throws here and its own
    // action does not run.
    if (!Sqlite3Native::BeginTransaction()) {
        throw SQLiteException(SQLiteResult::Error, "BEGIN failed: " + Sqlite3Native::GetLastBridgeError());
    }
    try {
        action();
    } catch (...) {
        // Undoes the changes and passes on the action's own exception.
        Sqlite3Native::RollbackTransaction();
        throw;
    }
    if (!Sqlite3Native::CommitTransaction()) {
        // The error text is read before the rollback, which could replace it. The rollback is
        // needed because a COMMIT refused with busy leaves the transaction open.
        const std::string error = Sqlite3Native::GetLastBridgeError();
        Sqlite3Native::RollbackTransaction();
        throw SQLiteException(SQLiteResult::Error, "COMMIT failed: " + error);
    }
}

// ---- SQLiteOpenHelper ----

std::string SQLiteOpenHelper::BuildDefaultDbPath(const std::string& dbFileName) {
    // The path operator inserts the separator. An absolute dbFileName would replace the data
    // folder instead of being appended to it.
    return (std::filesystem::path(Wexo_SDK::OvraEnginePaths::PersistentDataPath()) / dbFileName).string();
}

void SQLiteOpenHelper::DeleteDbFiles(const std::string& absolutePath) {
    if (absolutePath.empty()) return;
    Sqlite3Native::DeleteDbFiles(absolutePath);
}

std::string SQLiteOpenHelper::MoveAside(const std::string& absolutePath) {
    // The bridge may still hold the damaged file from the check.
    if (WexoSQLiteNative::IsOpen()) WexoSQLiteNative::Close();
    bool moved = true;
    // The side files have to go with the database: SQLite could otherwise apply an old -wal or
    // -journal to the new file. data.db-wal becomes data.db-wal.corrupt.
    for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
        const std::string from = absolutePath + suffix;
        std::error_code ec;
        if (!std::filesystem::exists(from, ec)) continue;
        // Replaces a .corrupt file left by an earlier recovery. An error is noted and the loop
        // goes on, so the other files are still moved.
        std::filesystem::rename(from, from + ".corrupt", ec);
        if (ec) moved = false;
    }
    // What cannot be moved (proven damaged all the same) is deleted, so the new file starts clean.
    if (!moved) DeleteDbFiles(absolutePath);
    return absolutePath + ".corrupt";
}

// Opens a file that passes the check, moves a damaged one aside and creates a new one, and throws
// without touching the file when the check proves neither. A missing file is created without a
// check.
std::unique_ptr<SQLiteConnection> SQLiteOpenHelper::OpenWithIntegrityRecovery(const std::string& absolutePath) {
    if (absolutePath.empty()) throw std::invalid_argument("数据库路径为空 (Parameter 'absolutePath')");
    std::error_code ec;
    if (std::filesystem::exists(absolutePath, ec)) {
        const Sqlite3Native::Integrity check = Sqlite3Native::IntegrityCheckOnPath(absolutePath);
        std::string damage;
        if (check.verdict == Sqlite3Native::Integrity::Verdict::Ok) {
            try {
                auto conn = std::make_unique<SQLiteConnection>(absolutePath);
                SQLiteDbLog::Success("打开数据库", absolutePath);
                return conn;
            } catch (const SQLiteException& e) {
                // Opening can still find damage after the check has passed. That kind of failure
                // goes on to the rebuild; others are thrown again and leave the file in place.
                if (e.Failure() != BridgeFailure::Damaged) {
                    SQLiteDbLog::Fail("打开数据库", absolutePath + ": " + e.what());
                    throw;
                }
                SQLiteDbLog::Fail("打开数据库", absolutePath + ": " + e.what() + "，将重建");
                damage = e.what();
            }
        } else if (check.verdict == Sqlite3Native::Integrity::Verdict::Damaged) {
            SQLiteDbLog::Fail("完整性校验", absolutePath + " -> " + check.text + "，将重建");
            damage = check.text;
        } else {
            // Busy, locked, an I/O error or a full disk prove nothing: the file stays for the
            // next start and this one runs without its database.
            SQLiteDbLog::Fail("完整性校验", absolutePath + " -> " + check.text);
            throw SQLiteException(SQLiteResult::Error, "Could not check database: " + absolutePath + " (" + check.text + ")");
        }
        // Reached only with damage shown by the check or by the failed open, so data is not set
        // aside for a passing error such as a lock.
        const std::string aside = MoveAside(absolutePath);
        SQLiteDbLog::Error("数据库文件已损坏，已移至 " + aside + " 并重建: " + damage);
    }
    const std::filesystem::path folder = std::filesystem::path(absolutePath).parent_path();
    // An error here goes into ec and is not examined; if the folder is missing after all, opening
    // the database below fails and throws.
    if (!folder.empty()) std::filesystem::create_directories(folder, ec);
    auto conn = std::make_unique<SQLiteConnection>(absolutePath);
    SQLiteDbLog::Success("创建并打开数据库", absolutePath);
    return conn;
}

const TableDescriptor& SQLiteSimpleData::Table() {
    // Built once and kept for the life of the program, as the cached TableMapping points into it.
    // The names given here become the column names in the table.
    static const TableDescriptor table = TableDescriptor::Of<SQLiteSimpleData>("SQLiteSimpleData", "Tarnwell.SQLiteSimpleData")
                                             .Column<&SQLiteSimpleData::Id>("Id")
                                             .Column<&SQLiteSimpleData::Key>("Key")
                                             .Column<&SQLiteSimpleData::Value>("Value");
    return table;
}

}  // namespace Tarnwell
