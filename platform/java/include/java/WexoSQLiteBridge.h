#pragma once
// "com.wexo.sqlite.WexoSQLiteBridge", the app's Java class that holds the process's one SQLite
// connection for the tracking SDK, as our Java side provides it (over the system's SQLite
// library). Reached through java::AndroidJavaClass; every method is static:
//
//   open(String path) -> boolean          opens (replacing any open database) in WAL mode with
//                                         synchronous=NORMAL, so a committed transaction survives
//                                         a killed process. Reads the schema once: a file that is
//                                         not a database or is damaged throws
//                                         SQLiteDatabaseCorruptException; any other failure
//                                         (locked, I/O, cannot open) answers false with the text
//                                         in getLastError.
//   close(), isOpen() -> boolean
//   integrityCheck() -> String            "ok", or the integrity report of a damaged file. A check
//                                         that cannot run throws: damage found on the way
//                                         SQLiteDatabaseCorruptException, a busy or locked file
//                                         SQLiteDatabaseLockedException, a read or write error
//                                         SQLiteDiskIOException, a full disk SQLiteFullException,
//                                         no open database java.lang.IllegalStateException.
//   ensureDefaultTables()                 nothing: the client creates its tables itself.
//   getLastError() -> String              SQLite's text of the last failure; null when none.
//   deleteDbFiles(String path) -> boolean deletes the file and its "-wal", "-shm" and "-journal"
//                                         companions; true when none of them is left.
//   executeBind(String sql, int[] kinds, long[] integers, double[] reals, String[] texts,
//               int count) -> int         binds parameter i by kinds[i] (0 null, 1 integer,
//                                         2 real, 3 text), steps to the end; the rows changed, or
//                                         -1 on failure (text in getLastError).
//   executeScalarIntBind(the same six) -> int
//                                         the first column of the first row (0 without a row);
//                                         a failure throws SQLiteException (and sets the text).
//   prepareQuery(String sql, String[] texts or null) -> int
//                                         a statement id above 0, or -1 (text in getLastError);
//                                         every parameter bound as text (null as NULL).
//   getQueryColumnCount(int id) -> int, getQueryColumnName(int id, int column) -> String
//   stepQuery(int id, int[] kinds, long[] integers, double[] reals) -> int
//                                         1 a row (kinds, and integers or reals by kind, filled
//                                         per column), 0 the end, -1 a failure.
//   stepQueryColumnText(int id, int column) -> String   the column's text, null for NULL.
//   finalizeQuery(int id)
//   beginTransaction(), commitTransaction(), rollbackTransaction()
//                                         a failure throws SQLiteException (a failed commit
//                                         leaves the transaction open for the rollback).
//   lastInsertRowId() -> long, changes() -> int
//
// Statements given to executeBind, executeScalarIntBind and prepareQuery are kept prepared by
// their text for the life of the connection. An unknown statement id throws
// java.lang.IllegalArgumentException; an unknown method or argument list
// java.lang.NoSuchMethodError. The class guards its state with one lock, so any thread may call.
