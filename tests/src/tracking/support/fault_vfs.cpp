/*
 * Puts a wrapper in front of SQLite's default VFS so that a test can make reads or writes fail on
 * demand. Install copies the default VFS, swaps in its own open call and registers the copy as the
 * default, so connections opened afterwards go through it. Open gives SQLite a file whose method
 * table points back here; the methods forward to the real file stored behind the wrapper, and Read
 * and Write first look at the fault chosen with Set. That fault is one process-wide atomic, so it
 * also reaches files that are already open.
 */
#include "fault_vfs.h"

#include <sqlite3.h>

#include <cstring>

namespace fault_vfs {
namespace {

std::atomic<Fault> g_fault{Fault::None};
sqlite3_vfs* g_real = nullptr;
sqlite3_vfs g_vfs;
sqlite3_io_methods g_methods;

// SQLite allocates szOsFile bytes per file: this header first, then the real VFS's own file
// object, which real() finds at this + 1. base has to stay the first member, because F casts
// SQLite's pointer straight to File.
struct File {
    sqlite3_file base;
    sqlite3_file* real() { return reinterpret_cast<sqlite3_file*>(this + 1); }
};

File* F(sqlite3_file* f) { return reinterpret_cast<File*>(f); }

int Close(sqlite3_file* f) { return F(f)->real()->pMethods->xClose(F(f)->real()); }
int Read(sqlite3_file* f, void* p, int n, sqlite3_int64 off) {
    if (g_fault.load() == Fault::ReadError) return SQLITE_IOERR_READ;
    return F(f)->real()->pMethods->xRead(F(f)->real(), p, n, off);
}
int Write(sqlite3_file* f, const void* p, int n, sqlite3_int64 off) {
    const Fault fault = g_fault.load();
    if (fault == Fault::WriteError) return SQLITE_IOERR_WRITE;
    if (fault == Fault::DiskFull) return SQLITE_FULL;
    return F(f)->real()->pMethods->xWrite(F(f)->real(), p, n, off);
}
int Truncate(sqlite3_file* f, sqlite3_int64 size) { return F(f)->real()->pMethods->xTruncate(F(f)->real(), size); }
int Sync(sqlite3_file* f, int flags) { return F(f)->real()->pMethods->xSync(F(f)->real(), flags); }
int FileSize(sqlite3_file* f, sqlite3_int64* size) { return F(f)->real()->pMethods->xFileSize(F(f)->real(), size); }
int Lock(sqlite3_file* f, int l) { return F(f)->real()->pMethods->xLock(F(f)->real(), l); }
int Unlock(sqlite3_file* f, int l) { return F(f)->real()->pMethods->xUnlock(F(f)->real(), l); }
int CheckLock(sqlite3_file* f, int* out) { return F(f)->real()->pMethods->xCheckReservedLock(F(f)->real(), out); }
int FileControl(sqlite3_file* f, int op, void* arg) { return F(f)->real()->pMethods->xFileControl(F(f)->real(), op, arg); }
int SectorSize(sqlite3_file* f) { return F(f)->real()->pMethods->xSectorSize(F(f)->real()); }
int Device(sqlite3_file* f) { return F(f)->real()->pMethods->xDeviceCharacteristics(F(f)->real()); }
int ShmMap(sqlite3_file* f, int page, int size, int extend, void volatile** p) {
    return F(f)->real()->pMethods->xShmMap(F(f)->real(), page, size, extend, p);
}
int ShmLock(sqlite3_file* f, int offset, int n, int flags) { return F(f)->real()->pMethods->xShmLock(F(f)->real(), offset, n, flags); }
void ShmBarrier(sqlite3_file* f) { F(f)->real()->pMethods->xShmBarrier(F(f)->real()); }
int ShmUnmap(sqlite3_file* f, int del) { return F(f)->real()->pMethods->xShmUnmap(F(f)->real(), del); }

int Open(sqlite3_vfs*, const char* name, sqlite3_file* f, int flags, int* outFlags) {
    File* file = F(f);
    // SQLite calls xClose only on a file with a method table, so this stays null until the real
    // open has succeeded.
    file->base.pMethods = nullptr;
    const int rc = g_real->xOpen(g_real, name, file->real(), flags, outFlags);
    if (rc == SQLITE_OK && file->real()->pMethods) file->base.pMethods = &g_methods;
    return rc;
}

}  // namespace

void Install() {
    if (!g_real) {
        g_real = sqlite3_vfs_find(nullptr);
        g_vfs = *g_real;
        g_vfs.zName = "radav-fault";
        g_vfs.szOsFile = static_cast<int>(sizeof(File)) + g_real->szOsFile;
        g_vfs.xOpen = Open;
        g_vfs.pNext = nullptr;
        std::memset(&g_methods, 0, sizeof g_methods);
        // Version 2 covers the shared-memory methods that WAL needs but not the memory-mapped
        // fetch of version 3, so reads keep coming through Read.
        g_methods.iVersion = 2;
        g_methods.xClose = Close;
        g_methods.xRead = Read;
        g_methods.xWrite = Write;
        g_methods.xTruncate = Truncate;
        g_methods.xSync = Sync;
        g_methods.xFileSize = FileSize;
        g_methods.xLock = Lock;
        g_methods.xUnlock = Unlock;
        g_methods.xCheckReservedLock = CheckLock;
        g_methods.xFileControl = FileControl;
        g_methods.xSectorSize = SectorSize;
        g_methods.xDeviceCharacteristics = Device;
        g_methods.xShmMap = ShmMap;
        g_methods.xShmLock = ShmLock;
        g_methods.xShmBarrier = ShmBarrier;
        g_methods.xShmUnmap = ShmUnmap;
    }
    // Runs on repeated calls too, making the wrapper the default again after Uninstall.
    sqlite3_vfs_register(&g_vfs, 1);
}

void Uninstall() {
    g_fault.store(Fault::None);
    // This only changes the default: the wrapper stays registered and g_real stays set, so files
    // still open through it keep working.
    if (g_real) sqlite3_vfs_register(g_real, 1);
}

void Set(Fault fault) { g_fault.store(fault); }

}  // namespace fault_vfs
