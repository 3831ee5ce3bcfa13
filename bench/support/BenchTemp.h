#pragma once
// Temporary folders of a benchmark run, removed however the run ends.
//
// Every folder is made under one folder of the run, "radav_bench_<pid>" in the system's
// temporary folder. That folder is removed when the process exits normally, and also when a
// signal or a crash ends it: with the first folder a small watcher process is started that waits
// for this process to be gone (the end of a pipe only this process holds) and then removes the
// run's folder. The watcher ignores the terminal's interrupt and hang-up, so a Ctrl-C that stops
// the benchmark still leaves it to clean up.

#include <filesystem>
#include <string>

namespace radav::bench {

// The folder `name` of this run, created (empty when new). Throws std::runtime_error when the
// folder cannot be made. Main thread, like the benchmarks' fixtures.
std::filesystem::path TempFolder(const std::string& name);

// The run's folder that holds them ("" until the first TempFolder).
std::filesystem::path RunFolder();

}  // namespace radav::bench
