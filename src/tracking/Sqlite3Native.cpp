/*
 * Turns C++ calls into static calls on one Java class and turns the exceptions they raise into
 * plain results. Statements run through typed parallel arrays, while queries pass their arguments
 * as texts and yield an id that the column, step and finalize calls then need. An exception is
 * caught in the wrapper that made the call, so callers judge success by the value returned or by
 * the failure kind written beside it. The upper layer adds meaning to those raw numbers: row or
 * done, affected rows, damaged or merely unavailable, and the value a column gives a property.
 */
#include "tracking/Sqlite3Native.h"

#include <algorithm>
#include <array>
#include <filesystem>

#include <fmt/format.h>

#include "java/Java.h"
#include "tracking/SQLiteDbLog.h"

namespace Tarnwell {
namespace {

using java::JavaText;
using java::JavaValue;

// Wrappers reach this from inside their try blocks, so an exception from the class lookup ends as
// the wrapper's ordinary fallback value.
const java::AndroidJavaClass& AndroidBridge() {
    // Made on first use and kept for the process; a failed lookup is tried again next time.
    static const java::AndroidJavaClass bridge(WexoSQLiteNative::AndroidBridgeClass);
    return bridge;
}

// Only this exact exception class counts as damage. Other Java exceptions, such as one for a
// locked database, and plain C++ exceptions give Other, so a passing problem is not reported as a
// corrupt file.
BridgeFailure FailureOf(const std::exception& e) {
    if (const auto* j = dynamic_cast<const java::JavaException*>(&e)) {
        if (j->javaClass() == "android.database.sqlite.SQLiteDatabaseCorruptException") return BridgeFailure::Damaged;
    }
    return BridgeFailure::Other;
}

// Callers may pass null when they don't need the reason for a failure.
void Note(BridgeFailure* out, BridgeFailure value) {
    if (out) *out = value;
}

// The arrays of one executeBind call.
struct Packed {
    // Index i in all four arrays belongs to argument i; its kind tells which of the other three
    // holds the value.
    std::vector<std::int32_t> kinds;
    std::vector<std::int64_t> integers;
    std::vector<double> reals;
    std::vector<JavaText> texts;

    explicit Packed(std::span<const SqlValue> args) { NativeSQLiteBind::Pack(args, kinds, integers, reals, texts); }
};

// The spans only view the vectors inside p, so p must stay alive until the Java call has returned.
// The argument count goes last, after the four arrays.
JavaValue CallBind(const char* method, const std::string& sql, std::span<const SqlValue> args) {
    Packed p(args);
    return AndroidBridge().CallStaticBoxed(
        method, std::array<JavaValue, 6>{JavaValue(sql), JavaValue(std::span<std::int32_t>(p.kinds)),
                                         JavaValue(std::span<std::int64_t>(p.integers)), JavaValue(std::span<double>(p.reals)),
                                         JavaValue(std::span<const JavaText>(p.texts)), JavaValue(static_cast<std::int32_t>(args.size()))});
}

// The boxed result may hold another type or nothing at all. Throwing here sends that case to the
// calling wrapper's catch, which handles it like any other bridge failure.
std::int32_t AsInt(const JavaValue& v) {
    if (const auto* i = std::get_if<std::int32_t>(&v)) return *i;
    throw java::JavaException("java.lang.ClassCastException", "result is not an int");
}

}  // namespace

// ---- NativeSQLiteBind ----

std::string NativeSQLiteBind::ToInvariantText(const SqlValue& v) {
    return std::visit(
        [](const auto& x) -> std::string {
            using X = std::decay_t<decltype(x)>;
            // Null and an empty string both become an empty text, so a caller that must tell them
            // apart has to test for null first, as ToBindStrings does. Bools need their own branch
            // because fmt would print true and false instead of 1 and 0.
            if constexpr (std::is_same_v<X, std::monostate>) return {};
            else if constexpr (std::is_same_v<X, bool>) return x ? "1" : "0";
            else if constexpr (std::is_same_v<X, std::string>) return x;
            else return fmt::format("{}", x);
        },
        v);
}

// The arguments 7, null, "a", 2.5 give kinds 1, 0, 3, 2; integers 7, 0, 0, 0; reals 0, 0, 0, 2.5;
// and texts none, none, "a", none. Slots that a kind does not use keep their zero or none.
void NativeSQLiteBind::Pack(std::span<const SqlValue> args, std::vector<std::int32_t>& types, std::vector<std::int64_t>& longValues,
                            std::vector<double>& doubleValues, std::vector<std::optional<std::string>>& stringValues) {
    const std::size_t n = args.size();
    // Assigning replaces both size and contents, so vectors that are passed in again carry nothing
    // over from an earlier statement.
    types.assign(n, 0);
    longValues.assign(n, 0);
    doubleValues.assign(n, 0.0);
    stringValues.assign(n, std::nullopt);
    for (std::size_t i = 0; i < n; ++i) {
        std::visit(
            [&](const auto& x) {
                using X = std::decay_t<decltype(x)>;
                if constexpr (std::is_same_v<X, std::monostate>) {
                    types[i] = 0;
                } else if constexpr (std::is_same_v<X, std::string>) {
                    types[i] = 3;
                    stringValues[i] = x;
                } else if constexpr (std::is_same_v<X, bool>) {
                    types[i] = 1;
                    longValues[i] = x ? 1 : 0;
                } else if constexpr (std::is_integral_v<X>) {
                    types[i] = 1;
                    longValues[i] = x;
                } else {
                    types[i] = 2;
                    doubleValues[i] = static_cast<double>(x);
                }
            },
            args[i]);
    }
}

std::optional<std::vector<std::optional<std::string>>> NativeSQLiteBind::ToBindStrings(std::span<const SqlValue> args) {
    // None rather than an empty list lets PrepareQuery hand Java an empty value in place of an
    // array.
    if (args.empty()) return std::nullopt;
    std::vector<std::optional<std::string>> out;
    out.reserve(args.size());
    for (const SqlValue& v : args) {
        if (std::holds_alternative<std::monostate>(v)) out.emplace_back(std::nullopt);
        else out.emplace_back(ToInvariantText(v));
    }
    return out;
}

// ---- WexoSQLiteNative ----

bool WexoSQLiteNative::Open(const std::string& absolutePath, BridgeFailure* failure) {
    // Cleared first, so a value left from an earlier call cannot be read as this call's outcome.
    Note(failure, BridgeFailure::None);
    try {
        if (AndroidBridge().CallStatic<bool>("open", absolutePath)) return true;
        const std::string error = GetLastError();
        if (!error.empty()) SQLiteDbLog::Error("[WexoSQLite] Android open failed: " + error + " path=" + absolutePath);
        // A plain false from Java carries no exception class to judge by, so it is reported as
        // Other; Damaged can come only from the catch below.
        Note(failure, BridgeFailure::Other);
        return false;
    } catch (const std::exception& e) {
        SQLiteDbLog::Error(std::string("[WexoSQLite] Android open JNI: ") + e.what() + " path=" + absolutePath);
        Note(failure, FailureOf(e));
        return false;
    }
}

void WexoSQLiteNative::Close() {
    try {
        AndroidBridge().CallStatic("close");
    } catch (const std::exception& e) {
        SQLiteDbLog::Error(std::string("[WexoSQLite] Android close: ") + e.what());
    }
}

bool WexoSQLiteNative::IsOpen() {
    try {
        return AndroidBridge().CallStatic<bool>("isOpen");
    } catch (const std::exception& e) {
        SQLiteDbLog::Error(std::string("[WexoSQLite] isOpen: ") + e.what());
        return false;
    }
}

std::string WexoSQLiteNative::IntegrityCheck(BridgeFailure* failure) {
    Note(failure, BridgeFailure::None);
    try {
        return AndroidBridge().CallStatic<JavaText>("integrityCheck").value_or("");
    } catch (const std::exception& e) {
        Note(failure, FailureOf(e));
        // The message comes back in the place of the report, so the text alone does not show
        // whether the check ran; failure does.
        return e.what();
    }
}

void WexoSQLiteNative::EnsureDefaultTables() {
    try {
        AndroidBridge().CallStatic("ensureDefaultTables");
    } catch (const std::exception& e) {
        SQLiteDbLog::Error(std::string("[WexoSQLite] ensureDefaultTables: ") + e.what());
    }
}

std::string WexoSQLiteNative::GetLastError() {
    try {
        return AndroidBridge().CallStatic<JavaText>("getLastError").value_or("");
    } catch (const std::exception& e) {
        // The exception's message stands in for the error text, so a caller about to log still has
        // something to write. Nothing is logged here.
        return e.what();
    }
}

bool WexoSQLiteNative::DeleteDbFiles(const std::string& absolutePath) {
    try {
        return AndroidBridge().CallStatic<bool>("deleteDbFiles", absolutePath);
    } catch (const std::exception& e) {
        SQLiteDbLog::Error(std::string("[WexoSQLite] deleteDbFiles: ") + e.what());
        return false;
    }
}

int WexoSQLiteNative::ExecuteBind(const std::string& sql, std::span<const SqlValue> args) {
    try {
        return AsInt(CallBind("executeBind", sql, args));
    } catch (const std::exception& e) {
        SQLiteDbLog::Error(std::string("[WexoSQLite] executeBind JNI: ") + e.what());
        // ExecuteNonQuery passes this negative value on as the sign of failure.
        return -1;
    }
}

std::optional<std::int32_t> WexoSQLiteNative::ExecuteScalarIntBind(const std::string& sql, std::span<const SqlValue> args) {
    try {
        return AsInt(CallBind("executeScalarIntBind", sql, args));
    } catch (const std::exception& e) {
        SQLiteDbLog::Error(std::string("[WexoSQLite] executeScalarIntBind JNI: ") + e.what());
        // A scalar may itself be 0 or negative, so no int could mark the failure.
        return std::nullopt;
    }
}

std::int64_t WexoSQLiteNative::PrepareQuery(const std::string& sql, std::span<const SqlValue> args) {
    try {
        auto texts = NativeSQLiteBind::ToBindStrings(args);
        // textArg views the strings held by texts, so texts must outlive the call.
        const JavaValue textArg = texts ? JavaValue(std::span<const JavaText>(*texts)) : JavaValue();
        const std::int64_t id = AsInt(AndroidBridge().CallStaticBoxed("prepareQuery", std::array<JavaValue, 2>{JavaValue(sql), textArg}));
        // Ids start above zero. A zero or negative one means no query was prepared, and it is
        // returned unchanged for the caller to test.
        if (id <= 0) {
            const std::string error = GetLastError();
            if (!error.empty()) SQLiteDbLog::Error("[WexoSQLite] prepareQuery: " + error + " sql=" + sql);
        }
        return id;
    } catch (const std::exception& e) {
        SQLiteDbLog::Error(std::string("[WexoSQLite] prepareQuery JNI: ") + e.what() + " sql=" + sql);
        return -1;
    }
}

int WexoSQLiteNative::GetQueryColumnCount(std::int64_t queryId) {
    try {
        // The id was an int when PrepareQuery received it, so narrowing it back loses nothing.
        return AndroidBridge().CallStatic<std::int32_t>("getQueryColumnCount", static_cast<std::int32_t>(queryId));
    } catch (const std::exception& e) {
        SQLiteDbLog::Error(std::string("[WexoSQLite] getQueryColumnCount: ") + e.what());
        return 0;
    }
}

std::string WexoSQLiteNative::GetQueryColumnName(std::int64_t queryId, int columnIndex) {
    try {
        return AndroidBridge().CallStatic<JavaText>("getQueryColumnName", static_cast<std::int32_t>(queryId), std::int32_t{columnIndex}).value_or("");
    } catch (const std::exception& e) {
        SQLiteDbLog::Error(std::string("[WexoSQLite] getQueryColumnName: ") + e.what());
        return "";
    }
}

// The three spans cover kinds, integers and reals only. A text column's content is fetched
// separately for the current row through StepQueryColumnText.
int WexoSQLiteNative::StepQuery(std::int64_t queryId, std::span<std::int32_t> types, std::span<std::int64_t> longValues,
                                std::span<double> doubleValues) {
    try {
        return AndroidBridge().CallStatic<std::int32_t>("stepQuery", static_cast<std::int32_t>(queryId), types, longValues, doubleValues);
    } catch (const std::exception& e) {
        SQLiteDbLog::Error(std::string("[WexoSQLite] stepQuery JNI: ") + e.what());
        return -1;
    }
}

std::string WexoSQLiteNative::StepQueryColumnText(std::int64_t queryId, int columnIndex) {
    try {
        // A null from Java and a failed call both come back as an empty text.
        return AndroidBridge().CallStatic<JavaText>("stepQueryColumnText", static_cast<std::int32_t>(queryId), std::int32_t{columnIndex}).value_or("");
    } catch (const std::exception& e) {
        SQLiteDbLog::Error(std::string("[WexoSQLite] stepQueryColumnText: ") + e.what());
        return "";
    }
}

void WexoSQLiteNative::FinalizeQuery(std::int64_t queryId) {
    try {
        AndroidBridge().CallStatic("finalizeQuery", static_cast<std::int32_t>(queryId));
    } catch (const std::exception& e) {
        SQLiteDbLog::Error(std::string("[WexoSQLite] finalizeQuery: ") + e.what());
    }
}

namespace {
// The Java methods are called without a result, so returning without an exception is what counts
// as success. The line argument is the log prefix that names the step.
bool Transaction(const char* method, const char* line) {
    try {
        AndroidBridge().CallStatic(method);
        return true;
    } catch (const std::exception& e) {
        SQLiteDbLog::Error(std::string(line) + e.what());
        return false;
    }
}
}  // namespace

bool WexoSQLiteNative::BeginTransaction() { return Transaction("beginTransaction", "[WexoSQLite] beginTransaction: "); }
bool WexoSQLiteNative::CommitTransaction() { return Transaction("commitTransaction", "[WexoSQLite] commitTransaction: "); }
bool WexoSQLiteNative::RollbackTransaction() { return Transaction("rollbackTransaction", "[WexoSQLite] rollbackTransaction: "); }

std::int64_t WexoSQLiteNative::LastInsertRowId() {
    try {
        return AndroidBridge().CallStatic<std::int64_t>("lastInsertRowId");
    } catch (const std::exception& e) {
        SQLiteDbLog::Error(std::string("[WexoSQLite] lastInsertRowId: ") + e.what());
        return 0;
    }
}

int WexoSQLiteNative::Changes() {
    try {
        return AndroidBridge().CallStatic<std::int32_t>("changes");
    } catch (const std::exception& e) {
        SQLiteDbLog::Error(std::string("[WexoSQLite] changes: ") + e.what());
        // Zero leaves the count in ExecuteNonQuery as it was, since the larger number wins there.
        return 0;
    }
}

// ---- Sqlite3Native ----

bool Sqlite3Native::Open(const std::string& absolutePath, std::intptr_t& handle, BridgeFailure* failure) {
    const bool ok = WexoSQLiteNative::Open(absolutePath, failure);
    // The handle is just a flag for open or not, since the connection itself lives on the Java
    // side. The functions of this class that accept a handle ignore it.
    handle = ok ? 1 : 0;
    return ok;
}

Sqlite3Native::Integrity Sqlite3Native::IntegrityCheckOnPath(const std::string& absolutePath) {
    std::error_code ec;
    // The error_code overload keeps a file system error from throwing out of this check.
    if (!std::filesystem::exists(absolutePath, ec)) return {Integrity::Verdict::Ok, "ok"};
    // The failure kind is tested before the text, because after an exception the text is only a
    // message. With no failure, a two-letter ok in either case passes, since setting bit 0x20
    // turns O (0x4F) into o (0x6F); any other text, even an empty one, means damage.
    auto judge = [](std::string text, BridgeFailure failure) {
        Integrity r;
        r.text = std::move(text);
        if (failure == BridgeFailure::Damaged) r.verdict = Integrity::Verdict::Damaged;
        else if (failure == BridgeFailure::Other) r.verdict = Integrity::Verdict::Unavailable;
        else r.verdict = (r.text.size() == 2 && (r.text[0] | 0x20) == 'o' && (r.text[1] | 0x20) == 'k') ? Integrity::Verdict::Ok
                                                                                                      : Integrity::Verdict::Damaged;
        return r;
    };
    BridgeFailure failure = BridgeFailure::None;
    // A connection that is already open is used for the check and left open, because closing it
    // would take it away from whoever opened it.
    if (WexoSQLiteNative::IsOpen()) {
        std::string text = WexoSQLiteNative::IntegrityCheck(&failure);
        return judge(std::move(text), failure);
    }
    if (!WexoSQLiteNative::Open(absolutePath, &failure)) {
        Integrity r;
        r.verdict = failure == BridgeFailure::Damaged ? Integrity::Verdict::Damaged : Integrity::Verdict::Unavailable;
        r.text = "open failed";
        return r;
    }
    std::string text = WexoSQLiteNative::IntegrityCheck(&failure);
    // This closes only the connection opened just above. IntegrityCheck turns its exceptions into
    // a text, so a failed check still reaches this line.
    WexoSQLiteNative::Close();
    return judge(std::move(text), failure);
}

int Sqlite3Native::ExecuteNonQuery(std::intptr_t, const std::string& sql, std::span<const SqlValue> args) {
    const int r = WexoSQLiteNative::ExecuteBind(sql, args);
    // Returning early keeps the failure visible: the maximum of -1 and a change count of 0 would
    // be 0, which reads as success with no rows.
    if (r < 0) return r;
    // A result of 0 with 3 changes gives 3, and a result of 1 with 0 changes gives 1.
    return std::max(r, WexoSQLiteNative::Changes());
}

Sqlite3Native::Result Sqlite3Native::Step(std::int64_t id, std::span<std::int32_t> types, std::span<std::int64_t> longs,
                                          std::span<double> doubles) {
    // The bridge's 1 and 0 are not the enum's own numbers (Row is 100, Done is 101), so they are
    // mapped rather than cast. Anything else, including the -1 of a failed call, is an Error.
    const int r = WexoSQLiteNative::StepQuery(id, types, longs, doubles);
    if (r == 1) return Result::Row;
    if (r == 0) return Result::Done;
    return Result::Error;
}

SqlValue Sqlite3Native::ReadColumnFromRow(std::int32_t kind, std::int64_t integer, double real, std::string text, ColumnType targetType) {
    // This comes before the null test, so a text property receives the text passed in even when
    // the column is null, and never std::monostate.
    if (targetType == ColumnType::Text) return text;
    if (kind == 0) return std::monostate{};
    switch (targetType) {
    case ColumnType::Int64: return integer;
    // Keeps the low 32 bits instead of clamping: 4294967297 becomes 1 and 2147483648 becomes
    // -2147483648.
    case ColumnType::Int32: return static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(integer)));
    case ColumnType::Bool: return integer != 0;
    // SQLite may hold a whole number as an integer even where the property is a double, so a
    // column of kind 1 takes its value from the integer slot: a stored 5 reads as 5.0.
    case ColumnType::Double: return kind == 2 ? real : static_cast<double>(integer);
    case ColumnType::Float: return static_cast<float>(kind == 2 ? real : static_cast<double>(integer));
    case ColumnType::Text: break;
    }
    return std::monostate{};
}

}  // namespace Tarnwell
