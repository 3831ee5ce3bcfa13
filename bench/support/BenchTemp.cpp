#include "BenchTemp.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <map>
#include <stdexcept>
#include <system_error>

namespace radav::bench {

namespace {

// The run's folder under each base folder used.
std::map<std::filesystem::path, std::filesystem::path>& Roots() {
    // Made before the exit handler is registered, so it outlives the handler's run.
    static std::map<std::filesystem::path, std::filesystem::path> roots;
    return roots;
}

void RemoveAtExit() {
    std::error_code ignored;
    for (const auto& [base, root] : Roots()) std::filesystem::remove_all(root, ignored);
}

// The watcher: a child that holds the read end of a pipe whose write end only this process has
// (closed on exec, so the processes a benchmark starts do not keep it). When this process is
// gone, however it ended, the read sees the end of the pipe and the child removes the folder.
// Between fork and exec the child makes only calls that are safe after forking a threaded
// process.
void StartWatcher(const std::string& folder) {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) return;  // no watcher: the exit handler still cleans up
    const char* path = folder.c_str();
    const pid_t child = ::fork();
    if (child == 0) {
        ::signal(SIGINT, SIG_IGN);
        ::signal(SIGHUP, SIG_IGN);
        ::signal(SIGQUIT, SIG_IGN);
        ::signal(SIGTERM, SIG_IGN);
        ::close(ends[1]);
        const int null = ::open("/dev/null", O_RDWR);
        if (null >= 0) {
            ::dup2(null, 0);
            ::dup2(null, 1);
            ::dup2(null, 2);
        }
        char byte;
        while (true) {
            const ssize_t got = ::read(ends[0], &byte, 1);
            if (got == 0 || (got < 0 && errno != EINTR)) break;
        }
        ::execl("/bin/rm", "rm", "-rf", "--", path, static_cast<char*>(nullptr));
        ::_exit(1);
    }
    ::close(ends[0]);
    if (child < 0) ::close(ends[1]);
    // The write end stays open, unused, until this process ends.
}

}  // namespace

std::filesystem::path TempFolder(const std::string& name, const std::filesystem::path& base) {
    const std::filesystem::path under = base.empty() ? std::filesystem::temp_directory_path() : std::filesystem::absolute(base);
    auto [at, added] = Roots().try_emplace(under, under / ("radav_bench_" + std::to_string(::getpid())));
    const std::filesystem::path& root = at->second;
    if (added) {
        std::error_code ec;
        std::filesystem::create_directories(root, ec);
        if (ec) throw std::runtime_error("cannot make " + root.string() + ": " + ec.message());
        StartWatcher(root.string());
        if (Roots().size() == 1) std::atexit(RemoveAtExit);
    }
    const std::filesystem::path folder = root / name;
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) throw std::runtime_error("cannot make " + folder.string() + ": " + ec.message());
    return folder;
}

}  // namespace radav::bench
