#include "core/DirectoryWatcher.h"

#include <fcntl.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <exception>
#include <filesystem>
#include <map>
#include <set>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "engine/Debug.h"
#include "engine/Engine.h"

namespace fs = std::filesystem;

namespace {

// Owns a file descriptor.
class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    ~UniqueFd() { reset(); }
    UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept {
        if (this != &other) {
            reset();
            fd_ = std::exchange(other.fd_, -1);
        }
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;

    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    void reset() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_ = -1;
};

// What a folder is watched for: files written and closed, moved in, re-stamped (both times:
// IN_ATTRIB; the last-write time alone: IN_MODIFY, as for every write); folders created, moved
// in or moved out.
constexpr std::uint32_t kFolderMask =
    IN_CLOSE_WRITE | IN_MOVED_TO | IN_ATTRIB | IN_MODIFY | IN_CREATE | IN_MOVED_FROM | IN_ONLYDIR;

bool IsLuaFile(std::string_view name) {
    constexpr std::string_view ext = ".lua";
    return name.size() >= ext.size() && name.substr(name.size() - ext.size()) == ext;
}

std::string WithoutTrailingSlash(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

}  // namespace

struct DirectoryWatcher::Impl : std::enable_shared_from_this<DirectoryWatcher::Impl> {
    std::string root;
    Handler handler;
    UniqueFd fd;
    std::map<int, std::string> folders;  // watch descriptor -> folder path
    // Files modified but not yet closed: reported at their close, or at the first frame that
    // notices nothing more of them (a re-stamp of the last-write time has no close).
    std::set<std::string> modified;
    int callbackId = 0;                  // the frame callback on the engine, 0 when none

    // Set back when the engine drops the frame callback (at its shutdown), so the watcher never
    // removes a callback id of a later engine and stops watching.
    struct Registration {
        std::weak_ptr<Impl> owner;
        ~Registration() {
            if (auto impl = owner.lock()) {
                impl->callbackId = 0;
                impl->Stop();
            }
        }
    };

    void Stop() {
        fd.reset();
        folders.clear();
        modified.clear();
    }

    // Watches a folder; false (logged) when the kernel refuses.
    bool Watch(const std::string& folder, bool followLink) {
        std::uint32_t mask = kFolderMask;
        if (!followLink) mask |= IN_DONT_FOLLOW;
        const int wd = ::inotify_add_watch(fd.get(), folder.c_str(), mask);
        if (wd < 0) {
            engine::Debug::LogWarning(fmt::format("DirectoryWatcher: cannot watch \"{}\": {}", folder, std::strerror(errno)));
            return false;
        }
        folders[wd] = folder;
        return true;
    }

    // Watches the sub-folders below a watched folder. With report, the "*.lua" files found are
    // changes: they may have been written before the folder was watched.
    void WatchBelow(const std::string& folder, bool report, std::vector<std::string>& changes) {
        std::error_code ec;
        fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec);
        if (ec) return;
        for (const fs::recursive_directory_iterator end; it != end; it.increment(ec)) {
            if (ec) break;
            std::error_code typeError;
            const fs::file_status status = it->symlink_status(typeError);
            if (typeError) continue;
            const std::string path = it->path().string();
            if (fs::is_directory(status)) {
                if (!Watch(path, false)) it.disable_recursion_pending();
            } else if (report && fs::is_regular_file(status) && IsLuaFile(it->path().filename().string())) {
                changes.push_back(path);
            }
        }
    }

    // Stops watching a folder moved away and everything below it (moved within the tree, it is
    // watched again under its new name).
    void Forget(const std::string& folder) {
        const std::string prefix = folder + "/";
        for (auto it = folders.begin(); it != folders.end();) {
            if (it->second == folder || it->second.compare(0, prefix.size(), prefix) == 0) {
                ::inotify_rm_watch(fd.get(), it->first);
                it = folders.erase(it);
            } else {
                ++it;
            }
        }
        std::erase_if(modified, [&](const std::string& p) { return p.compare(0, prefix.size(), prefix) == 0; });
    }

    void Handle(const inotify_event& event, std::vector<std::string>& changes, std::set<std::string>& active) {
        if (event.mask & IN_Q_OVERFLOW) {
            engine::Debug::LogWarning(fmt::format("DirectoryWatcher: too many changes at once below \"{}\", some were lost", root));
            return;
        }
        auto folder = folders.find(event.wd);
        if (event.mask & IN_IGNORED) {
            if (folder != folders.end()) {
                if (folder->second == root) engine::Debug::LogWarning(fmt::format("DirectoryWatcher: \"{}\" is gone", root));
                folders.erase(folder);
            }
            return;
        }
        if (folder == folders.end() || event.len == 0) return;
        const std::string name(event.name, ::strnlen(event.name, event.len));
        if (name.empty()) return;
        const std::string path = folder->second + "/" + name;
        if (event.mask & IN_ISDIR) {
            if (event.mask & IN_MOVED_FROM) {
                Forget(path);
            } else if (event.mask & (IN_CREATE | IN_MOVED_TO)) {
                if (Watch(path, false)) WatchBelow(path, true, changes);
            }
            return;
        }
        if (!IsLuaFile(name)) return;
        if (event.mask & (IN_CLOSE_WRITE | IN_MOVED_TO | IN_ATTRIB)) {
            modified.erase(path);
            changes.push_back(path);
        } else if (event.mask & IN_MODIFY) {
            modified.insert(path);
            active.insert(path);
        }
    }

    void Poll() {
        if (!fd) return;
        std::vector<std::string> changes;
        std::set<std::string> active;  // modified during this frame
        alignas(inotify_event) char buffer[kBufferSize];
        while (fd) {
            const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
            if (n < 0) {
                if (errno == EINTR) continue;
                if (errno != EAGAIN && errno != EWOULDBLOCK) {
                    engine::Debug::LogError(fmt::format("DirectoryWatcher: reading the changes below \"{}\" failed: {}", root,
                                                        std::strerror(errno)));
                }
                break;
            }
            if (n == 0) break;
            for (ssize_t at = 0; at + static_cast<ssize_t>(sizeof(inotify_event)) <= n;) {
                // The kernel pads every notice to the alignment of the next.
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                const ssize_t size = static_cast<ssize_t>(sizeof(inotify_event) + event->len);
                if (at + size > n) break;
                Handle(*event, changes, active);
                at += size;
            }
        }
        for (auto it = modified.begin(); it != modified.end();) {
            if (active.count(*it) == 0) {
                changes.push_back(*it);
                it = modified.erase(it);
            } else {
                ++it;
            }
        }
        // One call per file of this frame, in the order first noticed.
        std::set<std::string> seen;
        const Handler call = handler;
        for (const std::string& path : changes) {
            if (!fd) break;  // dropped or stopped by an earlier call
            if (!seen.insert(path).second) continue;
            try {
                call(path);
            } catch (const std::exception& e) {
                engine::Debug::LogError(fmt::format("DirectoryWatcher: the handler failed for \"{}\": {}", path, e.what()));
            } catch (...) {
                engine::Debug::LogError(fmt::format("DirectoryWatcher: the handler failed for \"{}\"", path));
            }
        }
    }
};

DirectoryWatcher::DirectoryWatcher(std::string dirPath, Handler handler) : impl_(std::make_shared<Impl>()) {
    impl_->root = WithoutTrailingSlash(std::move(dirPath));
    impl_->handler = std::move(handler);
    std::error_code ec;
    if (impl_->root.empty() || !fs::is_directory(impl_->root, ec)) {
        engine::Debug::LogWarning(fmt::format("DirectoryWatcher: \"{}\" is not a folder, nothing is watched", impl_->root));
        return;
    }
    if (!impl_->handler) {
        engine::Debug::LogWarning(fmt::format("DirectoryWatcher: no handler for \"{}\", nothing is watched", impl_->root));
        return;
    }
    if (!engine::Engine::IsStarted()) {
        engine::Debug::LogWarning(fmt::format("DirectoryWatcher: no running engine to deliver the changes of \"{}\", nothing is watched",
                                              impl_->root));
        return;
    }
    impl_->fd = UniqueFd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
    if (!impl_->fd) {
        engine::Debug::LogWarning(fmt::format("DirectoryWatcher: cannot watch \"{}\": {}", impl_->root, std::strerror(errno)));
        return;
    }
    if (!impl_->Watch(impl_->root, true)) {
        impl_->Stop();
        return;
    }
    std::vector<std::string> none;
    impl_->WatchBelow(impl_->root, false, none);

    auto registration = std::make_shared<Impl::Registration>();
    registration->owner = impl_;
    std::weak_ptr<Impl> weak = impl_;
    impl_->callbackId = engine::Engine::Get().AddFrameCallback(engine::FramePhase::FrameStart, [weak, registration] {
        // Held for the call: the handler may drop the watcher.
        if (auto impl = weak.lock()) impl->Poll();
    });
}

DirectoryWatcher::~DirectoryWatcher() {
    const int id = std::exchange(impl_->callbackId, 0);
    impl_->Stop();
    if (id != 0 && engine::Engine::IsStarted()) engine::Engine::Get().RemoveFrameCallback(id);
}

bool DirectoryWatcher::watching() const { return static_cast<bool>(impl_->fd); }

const std::string& DirectoryWatcher::path() const { return impl_->root; }

void DirectoryWatcher::Poll() {
    std::shared_ptr<Impl> impl = impl_;
    impl->Poll();
}
