#pragma once
// Test aids of the file service: injected I/O faults and process kills at chosen points of
// the write path, and a reset of the process-wide state. All are off unless a test turns them
// on; when off, each fault point costs one atomic load. (Free space is measured through the
// Java layer: a test registers Java classes of its own there.)

namespace Zt::VoDuvorAvodoraTesting {

enum class FaultPoint {
    OpenTemp,        // opening the temporary file
    WriteChunk,      // before each chunk is written (hit 2 of a multi-chunk payload: mid-file)
    SyncFile,        // flushing the temporary file to the device
    AfterSyncFile,   // the temporary file is whole on the device, not yet renamed
    Rename,          // renaming the temporary file over the target
    AfterRename,     // renamed, the folder not yet flushed
    SyncFolder,      // flushing the folder
    WorkerLoop,      // the IO thread's loop itself, after taking a job (escapes the loop)
};

// At the hit-th time the point is reached (counted from the injection): with kill, the process
// ends at once by SIGKILL; otherwise the operation fails with errno `error` (EIO, ENOSPC...).
struct Fault {
    FaultPoint point = FaultPoint::WriteChunk;
    int hit = 1;
    int error = 5;  // EIO
    bool kill = false;
};

void InjectFault(const Fault& fault);
void ClearFaults();

// Stops the IO thread (waiting for it) and returns every process-wide state of the service
// (roots, flags, queues, held writes, caches, metrics, handlers, settings) to its start values.
void Reset();

// Reached by the write path; answers the errno to fail with (0: go on), or kills the process.
int Reach(FaultPoint point);

}  // namespace Zt::VoDuvorAvodoraTesting
