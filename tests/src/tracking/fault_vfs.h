#pragma once
// A SQLite file layer for tests that fails reads or writes on demand (an I/O error, a full
// disk), in front of the system's own. Install() makes it the default for connections opened
// afterwards; Uninstall() puts the system's back.

#include <atomic>

namespace fault_vfs {

enum class Fault { None, ReadError, WriteError, DiskFull };

void Install();
void Uninstall();
void Set(Fault fault);

}  // namespace fault_vfs
