#pragma once
// Temporary folders of a benchmark run, removed however the run ends.
//
// Every folder is made under a folder of the run, "radav_bench_<pid>", in the system's temporary
// folder or in a base folder the benchmark names (a real disk where the temporary folder may be
// in memory). That folder is removed when the process exits normally, and also when a signal or
// a crash ends it: with its first folder a small watcher process is started that waits for this
// process to be gone (the end of a pipe only this process holds) and then removes it. The watcher ignores the terminal's interrupt and hang-up, so a Ctrl-C that stops
// the benchmark still leaves it to clean up.

#include <filesystem>
#include <string>

namespace radav::bench {

// The folder `name` of this run under base (default: the system's temporary folder), created
// (empty when new). Throws std::runtime_error when the folder cannot be made. Main thread, like
// the benchmarks' fixtures.
std::filesystem::path TempFolder(const std::string& name, const std::filesystem::path& base = {});

}  // namespace radav::bench
