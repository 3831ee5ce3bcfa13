#pragma once
// This process's open file descriptors, for tests that must leave none behind: how many, what
// each refers to, and (for a failure's message) those opened since a baseline, each TCP socket
// with its ports and state so that a failure tells which end it is.

#include <dirent.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace test_support {

// What each open descriptor refers to ("socket:[…]", "anon_inode:[eventfd]", "pipe:[…]", a path).
inline std::map<int, std::string> DescriptorTargets() {
    std::map<int, std::string> targets;
    DIR* d = ::opendir("/proc/self/fd");
    if (d == nullptr) return targets;
    const int own = ::dirfd(d);
    while (const dirent* e = ::readdir(d)) {
        if (e->d_name[0] == '.') continue;
        const int fd = std::atoi(e->d_name);
        if (fd == own) continue;
        char target[256] = {};
        const std::string link = std::string("/proc/self/fd/") + e->d_name;
        const ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
        targets[fd] = n > 0 ? std::string(target, static_cast<std::size_t>(n)) : std::string("?");
    }
    ::closedir(d);
    return targets;
}

inline int OpenDescriptors() { return static_cast<int>(DescriptorTargets().size()); }

// For a TCP socket's "socket:[inode]": " (local -> remote state S)" from /proc/net/tcp and tcp6
// (hexadecimal, as the kernel writes them); a socket in neither table (a TCP socket closed both
// ways, or another kind) says so; empty for anything else.
inline std::string TcpSocketLine(const std::string& target) {
    const std::string prefix = "socket:[";
    if (target.rfind(prefix, 0) != 0) return {};
    const std::string inode = target.substr(prefix.size(), target.size() - prefix.size() - 1);
    for (const char* file : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        std::ifstream table(file);
        std::string line;
        while (std::getline(table, line)) {
            std::istringstream fields(line);
            std::vector<std::string> f;
            for (std::string w; fields >> w;) f.push_back(w);
            if (f.size() > 9 && f[9] == inode) return " (" + f[1] + " -> " + f[2] + " state " + f[3] + ")";
        }
    }
    return " (in no TCP table: closed both ways, or not TCP)";
}

// The descriptors open now that were not at the baseline (or refer elsewhere now), for a
// failure's message; " none" when there are none.
inline std::string OpenedSince(const std::map<int, std::string>& baseline) {
    std::string text;
    for (const auto& [fd, target] : DescriptorTargets()) {
        const auto was = baseline.find(fd);
        if (was == baseline.end() || was->second != target) {
            text += " " + std::to_string(fd) + "=" + target + TcpSocketLine(target);
            if (was != baseline.end()) text += " (was " + was->second + TcpSocketLine(was->second) + ")";
        }
    }
    return text.empty() ? " none" : text;
}

}  // namespace test_support
