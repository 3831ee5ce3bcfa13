#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "JavaClasses.h"

namespace java {
namespace {

constexpr const char* kSQLiteException = "android.database.sqlite.SQLiteException";

const char* ExceptionFor(int code) {
    switch (code & 0xff) {
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB: return "android.database.sqlite.SQLiteDatabaseCorruptException";
    case SQLITE_BUSY:
    case SQLITE_LOCKED: return "android.database.sqlite.SQLiteDatabaseLockedException";
    case SQLITE_IOERR: return "android.database.sqlite.SQLiteDiskIOException";
    case SQLITE_FULL: return "android.database.sqlite.SQLiteFullException";
    case SQLITE_CANTOPEN: return "android.database.sqlite.SQLiteCantOpenDatabaseException";
    default: return kSQLiteException;
    }
}

bool IsDamage(int code) { return (code & 0xff) == SQLITE_CORRUPT || (code & 0xff) == SQLITE_NOTADB; }

template <class T>
const T& Arg(std::span<const JavaValue> args, std::size_t i) {
    if (const T* v = std::get_if<T>(&args[i])) return *v;
    throw JavaException("java.lang.NoSuchMethodError", "argument " + std::to_string(i) + " has the wrong type");
}

// A String[] argument may be null.
std::span<const JavaText> TextsArg(std::span<const JavaValue> args, std::size_t i) {
    if (std::holds_alternative<std::monostate>(args[i])) return {};
    return Arg<std::span<const JavaText>>(args, i);
}

class WexoSQLiteBridge final : public JavaClass {
public:
    ~WexoSQLiteBridge() override { CloseLocked(); }

    JavaValue CallStatic(std::string_view method, std::span<const JavaValue> args) override {
        // Whether a database is open is a flag: asking must not wait for a statement another
        // thread is running.
        if (method == "isOpen") {
            if (!args.empty()) throw JavaException("java.lang.NoSuchMethodError", std::string(method));
            return open_.load(std::memory_order_acquire);
        }
        std::lock_guard lock(mutex_);
        auto need = [&](std::size_t n) {
            if (args.size() != n) throw JavaException("java.lang.NoSuchMethodError", std::string(method));
        };
        if (method == "executeBind") { need(6); return ExecuteBind(args, false); }
        if (method == "executeScalarIntBind") { need(6); return ExecuteBind(args, true); }
        if (method == "prepareQuery") { need(2); return PrepareQuery(Arg<std::string>(args, 0), TextsArg(args, 1)); }
        if (method == "stepQuery") {
            need(4);
            return StepQuery(Arg<std::int32_t>(args, 0), Arg<std::span<std::int32_t>>(args, 1),
                             Arg<std::span<std::int64_t>>(args, 2), Arg<std::span<double>>(args, 3));
        }
        if (method == "stepQueryColumnText") {
            need(2);
            sqlite3_stmt* s = Query(Arg<std::int32_t>(args, 0)).stmt;
            const int col = Arg<std::int32_t>(args, 1);
            const unsigned char* text = sqlite3_column_text(s, col);
            if (!text) return JavaValue();
            return std::string(reinterpret_cast<const char*>(text), static_cast<std::size_t>(sqlite3_column_bytes(s, col)));
        }
        if (method == "getQueryColumnCount") { need(1); return std::int32_t{sqlite3_column_count(Query(Arg<std::int32_t>(args, 0)).stmt)}; }
        if (method == "getQueryColumnName") {
            need(2);
            const char* name = sqlite3_column_name(Query(Arg<std::int32_t>(args, 0)).stmt, Arg<std::int32_t>(args, 1));
            if (!name) return JavaValue();
            return std::string(name);
        }
        if (method == "finalizeQuery") { need(1); FinalizeQuery(Arg<std::int32_t>(args, 0)); return JavaValue(); }
        if (method == "beginTransaction") { need(0); Exec("BEGIN IMMEDIATE"); return JavaValue(); }
        if (method == "commitTransaction") { need(0); Exec("COMMIT"); return JavaValue(); }
        if (method == "rollbackTransaction") { need(0); Exec("ROLLBACK"); return JavaValue(); }
        if (method == "lastInsertRowId") { need(0); return std::int64_t{db_ ? sqlite3_last_insert_rowid(db_) : 0}; }
        if (method == "changes") { need(0); return std::int32_t{db_ ? sqlite3_changes(db_) : 0}; }
        if (method == "open") { need(1); return Open(Arg<std::string>(args, 0)); }
        if (method == "close") { need(0); CloseLocked(); return JavaValue(); }
        if (method == "integrityCheck") { need(0); return IntegrityCheck(); }
        if (method == "ensureDefaultTables") { need(0); return JavaValue(); }
        if (method == "getLastError") {
            need(0);
            if (lastError_.empty()) return JavaValue();
            return lastError_;
        }
        if (method == "deleteDbFiles") { need(1); return DeleteDbFiles(Arg<std::string>(args, 0)); }
        throw JavaException("java.lang.NoSuchMethodError", std::string(method));
    }

private:
    struct Statement {
        sqlite3_stmt* stmt = nullptr;
        bool inUse = false;
    };
    struct OpenQuery {
        sqlite3_stmt* stmt = nullptr;
        Statement* kept = nullptr;  // the kept statement it borrows, if any
    };

    void SetError(int code) {
        lastError_ = db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(code);
        lastCode_ = code;
    }

    [[noreturn]] void Throw(int code) {
        SetError(code);
        throw JavaException(ExceptionFor(code), lastError_);
    }

    void RequireOpen() const {
        if (!db_) throw JavaException("java.lang.IllegalStateException", "database not open");
    }

    void Exec(const char* sql) {
        RequireOpen();
        const int rc = sqlite3_exec(db_, sql, nullptr, nullptr, nullptr);
        if (rc != SQLITE_OK) Throw(rc);
    }

    bool Open(const std::string& path) {
        CloseLocked();
        lastError_.clear();
        sqlite3* db = nullptr;
        int rc = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
        if (rc == SQLITE_OK) {
            db_ = db;
            sqlite3_extended_result_codes(db_, 1);
            sqlite3_busy_timeout(db_, 100);
            // WAL keeps every committed transaction through a killed process; NORMAL syncs at
            // checkpoints only. The count reads the schema, so a file that is no database (or a
            // damaged one) fails here rather than at the first statement.
            rc = sqlite3_exec(db_, "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL; SELECT count(*) FROM sqlite_master;",
                              nullptr, nullptr, nullptr);
            if (rc == SQLITE_OK) {
                open_.store(true, std::memory_order_release);
                return true;
            }
        }
        lastError_ = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
        lastCode_ = rc;
        if (db) sqlite3_close_v2(db);
        db_ = nullptr;
        if (IsDamage(rc)) throw JavaException(ExceptionFor(rc), lastError_);
        return false;
    }

    void CloseLocked() {
        open_.store(false, std::memory_order_release);
        for (auto& [id, q] : queries_) {
            if (!q.kept) sqlite3_finalize(q.stmt);
        }
        queries_.clear();
        for (auto& [sql, s] : cache_) sqlite3_finalize(s.stmt);
        cache_.clear();
        if (db_) sqlite3_close_v2(db_);
        db_ = nullptr;
    }

    std::string IntegrityCheck() {
        RequireOpen();
        sqlite3_stmt* stmt = nullptr;
        int rc = sqlite3_prepare_v2(db_, "PRAGMA integrity_check", -1, &stmt, nullptr);
        if (rc != SQLITE_OK) Throw(rc);
        std::string report;
        while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
            if (!report.empty()) report += '\n';
            if (const unsigned char* t = sqlite3_column_text(stmt, 0)) report += reinterpret_cast<const char*>(t);
        }
        sqlite3_finalize(stmt);
        if (rc != SQLITE_DONE) Throw(rc);
        return report;
    }

    bool DeleteDbFiles(const std::string& path) {
        bool clean = true;
        for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
            std::error_code ec;
            std::filesystem::remove(path + suffix, ec);
            if (std::filesystem::exists(path + suffix, ec)) clean = false;
        }
        return clean;
    }

    // A kept statement for the text, prepared on first use; nullptr on failure (error set).
    Statement* Prepared(const std::string& sql) {
        auto it = cache_.find(sql);
        if (it != cache_.end()) {
            if (!it->second.inUse) return &it->second;
            return nullptr;  // in use by an open query: the caller prepares a fresh one
        }
        sqlite3_stmt* stmt = nullptr;
        const int rc = sqlite3_prepare_v3(db_, sql.c_str(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT, &stmt, nullptr);
        if (rc != SQLITE_OK) {
            SetError(rc);
            return nullptr;
        }
        return &cache_.emplace(sql, Statement{stmt, false}).first->second;
    }

    JavaValue ExecuteBind(std::span<const JavaValue> args, bool scalar) {
        const auto& sql = Arg<std::string>(args, 0);
        auto kinds = Arg<std::span<std::int32_t>>(args, 1);
        auto integers = Arg<std::span<std::int64_t>>(args, 2);
        auto reals = Arg<std::span<double>>(args, 3);
        auto texts = TextsArg(args, 4);
        const int count = Arg<std::int32_t>(args, 5);
        RequireOpen();
        if (count < 0 || static_cast<std::size_t>(count) > kinds.size() || static_cast<std::size_t>(count) > integers.size() ||
            static_cast<std::size_t>(count) > reals.size() || static_cast<std::size_t>(count) > texts.size()) {
            throw JavaException("java.lang.ArrayIndexOutOfBoundsException", "count " + std::to_string(count));
        }
        lastError_.clear();
        Statement* kept = Prepared(sql);
        if (!kept) {
            if (!lastError_.empty()) {
                if (scalar) throw JavaException(ExceptionFor(lastCode_), lastError_);
                return std::int32_t{-1};
            }
        }
        sqlite3_stmt* fresh = nullptr;
        sqlite3_stmt* stmt = kept ? kept->stmt : nullptr;
        if (!stmt) {
            const int rc = sqlite3_prepare_v2(db_, sql.c_str(), static_cast<int>(sql.size()), &fresh, nullptr);
            if (rc != SQLITE_OK) {
                SetError(rc);
                if (scalar) throw JavaException(ExceptionFor(rc), lastError_);
                return std::int32_t{-1};
            }
            stmt = fresh;
        }
        int rc = SQLITE_OK;
        for (int i = 0; i < count && rc == SQLITE_OK; ++i) {
            switch (kinds[static_cast<std::size_t>(i)]) {
            case 1: rc = sqlite3_bind_int64(stmt, i + 1, integers[static_cast<std::size_t>(i)]); break;
            case 2: rc = sqlite3_bind_double(stmt, i + 1, reals[static_cast<std::size_t>(i)]); break;
            case 3: {
                const JavaText& t = texts[static_cast<std::size_t>(i)];
                rc = t ? sqlite3_bind_text(stmt, i + 1, t->data(), static_cast<int>(t->size()), SQLITE_TRANSIENT)
                       : sqlite3_bind_null(stmt, i + 1);
                break;
            }
            default: rc = sqlite3_bind_null(stmt, i + 1); break;
            }
        }
        std::int32_t result = 0;
        if (rc == SQLITE_OK) {
            bool first = true;
            while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
                if (scalar && first) result = sqlite3_column_int(stmt, 0);
                first = false;
            }
            if (rc == SQLITE_DONE) rc = SQLITE_OK;
        }
        if (rc != SQLITE_OK) SetError(rc);
        sqlite3_reset(stmt);
        sqlite3_clear_bindings(stmt);
        if (fresh) sqlite3_finalize(fresh);
        if (rc != SQLITE_OK) {
            if (scalar) throw JavaException(ExceptionFor(rc), lastError_);
            return std::int32_t{-1};
        }
        if (scalar) return result;
        return std::int32_t{sqlite3_changes(db_)};
    }

    std::int32_t PrepareQuery(const std::string& sql, std::span<const JavaText> texts) {
        RequireOpen();
        lastError_.clear();
        Statement* kept = Prepared(sql);
        OpenQuery q;
        if (kept) {
            kept->inUse = true;
            q = {kept->stmt, kept};
        } else {
            if (!lastError_.empty()) return -1;
            const int rc = sqlite3_prepare_v2(db_, sql.c_str(), static_cast<int>(sql.size()), &q.stmt, nullptr);
            if (rc != SQLITE_OK) {
                SetError(rc);
                return -1;
            }
        }
        for (std::size_t i = 0; i < texts.size(); ++i) {
            const JavaText& t = texts[i];
            const int rc = t ? sqlite3_bind_text(q.stmt, static_cast<int>(i) + 1, t->data(), static_cast<int>(t->size()), SQLITE_TRANSIENT)
                             : sqlite3_bind_null(q.stmt, static_cast<int>(i) + 1);
            if (rc != SQLITE_OK) {
                SetError(rc);
                Release(q);
                return -1;
            }
        }
        const std::int32_t id = nextId_++;
        if (nextId_ <= 0) nextId_ = 1;
        queries_.emplace(id, q);
        return id;
    }

    OpenQuery& Query(std::int32_t id) {
        auto it = queries_.find(id);
        if (it == queries_.end()) throw JavaException("java.lang.IllegalArgumentException", "no query " + std::to_string(id));
        return it->second;
    }

    std::int32_t StepQuery(std::int32_t id, std::span<std::int32_t> kinds, std::span<std::int64_t> integers, std::span<double> reals) {
        sqlite3_stmt* s = Query(id).stmt;
        const int rc = sqlite3_step(s);
        if (rc == SQLITE_DONE) return 0;
        if (rc != SQLITE_ROW) {
            SetError(rc);
            return -1;
        }
        const std::size_t n = std::min({kinds.size(), integers.size(), reals.size(), static_cast<std::size_t>(sqlite3_column_count(s))});
        for (std::size_t i = 0; i < n; ++i) {
            const int col = static_cast<int>(i);
            integers[i] = 0;
            reals[i] = 0.0;
            switch (sqlite3_column_type(s, col)) {
            case SQLITE_INTEGER: kinds[i] = 1; integers[i] = sqlite3_column_int64(s, col); break;
            case SQLITE_FLOAT: kinds[i] = 2; reals[i] = sqlite3_column_double(s, col); break;
            case SQLITE_NULL: kinds[i] = 0; break;
            default: kinds[i] = 3; break;
            }
        }
        return 1;
    }

    void Release(OpenQuery& q) {
        if (q.kept) {
            sqlite3_reset(q.stmt);
            sqlite3_clear_bindings(q.stmt);
            q.kept->inUse = false;
        } else {
            sqlite3_finalize(q.stmt);
        }
    }

    void FinalizeQuery(std::int32_t id) {
        auto it = queries_.find(id);
        if (it == queries_.end()) return;
        Release(it->second);
        queries_.erase(it);
    }

    std::mutex mutex_;
    std::atomic<bool> open_{false};  // db_ is set (written under mutex_)
    sqlite3* db_ = nullptr;
    std::string lastError_;
    int lastCode_ = SQLITE_OK;
    std::unordered_map<std::string, Statement> cache_;
    std::unordered_map<std::int32_t, OpenQuery> queries_;
    std::int32_t nextId_ = 1;
};

}  // namespace

std::shared_ptr<JavaClass> MakeWexoSQLiteBridge() { return std::make_shared<WexoSQLiteBridge>(); }

}  // namespace java
