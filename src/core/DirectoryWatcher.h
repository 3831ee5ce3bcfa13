#pragma once
// A developer watcher of changed script files: watches a folder and its sub-folders (also those
// created or moved in later) for "*.lua" files whose last-write time changes (written, moved in
// or re-stamped) and calls the handler with the changed file's full path (the folder as given,
// "/", the path below it). A file being written is reported once it is closed, or at the first
// frame that notices no more writes to it. The "*.lua" files found in a sub-folder created or
// moved in are reported too (they may have been written before it could be watched).
//
// The change notices are read without blocking from a frame callback of the engine that was
// running when the watcher was made, so the handler always runs on the main thread, at the start
// of a frame. The kernel's notices of one frame that name the same file make one call. When that
// engine shuts down, or the watcher is dropped (also from inside its handler), no further call
// is made.
//
// A folder that does not exist, or no running engine, gives a watcher that watches nothing
// (watching() false), with a warning in the engine's log.
//
// Main thread only.

#include <functional>
#include <memory>
#include <string>

class DirectoryWatcher {
public:
    using Handler = std::function<void(const std::string& fullPath)>;

    // The kernel notices are read through a buffer of this size.
    static constexpr std::size_t kBufferSize = 10240;

    DirectoryWatcher(std::string dirPath, Handler handler);
    ~DirectoryWatcher();
    DirectoryWatcher(const DirectoryWatcher&) = delete;
    DirectoryWatcher& operator=(const DirectoryWatcher&) = delete;

    // True while the folder is watched.
    bool watching() const;
    // The watched folder as given (without a trailing "/").
    const std::string& path() const;

    // Delivers the changes noticed so far, now (what each frame does). Never blocks.
    void Poll();

private:
    struct Impl;
    std::shared_ptr<Impl> impl_;
};
