/*
 * Exercises the SQLite storage, from argument binding and table mapping up to SQLiteManager, on
 * real database files below the fixture's folder. The storage calls the Java bridge class
 * registered in JavaRuntime, so a test can swap that class to make chosen calls fail, while Schema
 * and RawCount read the file through sqlite3 directly. Queued writes wait for a pass or a drain,
 * so tests run one before they look at the rows. Where a file is opened again, inner blocks end
 * the earlier manager first. The registered bridge and the fault layer are global state and must
 * be put back when a test ends.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <fstream>

#include "fault_vfs.h"
#include "java/Java.h"
#include "tracking/EventRecords.h"
#include "tracking/SQLiteManager.h"
#include "tracking_env.h"

using namespace Tarnwell;
using Wexo_SDK::SQLiteEventData;
using Wexo_SDK::SQLiteSessionEventData;

namespace {

struct KeyRecord {  // "ID" and "key" in other letter cases
    std::int64_t ID = 0;
    std::string key;
    double ratio = 0;
    bool flag = false;
    // The descriptor is built on the first call, and later calls return the same object, so its
    // address can be kept. Each column ties a member pointer to the name used in the SQL.
    static const TableDescriptor& Table() {
        static const TableDescriptor t = TableDescriptor::Of<KeyRecord>("KeyRecord", "Tests.KeyRecord")
                                             .Column<&KeyRecord::ID>("ID")
                                             .Column<&KeyRecord::key>("key")
                                             .Column<&KeyRecord::ratio>("ratio")
                                             .Column<&KeyRecord::flag>("flag");
        return t;
    }
};

// Has no ID column, so its mapping ends up without a primary key. The default of 7 for n shows
// whether a query left the member alone.
struct NoKey {
    std::string uuid;
    std::int32_t n = 7;
    static const TableDescriptor& Table() {
        static const TableDescriptor t = TableDescriptor::Of<NoKey>("NoKey", "Tests.NoKey").Column<&NoKey::uuid>("uuid").Column<&NoKey::n>("n");
        return t;
    }
};

// Reads the stored CREATE statements over a connection of its own. The underscore is escaped
// because LIKE would take it as a wildcard; the filter drops SQLite's internal tables, such as the
// sqlite_sequence that autoincrement brings. Sorting by name makes the result comparable as a
// list.
std::vector<std::string> Schema(const std::string& path) {
    sqlite3* db = nullptr;
    sqlite3_open(path.c_str(), &db);
    std::vector<std::string> out;
    sqlite3_exec(
        db, "SELECT sql FROM sqlite_master WHERE name NOT LIKE 'sqlite\\_%' ESCAPE '\\' ORDER BY name",
        [](void* p, int, char** v, char**) {
            // The sql column is NULL for indexes SQLite makes by itself, and a std::string must
            // not be built from a null pointer.
            static_cast<std::vector<std::string>*>(p)->push_back(v[0] ? v[0] : "");
            return 0;
        },
        &out, nullptr);
    sqlite3_close(db);
    return out;
}

// The table text is pasted into the statement, so callers can append a WHERE clause to the name. A
// failed query leaves -1, which cannot be mistaken for an empty table. The count bypasses the
// bridge and is not affected by injected failures.
int RawCount(const std::string& path, const std::string& table) {
    sqlite3* db = nullptr;
    sqlite3_open(path.c_str(), &db);
    int n = -1;
    sqlite3_exec(db, ("SELECT COUNT(*) FROM " + table).c_str(), [](void* p, int, char** v, char**) {
        *static_cast<int*>(p) = std::atoi(v[0]);
        return 0;
    }, &n, nullptr);
    sqlite3_close(db);
    return n;
}

const std::vector<const TableDescriptor*> kTables{&SQLiteSessionEventData::Table(), &SQLiteEventData::Table(), &SQLiteSimpleData::Table()};

// Only the uuid differs between rows, so tests pick rows out by it.
SQLiteEventData Row(const std::string& uuid) {
    SQLiteEventData r;
    r.uuid = uuid;
    r.event_name = "e";
    r.event_timestamp = 1;
    r.public_properties = "{}";
    r.event_properties = "{}";
    r.snum = 1;
    return r;
}

// A Java side that fails chosen methods, in front of the real bridge.
class FailingBridge : public java::JavaClass {
public:
    explicit FailingBridge(std::shared_ptr<java::JavaClass> real) : real_(std::move(real)) {}
    // The name is checked before the call is passed on, so a failing method does not touch the
    // database at all.
    java::JavaValue CallStatic(std::string_view method, std::span<const java::JavaValue> args) override {
        if (failing.count(std::string(method))) throw java::JavaException(failClass, "injected failure");
        return real_->CallStatic(method, args);
    }
    // Tests change this set while the bridge is in place; when it is empty, calls simply pass
    // through.
    std::set<std::string> failing;
    std::string failClass = "android.database.sqlite.SQLiteDiskIOException";

private:
    std::shared_ptr<java::JavaClass> real_;
};

class TrackingSqlite : public TrackingEnv {
protected:
    // The real bridge goes back first, so that Close reaches the real database even if the test
    // left methods failing. The base class is torn down last, after the connection is closed.
    void TearDown() override {
        if (injected_) java::JavaRuntime::RegisterClass(WexoSQLiteNative::AndroidBridgeClass, real_);
        WexoSQLiteNative::Close();
        TrackingEnv::TearDown();
    }
    // Call it once per test: a second call would save the failing bridge as real_, and TearDown
    // would then put that one back. The returned reference stays valid because the fixture holds
    // the bridge.
    FailingBridge& Inject() {
        real_ = java::JavaRuntime::FindClass(WexoSQLiteNative::AndroidBridgeClass);
        injected_ = std::make_shared<FailingBridge>(real_);
        java::JavaRuntime::RegisterClass(WexoSQLiteNative::AndroidBridgeClass, injected_);
        return *injected_;
    }
    std::string DbPath() const { return (root_ / "db" / "ovra_sdk_cache.db").string(); }

    // TearDown puts this back only if injected_ is set, so a test that swaps the class by hand
    // must restore it itself.
    std::shared_ptr<java::JavaClass> real_;
    std::shared_ptr<FailingBridge> injected_;
};

}  // namespace

TEST_F(TrackingSqlite, PackingAndTextBinding) {
    enum class E { Three = 3 };
    const SqlArgs args{std::monostate{}, true, SqlArg(E::Three), std::string("a"), 1.5, std::int64_t{-2}};
    std::vector<std::int32_t> kinds;
    std::vector<std::int64_t> ints;
    std::vector<double> reals;
    std::vector<std::optional<std::string>> texts;
    NativeSQLiteBind::Pack(args, kinds, ints, reals, texts);
    // The kinds are 0 for null, 1 for integer, 2 for real and 3 for text. The bool and the enum
    // both travel as integers, true as 1 and E::Three as 3.
    EXPECT_EQ(kinds, (std::vector<std::int32_t>{0, 1, 1, 3, 2, 1}));
    // The arrays run in parallel: an argument keeps its position in each of them, and slots that
    // belong to another kind hold a zero here.
    EXPECT_EQ(ints, (std::vector<std::int64_t>{0, 1, 3, 0, 0, -2}));
    EXPECT_EQ(reals[4], 1.5);
    EXPECT_EQ(texts[3], "a");
    auto bound = NativeSQLiteBind::ToBindStrings(SqlArgs{1.5, false, std::monostate{}, std::int32_t{42}});
    ASSERT_TRUE(bound);
    EXPECT_EQ((*bound)[0], "1.5");
    EXPECT_EQ((*bound)[1], "0");
    // A null stays distinct from an empty string, as a slot without a value.
    EXPECT_EQ((*bound)[2], std::nullopt);
    EXPECT_EQ((*bound)[3], "42");
    // No arguments give no list at all, rather than an empty one.
    EXPECT_FALSE(NativeSQLiteBind::ToBindStrings({}));
    // A path without a file answers "ok", and the check must not create the file as a side effect,
    // which opening it with SQLite's defaults would do.
    EXPECT_EQ(Sqlite3Native::IntegrityCheckOnPath((root_ / "none.db").string()).text, "ok");
    EXPECT_FALSE(fs::exists(root_ / "none.db"));
}

TEST_F(TrackingSqlite, MappingSchemaAndRows) {
    const TableMapping& m = SQLiteConnection::GetMapping<KeyRecord>();
    ASSERT_TRUE(m.PK());
    // The key is found although the column is called "ID" here and "Id" in the tables of the SDK.
    EXPECT_EQ(m.PK()->Name, "ID");
    EXPECT_TRUE(m.HasAutoIncPK());
    EXPECT_FALSE(SQLiteConnection::GetMapping<NoKey>().PK());
    {
        // The block ends the manager before the schema is read and the file is opened again below.
        SQLiteManager manager(DbPath(), kTables);
        ASSERT_TRUE(manager.IsDatabaseReady());
    }
    // The tables exactly as declared, with no index but the key.
    EXPECT_EQ(Schema(DbPath()),
              (std::vector<std::string>{
                  "CREATE TABLE SQLiteEventData (Id integer primary key autoincrement, uuid text, event_name text, event_timestamp integer, "
                  "public_properties text, event_properties text, snum integer)",
                  "CREATE TABLE SQLiteSessionEventData (Id integer primary key autoincrement, uuid text, event_name text, event_timestamp "
                  "integer, public_properties text, event_properties text, snum integer)",
                  "CREATE TABLE SQLiteSimpleData (Id integer primary key autoincrement, \"Key\" text, Value text)"}));

    auto conn = SQLiteOpenHelper::OpenWithIntegrityRecovery(DbPath());
    conn->CreateTable(KeyRecord::Table(), SQLiteManager::TableCreateFlags);
    conn->CreateTable(NoKey::Table(), SQLiteManager::TableCreateFlags);
    KeyRecord k{0, "x", 0.25, true};
    EXPECT_EQ(conn->Insert(k), 1);
    // Insert writes the new row's key back into the object, so ID goes from 0 to 1.
    EXPECT_EQ(k.ID, 1);
    // The column "extra" has no member in KeyRecord and must be passed over without upsetting the
    // others.
    auto rows = conn->Query<KeyRecord>("SELECT ID, key, ratio, flag, 5 AS extra FROM KeyRecord");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].key, "x");
    EXPECT_EQ(rows[0].ratio, 0.25);
    EXPECT_TRUE(rows[0].flag);
    NoKey n{"u", 3};
    conn->Insert(n);
    // Without a primary key there is nothing to address the row by, so no row is changed and no
    // exception is raised.
    EXPECT_EQ(conn->Update(n), 0);
    // A missing result column keeps the constructor's value; a null text reads as "".
    auto partial = conn->Query<NoKey>("SELECT NULL AS uuid FROM NoKey");
    ASSERT_EQ(partial.size(), 1u);
    EXPECT_EQ(partial[0].uuid, "");
    // The stored row has n = 3, so a 7 can only come from the member's default.
    EXPECT_EQ(partial[0].n, 7);
    // A table that exists stays as it is.
    conn->CreateTable(SQLiteEventData::Table(), SQLiteManager::TableCreateFlags);
    EXPECT_THROW(conn->Execute("INSERT INTO nope VALUES (1)"), SQLiteException);
}

TEST_F(TrackingSqlite, TransactionsRollBackAndCommitFailuresRaise) {
    auto conn = SQLiteOpenHelper::OpenWithIntegrityRecovery(DbPath());
    conn->CreateTable(SQLiteSimpleData::Table(), SQLiteManager::TableCreateFlags);
    // The second item fails: the first is rolled back and the failure reaches the caller.
    EXPECT_THROW(conn->RunInTransaction([&] {
        SQLiteSimpleData a{0, "a", "1"};
        conn->Insert(a);
        conn->Execute("INSERT INTO missing VALUES (1)");
    }),
                 SQLiteException);
    // Zero shows that the insert of "a", which had succeeded by itself, was undone together with
    // the failed statement.
    EXPECT_EQ(conn->ExecuteScalarInt("SELECT COUNT(*) FROM SQLiteSimpleData"), 0);
    // A deferred foreign key fails the COMMIT: raised, rolled back, nothing written.
    conn->Execute("PRAGMA foreign_keys=ON");
    conn->Execute("CREATE TABLE parent (id integer primary key)");
    // INITIALLY DEFERRED moves the check from the INSERT to the COMMIT. The insert of 9, which has
    // no parent, therefore succeeds and only the commit can fail.
    conn->Execute("CREATE TABLE child (pid integer REFERENCES parent(id) DEFERRABLE INITIALLY DEFERRED)");
    // A try block is used because the message matters too: it must name the COMMIT and not the
    // insert.
    try {
        conn->RunInTransaction([&] { conn->Execute("INSERT INTO child VALUES (9)"); });
        ADD_FAILURE() << "commit reported success";
    } catch (const SQLiteException& e) {
        EXPECT_NE(std::string(e.what()).find("COMMIT failed"), std::string::npos);
    }
    EXPECT_EQ(conn->ExecuteScalarInt("SELECT COUNT(*) FROM child"), 0);
    // SQLite keeps a transaction open when its COMMIT fails on a foreign key. This second
    // transaction can begin only because the first was rolled back.
    conn->RunInTransaction([&] { conn->Execute("INSERT INTO parent VALUES (1)"); });
    EXPECT_EQ(conn->ExecuteScalarInt("SELECT COUNT(*) FROM parent"), 1);
}

TEST_F(TrackingSqlite, PassesRetriesTrimmingAndKeys) {
    SQLiteManager manager(DbPath(), kTables);
    for (int i = 0; i < 250; ++i) manager.EnqueueInsert(Row("u" + std::to_string(i)), "uuid");
    manager.ExecuteOperationsAsync();
    // One pass takes at most 100 operations here: 250 leave 150, then 50, then none.
    EXPECT_EQ(manager.PendingOperationCount(), 150u);
    manager.ExecuteOperationsAsync();
    manager.ExecuteOperationsAsync();
    EXPECT_EQ(manager.PendingOperationCount(), 0u);
    EXPECT_EQ(manager.GetAllData<SQLiteEventData>().size(), 250u);
    // A delete that matches no row is not a failure and is not queued again, so just u0 goes: 250
    // - 1 = 249.
    manager.EnqueueDelete<SQLiteEventData>("nobody");
    manager.EnqueueDelete<SQLiteEventData>("u0");
    manager.ExecuteOperationsAsync();
    EXPECT_EQ(manager.GetAllData<SQLiteEventData>().size(), 249u);

    // A failing write is tried again in the next pass, not within the same one.
    FailingBridge& bridge = Inject();
    // Inserts reach the bridge through executeBind, so this makes the write itself fail while
    // reads still work.
    bridge.failing = {"executeBind"};
    manager.EnqueueInsert(Row("retry"), "uuid");
    manager.ExecuteOperationsAsync();
    // A count of 1 after the pass shows that the write was put back instead of lost or doubled.
    EXPECT_EQ(manager.PendingOperationCount(), 1u);
    bridge.failing.clear();
    manager.ExecuteOperationsAsync();
    EXPECT_EQ(manager.PendingOperationCount(), 0u);
    EXPECT_EQ(RawCount(DbPath(), "SQLiteEventData WHERE uuid='retry'"), 1);
    // Three failures in all give the write up.
    bridge.failing = {"executeBind"};
    manager.EnqueueInsert(Row("lost"), "uuid");
    // Each pass makes one attempt, so the third pass brings the third failure and the operation is
    // dropped with a log line.
    for (int i = 0; i < 3; ++i) manager.ExecuteOperationsAsync();
    EXPECT_EQ(manager.PendingOperationCount(), 0u);
    EXPECT_TRUE(Logged("[SQLiteManager] 写库失败已超过 3 次，放弃本条：Insert uuid=lost"));
    // A failed count raises instead of answering 0: no second row for the key.
    bridge.failing.clear();
    // The first call stores the key normally, so the second, made while counts fail, has an
    // existing row it could wrongly duplicate.
    manager.UpsertSQLiteSimpleData("TempUid", "a");
    bridge.failing = {"executeScalarIntBind"};
    manager.UpsertSQLiteSimpleData("TempUid", "b");
    bridge.failing.clear();
    // Had the failed count been read as 0, the upsert would have taken the key for new and
    // inserted a second row.
    EXPECT_EQ(RawCount(DbPath(), "SQLiteSimpleData"), 1);

    // Duplicated keys: the newest survives a batch read.
    manager.UpdateAndInsertSQLiteSimpleDataBatch<Wexo_SDK::SimpleDataType>({{Wexo_SDK::SimpleDataType::SessionID, std::string("s1")}});
    {
        sqlite3* db = nullptr;
        sqlite3_open(DbPath().c_str(), &db);
        // Written past the manager, whose upsert would update the existing row instead of adding
        // one. The column name is quoted because KEY is an SQL keyword.
        sqlite3_exec(db, "INSERT INTO SQLiteSimpleData (\"Key\", Value) VALUES ('TempUid', 'newer')", nullptr, nullptr, nullptr);
        sqlite3_close(db);
    }
    auto got = manager.GetSQLiteSimpleDataBatch<Wexo_SDK::SimpleDataType>(
        {Wexo_SDK::SimpleDataType::TempUid, Wexo_SDK::SimpleDataType::SessionID, Wexo_SDK::SimpleDataType::UserPro});
    ASSERT_TRUE(got[Wexo_SDK::SimpleDataType::TempUid]);
    EXPECT_EQ(got[Wexo_SDK::SimpleDataType::TempUid]->Value, "newer");
    EXPECT_EQ(got[Wexo_SDK::SimpleDataType::SessionID]->Value, "s1");
    // A requested key without a row yields an entry with no value.
    EXPECT_FALSE(got[Wexo_SDK::SimpleDataType::UserPro]);
    // The batch read also cleans up: the older TempUid row is removed from the file, not merely
    // left out of the answer.
    EXPECT_EQ(RawCount(DbPath(), "SQLiteSimpleData WHERE \"Key\"='TempUid'"), 1);
    manager.UpdateAndInsertSQLiteSimpleDataBatch<Wexo_SDK::SimpleDataType>({{Wexo_SDK::SimpleDataType::UserPro, std::monostate{}}});
    // Writing a null for a key that has no row adds nothing, so the rows of TempUid and SessionID
    // remain the only two.
    EXPECT_EQ(RawCount(DbPath(), "SQLiteSimpleData"), 2);

    // Trimming: at most n = min(max(1, max/10), batch) of the oldest rows per call.
    const std::pair<int, int> trims[] = {{5000, 200}, {248, 20}, {5, 20}};
    // Traced with the 250 rows present here: 5000 is not exceeded, so nothing goes. For 248,
    // min(max(1, 24), 20) = 20 leaves 230. For 5, max(1, 0) = 1 leaves 229, so a small maximum is
    // approached one row per call.
    for (const auto& [maxRows, batch] : trims) {
        const int before = RawCount(DbPath(), "SQLiteEventData");
        manager.EnsureDatabaseSizeAsync(maxRows, batch, {&SQLiteEventData::Table()});
        const int n = before > maxRows ? std::min(std::max(1, maxRows / 10), batch) : 0;
        EXPECT_EQ(RawCount(DbPath(), "SQLiteEventData"), before - n) << maxRows;
    }
    // After Dispose the object may still be called: a new write is ignored, a read comes back
    // empty, and the log tells why.
    manager.Dispose();
    manager.EnqueueInsert(Row("late"), "uuid");
    EXPECT_EQ(manager.PendingOperationCount(), 0u);
    EXPECT_TRUE(manager.GetAllData<SQLiteEventData>().empty());
    EXPECT_TRUE(Logged("数据库已被释放"));
}

TEST_F(TrackingSqlite, OpeningDamagedLockedAndMissingFiles) {
    // A missing folder is created; a missing file is made without a check.
    { EXPECT_TRUE(SQLiteManager(DbPath(), kTables).IsDatabaseReady()); }
    // The 300 rows exceed what a single pass takes, so the queue is drained before the manager
    // goes. The file is then closed and ready to be locked or damaged.
    auto seed = [&] {
        SQLiteManager m(DbPath(), kTables);
        for (int i = 0; i < 300; ++i) m.EnqueueInsert(Row("r" + std::to_string(i)), "uuid");
        m.DrainAllPendingOperations();
    };
    seed();
    // A file held under another connection's exclusive lock: the open fails, nothing is deleted,
    // and the rows are there at the next start.
    {
        sqlite3* other = nullptr;
        sqlite3_open(DbPath().c_str(), &other);
        // EXCLUSIVE locking mode keeps the lock beyond the COMMIT until the connection closes, so
        // both steps below are needed before the file can be opened again.
        sqlite3_exec(other, "PRAGMA locking_mode=EXCLUSIVE; BEGIN EXCLUSIVE;", nullptr, nullptr, nullptr);
        {
            SQLiteManager locked(DbPath(), kTables);
            EXPECT_FALSE(locked.IsDatabaseReady());
        }
        sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr);
        sqlite3_close(other);
        // A locked file is not a damaged one, so it must not have been moved aside.
        EXPECT_FALSE(fs::exists(DbPath() + ".corrupt"));
        SQLiteManager again(DbPath(), kTables);
        EXPECT_EQ(again.GetAllData<SQLiteEventData>().size(), 300u);
    }
    enum Damage { RandomBytes, Truncated, OverwrittenPage };
    for (Damage d : {RandomBytes, Truncated, OverwrittenPage}) {
        // Clears the folder with the .corrupt file of the round before; otherwise the check for
        // that file would pass without this round having made one.
        fs::remove_all(root_ / "db");
        seed();
        const auto size = fs::file_size(DbPath());
        if (d == RandomBytes) {
            // Replaces the whole content, so not even SQLite's file header is left.
            std::ofstream(DbPath(), std::ios::binary | std::ios::trunc) << std::string(4096, '\x5a');
        } else if (d == Truncated) {
            // The extra 100 bytes make the file end inside a page instead of on a page boundary.
            fs::resize_file(DbPath(), size / 2 + 100);
        } else {
            std::fstream f(DbPath(), std::ios::binary | std::ios::in | std::ios::out);
            // Overwrites bytes 8192 to 12287 and leaves the header at the start intact, so the
            // file still looks like a database when only its beginning is read.
            f.seekp(4096 * 2);
            f << std::string(4096, '\x11');
        }
        // The log must hold only this round's messages, or the check for the damage message could
        // match an earlier one.
        ClearLog();
        SQLiteManager m(DbPath(), kTables);
        EXPECT_TRUE(m.IsDatabaseReady()) << d;
        EXPECT_TRUE(fs::exists(DbPath() + ".corrupt")) << d;
        // The damaged file was replaced by a new one with usable but empty tables; the old rows
        // are not carried over.
        EXPECT_TRUE(m.GetAllData<SQLiteEventData>().empty()) << d;
        EXPECT_TRUE(Logged("数据库文件已损坏，已移至 ")) << d;  // outside debug mode too
    }
}

TEST_F(TrackingSqlite, BridgeFailuresGiveFallbacks) {
    FailingBridge& bridge = Inject();
    bridge.failing = {"open"};
    {
        SQLiteManager m(DbPath(), kTables);
        // The bridge's exception does not leave the constructor; the manager exists but reports
        // that it is not ready.
        EXPECT_FALSE(m.IsDatabaseReady());
    }
    EXPECT_TRUE(Logged("[WexoSQLite] Android open JNI: injected failure path="));
    EXPECT_TRUE(Logged("数据中台 SQLite 创建数据库或检查表存在时出错: "));
    // These calls turn a Java exception into a neutral value, false, 0 or "", so callers cannot
    // tell a failure from a real zero except by the log.
    bridge.failing = {"isOpen", "changes", "lastInsertRowId", "getQueryColumnName"};
    EXPECT_FALSE(WexoSQLiteNative::IsOpen());
    EXPECT_EQ(WexoSQLiteNative::Changes(), 0);
    EXPECT_EQ(WexoSQLiteNative::LastInsertRowId(), 0);
    EXPECT_EQ(WexoSQLiteNative::GetQueryColumnName(1, 0), "");
    EXPECT_TRUE(Logged("数据中台 SQLite [WexoSQLite] changes: injected failure"));
}

TEST_F(TrackingSqlite, IoErrorsAndAFullDiskNeverLoseRowsOrDeleteTheFile) {
    fault_vfs::Install();
    // The destructor also runs when an ASSERT leaves the test early. As this object is declared
    // before the managers, it is destroyed after them, when their connections are gone.
    struct Restore {
        ~Restore() { fault_vfs::Uninstall(); }
    } restore;
    {
        SQLiteManager m(DbPath(), kTables);
        ASSERT_TRUE(m.IsDatabaseReady());
        for (int i = 0; i < 20; ++i) m.EnqueueInsert(Row("k" + std::to_string(i)), "uuid");
        m.ExecuteOperationsAsync();
        // A full disk, then a write error: the writes wait for a later pass and are all kept.
        for (auto fault : {fault_vfs::Fault::DiskFull, fault_vfs::Fault::WriteError}) {
            fault_vfs::Set(fault);
            // The number of the fault is part of the uuid, which keeps the rows of the two rounds
            // apart.
            for (int i = 0; i < 5; ++i) m.EnqueueInsert(Row("f" + std::to_string(static_cast<int>(fault)) + "-" + std::to_string(i)), "uuid");
            m.ExecuteOperationsAsync();
            // One failed pass is below the limit of three failures, so all five writes are still
            // queued.
            EXPECT_EQ(m.PendingOperationCount(), 5u);
            fault_vfs::Set(fault_vfs::Fault::None);
            m.ExecuteOperationsAsync();
            EXPECT_EQ(m.PendingOperationCount(), 0u);
        }
        // 20 rows from before the faults plus 5 from each of the two rounds make 30.
        EXPECT_EQ(m.GetAllData<SQLiteEventData>().size(), 30u);
    }
    // A file that cannot be read now proves nothing: the open fails and the file stays.
    fault_vfs::Set(fault_vfs::Fault::ReadError);
    {
        SQLiteManager m(DbPath(), kTables);
        EXPECT_FALSE(m.IsDatabaseReady());
    }
    fault_vfs::Set(fault_vfs::Fault::None);
    // A read error must not be treated as damage: moving the file aside here would lose the 30
    // good rows.
    EXPECT_FALSE(fs::exists(DbPath() + ".corrupt"));
    SQLiteManager again(DbPath(), kTables);
    EXPECT_EQ(again.GetAllData<SQLiteEventData>().size(), 30u);
}

TEST_F(TrackingSqlite, AnIntegrityAnswerOfOkInAnyCaseOpensTheFile) {
    { SQLiteManager seed(DbPath(), kTables); }
    // A Java side whose check answers "OK".
    struct Answering : java::JavaClass {
        std::shared_ptr<java::JavaClass> real;
        java::JavaValue CallStatic(std::string_view method, std::span<const java::JavaValue> args) override {
            // Only this answer is replaced. If the comparison minded the case, the file would
            // count as damaged and be moved to .corrupt.
            if (method == "integrityCheck") return std::string("OK");
            return real->CallStatic(method, args);
        }
    };
    // The swap is done by hand and leaves injected_ empty, so TearDown will not undo it and the
    // test registers the real class again itself.
    real_ = java::JavaRuntime::FindClass(WexoSQLiteNative::AndroidBridgeClass);
    auto answering = std::make_shared<Answering>();
    answering->real = real_;
    java::JavaRuntime::RegisterClass(WexoSQLiteNative::AndroidBridgeClass, answering);
    {
        SQLiteManager m(DbPath(), kTables);
        EXPECT_TRUE(m.IsDatabaseReady());
    }
    java::JavaRuntime::RegisterClass(WexoSQLiteNative::AndroidBridgeClass, real_);
    EXPECT_FALSE(fs::exists(DbPath() + ".corrupt"));
}
