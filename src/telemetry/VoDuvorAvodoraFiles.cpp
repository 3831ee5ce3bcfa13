// The file service's file operations: writes (held back before warm-up), directory creation,
// deletes, and the start-up clean-up of temporary files left by interrupted writes.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <system_error>

#include "telemetry/VoDuvorAvodora.h"
#include "telemetry/VoDuvorAvodoraState.h"
#include "telemetry/VoDuvorAvodoraTesting.h"

namespace Zt {

namespace fs = std::filesystem;
using detail::FileService;
using Bytes = std::shared_ptr<const std::vector<std::uint8_t>>;
using VoDuvorAvodoraTesting::FaultPoint;

namespace {

// Turns an errno value into a system_error, so that a failed system call leaves through the same
// catch blocks as a std::filesystem exception and ends as a failed result.
[[noreturn]] void ThrowErrno(int error, const std::string& what) {
    throw std::system_error(error, std::generic_category(), what);
}

// A fault point of the write path: an injected error fails the step as the system would.
void Reach(FaultPoint point, const std::string& what) {
    // 0 lets the step go on; any other value is thrown as an errno, so the clean-up that follows
    // is the one a real failure would cause.
    if (const int error = VoDuvorAvodoraTesting::Reach(point); error != 0) ThrowErrno(error, what);
}

// A relative path would depend on the process's working directory, so only absolute ones pass:
// "/data/a.txt" is accepted, "a.txt" and "" are not.
bool IsUsablePath(const std::string& path) { return !path.empty() && fs::path(path).is_absolute(); }

// A rename changes the folder's entries, not the file's data, so the folder needs its own fsync
// before the new name is sure to survive a power loss. Throws when the folder cannot be opened or
// flushed.
void SyncFolder(const fs::path& folder) {
    const std::string what = "fsync folder '" + folder.string() + "'";
    Reach(FaultPoint::SyncFolder, what);
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) ThrowErrno(errno, what);
    const int result = ::fsync(fd);
    // Saved before close, which may overwrite errno.
    const int error = errno;
    ::close(fd);
    if (result != 0) ThrowErrno(error, what);
}

// Replaces the target with the payload as a whole: the bytes go to "<target>.zt.tmp" in 64 KiB
// chunks, reach the device, and the temporary file is renamed over the target (an existing
// target stays in place until then); the folder is flushed last. On failure before the rename
// the temporary file is removed and the target is untouched.
void WriteBytesChunkedAtomic(const std::string& target, const std::vector<std::uint8_t>& bytes) {
    // The temporary file lies beside the target, which keeps the rename within one folder. Its
    // name is fixed per target, so two writes of one target must not overlap; the single IO thread
    // ensures that.
    const std::string temp = target + VoDuvorAvodora::WriteTempSuffix;
    // -1 means that no descriptor is open; the catch block relies on it to decide whether to
    // close.
    int fd = -1;
    try {
        Reach(FaultPoint::OpenTemp, "open '" + temp + "'");
        // O_TRUNC empties a leftover of the same name from an interrupted write, so none of its
        // old bytes can end up behind a shorter payload.
        fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0) ThrowErrno(errno, "open '" + temp + "'");
        ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
        std::size_t offset = 0;
        // Advances by what write really accepted, which may be less than the chunk. A payload of
        // 150000 bytes normally goes out as 65536, 65536 and 18928; an empty one skips the loop
        // and yields an empty file.
        while (offset < bytes.size()) {
            const std::size_t chunk = std::min<std::size_t>(VoDuvorAvodora::WriteBufferSize, bytes.size() - offset);
            Reach(FaultPoint::WriteChunk, "write '" + temp + "'");
            const ssize_t written = ::write(fd, bytes.data() + offset, chunk);
            if (written < 0) {
                // A signal came before any byte was written: the offset is unchanged, so the same
                // chunk is tried again.
                if (errno == EINTR) continue;
                ThrowErrno(errno, "write '" + temp + "'");
            }
            offset += static_cast<std::size_t>(written);
        }
        Reach(FaultPoint::SyncFile, "fsync '" + temp + "'");
        // Must come before the rename; otherwise a power loss could leave the target's name on
        // data that never reached the device.
        if (::fsync(fd) != 0) ThrowErrno(errno, "fsync '" + temp + "'");
        Reach(FaultPoint::AfterSyncFile, "fsync '" + temp + "'");
        const int closed = ::close(fd);
        // Cleared before the result is checked: the descriptor must not be closed a second time in
        // the catch block, where its number could already belong to a file another thread has
        // opened.
        fd = -1;
        if (closed != 0) ThrowErrno(errno, "close '" + temp + "'");
        Reach(FaultPoint::Rename, "rename '" + temp + "'");
        if (::rename(temp.c_str(), target.c_str()) != 0) ThrowErrno(errno, "rename '" + temp + "' to '" + target + "'");
    } catch (...) {
        // Reached from every step up to and including the rename. The unlink result is ignored so
        // that the first error is the one reported.
        if (fd >= 0) ::close(fd);
        ::unlink(temp.c_str());
        throw;
    }
    // Outside the try block because the temporary file no longer exists under its name. If a step
    // from here on throws, the write is reported as failed although the target already holds the
    // new content.
    Reach(FaultPoint::AfterRename, "fsync folder of '" + target + "'");
    SyncFolder(fs::path(target).parent_path());
}

// Calls back on the current thread before the caller's request returns, unlike the results of
// queued jobs.
void Report(const StorageCallback& callback, StorageIoResult result) {
    if (callback) callback(result);
}

void EnqueuePendingWrite(const std::string& path, bool isRelative, Bytes bytes, StorageCallback onComplete);

// The queued write (the argument checks are done).
void QueueWrite(const std::string& path, Bytes bytes, StorageCallback onComplete) {
    // Shared by the worker action and the main-thread callback. It starts as a refusal, so a
    // callback that runs without the action having run still gets a meaningful result.
    auto holder = std::make_shared<StorageIoResult>(StorageIoResult::Failed("worker unavailable"));
    const auto hint = static_cast<std::int64_t>(bytes->size());
    VoDuvorAvodora::EnqueueIo(
        "Write", hint,
        [path, bytes, holder] {
            try {
                const fs::path parent = fs::path(path).parent_path();
                // Opening the temporary file creates no folders, so the parent has to exist by
                // then.
                if (!parent.empty() && !fs::exists(parent)) fs::create_directories(parent);
                // Throws on refusal, before the temporary file is opened, so the existing target
                // stays as it was.
                VoDuvorAvodora::RejectWriteIfInsufficientSpace(path, static_cast<std::int64_t>(bytes->size()));
                WriteBytesChunkedAtomic(path, *bytes);
                // The cached measurement does not count the bytes just written; without this, the
                // next write within 250 ms could be admitted on the old figure.
                VoDuvorAvodora::InvalidateSpaceCache();
                *holder = StorageIoResult::Succeeded("");
            } catch (const StorageRejectedException& rejected) {
                *holder = rejected.Result;
                throw;  // the worker loop logs it and counts the job as failed
            } catch (...) {
                const std::string text = VoDuvorAvodora::FormatException(std::current_exception());
                VoDuvorAvodora::LogWarn("[VoDuvorAvodora] Write: " + text);
                *holder = StorageIoResult::Failed(text);
            }
        },
        [holder, onComplete = std::move(onComplete)] {
            if (onComplete) onComplete(*holder);
        });
}

void WriteAbsoluteBytes(const std::string& absolutePath, Bytes bytes, StorageCallback onComplete) {
    // The checks run in a fixed order: arguments, the write switch, then warm-up. A write that
    // fails one of the first two is therefore never held or queued.
    if (!IsUsablePath(absolutePath) || !bytes) {
        Report(onComplete, StorageIoResult::Failed("path empty or bytes null"));
        return;
    }
    // Looked at when the write is submitted; the queued action does not check it again.
    if (!FileService().writesEnabled.load()) {
        Report(onComplete, StorageIoResult::Failed("writes disabled"));
        return;
    }
    // Stored with isRelative false, so the later flush uses the path as it is.
    if (!FileService().pathsWarmed.load() && !VoDuvorAvodora::TryWarmupOnCurrentThread()) {
        EnqueuePendingWrite(absolutePath, false, std::move(bytes), std::move(onComplete));
        return;
    }
    QueueWrite(absolutePath, std::move(bytes), std::move(onComplete));
}

void WriteRelativeBytes(const std::string& relativePath, Bytes bytes, StorageCallback onComplete) {
    // Bytes are checked before the path, so a call lacking both reports "bytes null".
    if (!bytes) {
        Report(onComplete, StorageIoResult::Failed("bytes null"));
        return;
    }
    if (relativePath.empty()) {
        Report(onComplete, StorageIoResult::Failed("path empty"));
        return;
    }
    if (FileService().pathsWarmed.load() || VoDuvorAvodora::TryWarmupOnCurrentThread()) {
        // The roots are known only after warm-up, so resolution waits until here. An empty answer
        // means that the path stayed relative.
        const std::string resolved = VoDuvorAvodora::ResolvePath(relativePath);
        if (resolved.empty()) {
            Report(onComplete, StorageIoResult::Failed("path empty"));
            return;
        }
        WriteAbsoluteBytes(resolved, std::move(bytes), std::move(onComplete));
        return;
    }
    // The relative text is kept unresolved, since its root is not known yet; FlushPendingWrites
    // resolves it.
    EnqueuePendingWrite(relativePath, true, std::move(bytes), std::move(onComplete));
}

// Absent bytes become a null pointer, which the write functions refuse. A present but empty vector
// gives a valid pointer and so writes an empty file.
Bytes Take(std::optional<std::vector<std::uint8_t>>& bytes) {
    if (!bytes) return nullptr;
    return std::make_shared<const std::vector<std::uint8_t>>(std::move(*bytes));  // moved, not copied
}

Bytes Encode(std::string& text) {
    // Our texts are UTF-8 already: the encoding is the bytes themselves.
    return std::make_shared<const std::vector<std::uint8_t>>(text.begin(), text.end());
}

// Holds a write in memory until FlushPendingWrites. One with the same path and kind replaces the
// held entry in place; another is appended if both limits allow it.
void EnqueuePendingWrite(const std::string& path, bool isRelative, Bytes bytes, StorageCallback onComplete) {
    detail::ServiceState& s = FileService();
    if (!s.writesEnabled.load()) {
        Report(onComplete, StorageIoResult::Failed("writes disabled"));
        return;
    }
    if (!bytes) {
        Report(onComplete, StorageIoResult::Failed("bytes null"));
        return;
    }
    const auto length = static_cast<std::int64_t>(bytes->size());
    StorageCallback superseded;
    bool refused = false;
    {
        std::lock_guard lock(s.pendingMutex);
        if (!s.pending) {
            s.pending.emplace();
            s.pending->reserve(8);
        }
        auto& list = *s.pending;
        // Compares the path text and the kind, not the resolved location: a relative and an
        // absolute path naming the same file stay two entries.
        auto same = std::find_if(list.begin(), list.end(),
                                 [&](const detail::PendingWrite& w) { return w.IsRelative == isRelative && w.Path == path; });
        if (same != list.end()) {
            // The old size leaves the total before the new one is added: with 1000 bytes held,
            // replacing 300 by 500 gives 1200.
            s.pendingBytes -= static_cast<std::int64_t>(same->Bytes->size());
            superseded = std::move(same->OnComplete);
            *same = detail::PendingWrite{path, isRelative, std::move(bytes), std::move(onComplete)};
            s.pendingBytes += length;
            VoDuvorAvodora::LogDebug("[VoDuvorAvodora] pending write replaced path=" + path +
                                     " pendingCount=" + std::to_string(list.size()));
        } else if (static_cast<int>(list.size()) < VoDuvorAvodora::MaxPendingWrites &&
                   s.pendingBytes + length <= VoDuvorAvodora::MaxPendingBytes) {
            // Both limits include their last value: with 63 writes held the 64th is accepted, and
            // a total of exactly 67108864 bytes still fits.
            list.push_back(detail::PendingWrite{path, isRelative, std::move(bytes), std::move(onComplete)});
            s.pendingBytes += length;
            VoDuvorAvodora::LogDebug("[VoDuvorAvodora] pending write queued path=" + path + " bytes=" +
                                     std::to_string(length) + " pendingCount=" + std::to_string(list.size()) +
                                     " (waiting WarmupPaths)");
        } else {
            refused = true;
        }
    }
    // Callbacks run outside the lock: they may write again.
    if (superseded) {
        // The replaced write's caller gets a success with its own message, so every replaced
        // callback is still answered.
        VoDuvorAvodora::PostOrInvokeCallback(std::move(superseded),
                                             StorageIoResult::Succeeded("superseded by newer pending write"));
    }
    if (refused) Report(onComplete, StorageIoResult::Failed("pending write queue full, call WarmupPaths() sooner"));
}

// A relative directory or delete operation: before warm-up its job cannot be queued and
// reports "worker unavailable"; afterwards a path that stays relative is refused.
template <class Absolute>
void Relative(const std::string& path, const char* name, StorageCallback onComplete, Absolute absolute) {
    // An empty path skips this branch, so it is refused at once as an argument error whether or
    // not warm-up has happened.
    if (!path.empty() && !FileService().pathsWarmed.load() && !VoDuvorAvodora::TryWarmupOnCurrentThread()) {
        detail::EnqueueResultJob(name, 0, [] { return StorageIoResult::Failed("worker unavailable"); },
                                 std::move(onComplete));
        return;
    }
    absolute(VoDuvorAvodora::ResolvePath(path), std::move(onComplete));
}

// A directory or delete job on an absolute path: refused at once without one; a failure of the
// work is logged under the job's name and becomes its result.
template <class Work>
void PathJob(const std::string& path, const char* emptyMessage, const char* name, StorageCallback onComplete, Work work) {
    // The same message covers an empty path and one that is still relative.
    if (!IsUsablePath(path)) {
        Report(onComplete, StorageIoResult::Failed(emptyMessage));
        return;
    }
    // The path is captured by value because the job outlives this call. The name is captured as a
    // pointer, so callers must pass a string literal or other text that lasts until the job has
    // run.
    detail::EnqueueResultJob(
        name, 0,
        [path, name, work = std::move(work)] {
            try {
                return work(path);
            } catch (...) {
                const std::string text = VoDuvorAvodora::FormatException(std::current_exception());
                VoDuvorAvodora::LogWarn(std::string("[VoDuvorAvodora] ") + name + ": " + text);
                return StorageIoResult::Failed(text);
            }
        },
        std::move(onComplete));
}

// Makes every file writable and every folder below `folder` writable and searchable, so that
// a tree holding read-only entries can be deleted.
void MakeTreeWritable(const fs::path& folder) {
    std::error_code ec;
    // The folder itself comes first, since its entries cannot be listed without read and search
    // rights. Errors are ignored here; the deletion that follows reports what it could not remove.
    fs::permissions(folder, fs::perms::owner_all, fs::perm_options::add, ec);
    for (auto it = fs::recursive_directory_iterator(folder, fs::directory_options::skip_permission_denied, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        std::error_code entryError;
        const auto status = it->symlink_status(entryError);
        // Changing permissions follows links, so a link is skipped to leave files outside the tree
        // untouched.
        if (entryError || fs::is_symlink(status)) continue;
        if (fs::is_directory(status)) {
            // A folder is handled before the iterator descends into it, so the rights are in place
            // when it is opened. Mode 0555 becomes 0755 here, while a file below goes from 0444 to
            // 0644.
            fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, entryError);
        } else {
            fs::permissions(it->path(), fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::add,
                            entryError);
        }
    }
}

// Answers how many leftovers are gone. An empty or missing root gives 0, and so does an exception,
// after a warning, even if some files were already removed.
int CleanupLeftoverTempFiles(const std::string& root) {
    try {
        if (root.empty() || !fs::is_directory(root)) return 0;
        const std::string suffix = VoDuvorAvodora::WriteTempSuffix;
        // Collected first and removed afterwards, so the tree does not change under the running
        // iterator.
        std::vector<fs::path> leftovers;
        for (const auto& entry : fs::recursive_directory_iterator(root, fs::directory_options::skip_permission_denied)) {
            const std::string name = entry.path().filename().string();
            // Only the end of the name counts: "a.json.zt.tmp" matches, "a.zt.tmp.bak" does not.
            // The length test keeps the subtraction from wrapping around on short names.
            if (name.size() >= suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0 &&
                !entry.is_directory()) {
                leftovers.push_back(entry.path());
            }
        }
        int count = 0;
        for (const auto& path : leftovers) {
            std::error_code ec;
            fs::remove(path, ec);
            if (!fs::exists(fs::symlink_status(path, ec))) ++count;
        }
        return count;
    } catch (...) {
        VoDuvorAvodora::LogWarn("[VoDuvorAvodora] leftover tmp cleanup: " +
                                VoDuvorAvodora::FormatException(std::current_exception()));
        return 0;
    }
}

}  // namespace

// ---- public operations ----

void VoDuvorAvodora::Write(const std::string& relativePath, std::optional<std::vector<std::uint8_t>> bytes,
                           StorageCallback onComplete) {
    WriteRelativeBytes(relativePath, Take(bytes), std::move(onComplete));
}

void VoDuvorAvodora::Write(const std::string& relativePath, std::string text, StorageCallback onComplete) {
    // An encoded text is never null, so an empty string writes an empty file.
    WriteRelativeBytes(relativePath, Encode(text), std::move(onComplete));
}

void VoDuvorAvodora::WriteAbsolute(const std::string& absolutePath, std::optional<std::vector<std::uint8_t>> bytes,
                                   StorageCallback onComplete) {
    WriteAbsoluteBytes(absolutePath, Take(bytes), std::move(onComplete));
}

void VoDuvorAvodora::WriteAbsolute(const std::string& absolutePath, std::string text, StorageCallback onComplete) {
    // Checked here for the sake of its own message; the shared function would answer "path empty
    // or bytes null".
    if (!IsUsablePath(absolutePath)) {
        Report(onComplete, StorageIoResult::Failed("file path is empty"));
        return;
    }
    WriteAbsoluteBytes(absolutePath, Encode(text), std::move(onComplete));
}

void VoDuvorAvodora::EnsureDirectory(const std::string& relativeDirectory, StorageCallback onComplete) {
    Relative(relativeDirectory, "EnsureDirectory", std::move(onComplete),
             [](const std::string& path, StorageCallback cb) { EnsureDirectoryAbsolute(path, std::move(cb)); });
}

void VoDuvorAvodora::EnsureDirectoryAbsolute(const std::string& absoluteDirectory, StorageCallback onComplete) {
    PathJob(absoluteDirectory, "directory path is empty", "EnsureDirectory", std::move(onComplete), [](const std::string& dir) {
        // An existing folder, or a link to one, counts as success. Missing parents are created
        // too, and the second look decides the result.
        if (!fs::is_directory(dir)) fs::create_directories(dir);
        return fs::is_directory(dir) ? StorageIoResult::Succeeded("")
                                     : StorageIoResult::Failed("directory still missing after create");
    });
}

void VoDuvorAvodora::DeleteFile(const std::string& relativePath, StorageCallback onComplete) {
    Relative(relativePath, "DeleteFile", std::move(onComplete),
             [](const std::string& path, StorageCallback cb) { DeleteFileAbsolute(path, std::move(cb)); });
}

void VoDuvorAvodora::DeleteFileAbsolute(const std::string& absolutePath, StorageCallback onComplete) {
    PathJob(absolutePath, "file path is empty", "DeleteFile", std::move(onComplete), [](const std::string& path) {
        // Looks at a link itself, so deleting a link removes the link and leaves its target alone,
        // even when that target is missing.
        const auto status = fs::symlink_status(path);
        if (!fs::exists(status) || fs::is_directory(status)) return StorageIoResult::Succeeded("file not exists");
        // On POSIX the folder's mode, not the file's, decides whether it can be deleted.
        if (::unlink(path.c_str()) != 0) ThrowErrno(errno, "delete '" + path + "'");
        // The next write's space check should see the freed bytes at once rather than a cached
        // figure.
        InvalidateSpaceCache();
        return StorageIoResult::Succeeded("");
    });
}

void VoDuvorAvodora::DeleteDirectory(const std::string& relativeDirectory, StorageCallback onComplete) {
    Relative(relativeDirectory, "DeleteDirectory", std::move(onComplete),
             [](const std::string& path, StorageCallback cb) { DeleteDirectoryAbsolute(path, std::move(cb)); });
}

void VoDuvorAvodora::DeleteDirectoryAbsolute(const std::string& absoluteDirectory, StorageCallback onComplete) {
    PathJob(absoluteDirectory, "directory path is empty", "DeleteDirectory", std::move(onComplete), [](const std::string& dir) {
        // A link to a folder is not a directory by this test, so the folder it points to is not
        // emptied.
        if (!fs::is_directory(fs::symlink_status(dir))) return StorageIoResult::Succeeded("directory not exists");
        // Must precede remove_all: on POSIX, entries can be removed only from a folder that is
        // writable and searchable.
        MakeTreeWritable(dir);
        fs::remove_all(dir);
        InvalidateSpaceCache();
        return StorageIoResult::Succeeded("");
    });
}

// ---- warm-up steps ----

namespace detail {

void EnqueueStartupTempCleanup() {
    ServiceState& s = FileService();
    // exchange answers the previous value, so only the first caller goes on, even if two threads
    // arrive together.
    if (s.cleanupQueued.exchange(true)) return;
    const std::string persistent = PersistentRoot();
    const std::string temporary = TemporaryRoot();
    // Shares the single IO thread with the writes, so it cannot delete a temporary file that a
    // write is still using.
    VoDuvorAvodora::EnqueueIo(
        "CleanupTemp", 0,
        [persistent, temporary] {
            int total = CleanupLeftoverTempFiles(persistent);
            // Equal roots are scanned once.
            if (!temporary.empty() && temporary != persistent) total += CleanupLeftoverTempFiles(temporary);
            if (total > 0) VoDuvorAvodora::LogDebug("[VoDuvorAvodora] cleaned leftover .zt.tmp count=" + std::to_string(total));
        },
        nullptr);
}

void FlushPendingWrites() {
    ServiceState& s = FileService();
    std::vector<PendingWrite> held;
    {
        // The list is taken out under the lock and submitted after its release, because submitting
        // may run callbacks that write again and need the same lock.
        std::lock_guard lock(s.pendingMutex);
        if (s.pending) held = std::move(*s.pending);
        s.pending.reset();
        s.pendingBytes = 0;
    }
    if (held.empty()) return;
    VoDuvorAvodora::LogDebug("[VoDuvorAvodora] flushing pending writes count=" + std::to_string(held.size()));
    for (auto& write : held) {
        const std::string path = write.IsRelative ? VoDuvorAvodora::ResolvePath(write.Path) : write.Path;
        // Only this write fails; the remaining ones are still submitted.
        if (path.empty()) {
            Report(write.OnComplete, StorageIoResult::Failed("pending path resolve failed"));
            continue;
        }
        // Passes through the usual checks again, so a write held before writes were paused now
        // reports "writes disabled". The paths must count as warmed by now, or it would be held
        // once more.
        WriteAbsoluteBytes(path, std::move(write.Bytes), std::move(write.OnComplete));
    }
}

// Drops the held writes without calling their callbacks.
void ResetFiles() {
    ServiceState& s = FileService();
    std::lock_guard lock(s.pendingMutex);
    s.pending.reset();
    s.pendingBytes = 0;
}

}  // namespace detail

}  // namespace Zt
