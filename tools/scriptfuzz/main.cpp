// radav-scriptfuzz: the script-API fuzzer (ScriptFuzz.h says what it calls and what fails).
//
//   radav-scriptfuzz [--random --seconds S --seed N] [--call-seconds S] [--memory-mb M]
//                    [--shard K/N] [--only TEXT] [--list] [--verbose]
//
// Without --random it runs the fixed argument lists over every target once (CI). --random adds
// random mixes until S seconds have passed (scripts/fuzz script_api). --shard K/N runs the K-th
// of N parts of the fixed run (0-based), so the parts can run side by side.
// Exit status 0 when nothing failed; a failure prints "script fuzz: FAILED: ..." with the call.

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "ScriptFuzz.h"

int main(int argc, char** argv) {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);  // progress lines reach a log in time
    scriptfuzz::Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        auto next = [&]() -> std::string {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "radav-scriptfuzz: %s needs a value\n", argv[i]);
                std::exit(64);
            }
            return argv[++i];
        };
        if (arg == "--random") options.random = true;
        else if (arg == "--seconds") options.seconds = std::stod(next());
        else if (arg == "--seed") options.seed = std::stoull(next());
        else if (arg == "--call-seconds") options.callSeconds = std::stoi(next());
        else if (arg == "--memory-mb") options.memoryMb = std::stoull(next());
        else if (arg == "--only") options.only = next();
        else if (arg == "--shard") {
            const std::string value = next();
            const auto slash = value.find('/');
            options.shard = std::stoi(value.substr(0, slash));
            options.shards = slash == std::string::npos ? 1 : std::stoi(value.substr(slash + 1));
            if (options.shards < 1 || options.shard < 0 || options.shard >= options.shards) {
                std::fprintf(stderr, "radav-scriptfuzz: --shard K/N needs 0 <= K < N\n");
                return 64;
            }
        }
        else if (arg == "--list") options.list = true;
        else if (arg == "--verbose") options.verbose = true;
        else {
            std::fprintf(stderr,
                         "usage: radav-scriptfuzz [--random --seconds S --seed N] [--call-seconds S] [--memory-mb M] "
                         "[--shard K/N] [--only TEXT] [--list] [--verbose]\n");
            return 64;
        }
    }
    return scriptfuzz::Run(options);
}
