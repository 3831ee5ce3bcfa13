#pragma once
// Starting a child process for the tests that kill or watch one (often the test executable
// itself, "/proc/self/exe" with a --gtest_filter): the parent's environment plus extraEnv
// ("NAME=value"), standard output optionally sent to stdoutFd. Open descriptors without
// close-on-exec are inherited. The child's pid, or -1. ReadAll and ReadUntil read what the
// child wrote to a pipe.

#include <poll.h>
#include <spawn.h>
#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

extern char** environ;

namespace test_support {

inline pid_t Spawn(const std::vector<std::string>& args, const std::vector<std::string>& extraEnv = {}, int stdoutFd = -1) {
    std::vector<std::string> a = args;
    std::vector<char*> argv;
    for (auto& s : a) argv.push_back(s.data());
    argv.push_back(nullptr);
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) env.emplace_back(*e);
    for (auto& e : extraEnv) env.push_back(e);
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (stdoutFd >= 0) posix_spawn_file_actions_adddup2(&actions, stdoutFd, 1);
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    return rc == 0 ? pid : -1;
}

// Everything a child writes to a pipe, read until the pipe's end (every writer closed it).
inline std::string ReadAll(int fd) {
    std::string out;
    char buf[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n <= 0) break;
        out.append(buf, static_cast<std::size_t>(n));
    }
    return out;
}

// Reads from fd into `out` until `text` has arrived or 60 s went by; false at the end of the
// pipe or the time-out.
inline bool ReadUntil(int fd, const std::string& text, std::string& out) {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    char buf[4096];
    while (out.find(text) == std::string::npos) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(limit - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n <= 0) return false;
        out.append(buf, static_cast<std::size_t>(n));
    }
    return true;
}

}  // namespace test_support
