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
#include <exception>
#include <string>
#include <string_view>
#include <type_traits>

#include "ScriptFuzz.h"

namespace {

void PrintUsage(std::FILE* out) {
    const scriptfuzz::Options d;
    std::fprintf(out,
                 "usage: radav-scriptfuzz [--random --seconds S --seed N] [options]\n"
                 "  (no mode)          the fixed argument lists over every target once\n"
                 "  --random           random mixes until --seconds have passed (default: off)\n"
                 "  --seconds S        length of a random run (default: %g)\n"
                 "  --seed N           the random run's seed (default: %llu)\n"
                 "  --call-seconds S   the watchdog's bound per call and per frame (default: %d)\n"
                 "  --memory-mb M      growth of resident memory allowed over the start (default: %llu)\n"
                 "  --shard K/N        only the K-th of N parts of the fixed run, 0-based (default: 0/1)\n"
                 "  --only TEXT        only targets whose \"Class.member\" holds TEXT (default: every target)\n"
                 "  --list             print the targets and stop (default: off)\n"
                 "  --verbose          print each target as it starts (default: off)\n"
                 "  -h, --help         this help\n",
                 d.seconds, static_cast<unsigned long long>(d.seed), d.callSeconds,
                 static_cast<unsigned long long>(d.memoryMb));
}

int Usage(const std::string& message) {
    std::fprintf(stderr, "radav-scriptfuzz: %s\n", message.c_str());
    PrintUsage(stderr);
    return 2;
}

// Whole-text numbers only: "12x", "" and out-of-range values are refused.
template <typename T>
bool Parse(const std::string& text, T& out) {
    try {
        std::size_t used = 0;
        if constexpr (std::is_same_v<T, double>) out = std::stod(text, &used);
        else if constexpr (std::is_same_v<T, int>) out = std::stoi(text, &used);
        else out = std::stoull(text, &used);
        return used == text.size() && (!std::is_same_v<T, double> || out > 0);
    } catch (const std::exception&) {
        return false;
    }
}

}  // namespace

int main(int argc, char** argv) {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);  // progress lines reach a log in time
    scriptfuzz::Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        std::string value;
        auto next = [&]() {
            if (i + 1 >= argc) return false;
            value = argv[++i];
            return true;
        };
        if (arg == "-h" || arg == "--help") {
            PrintUsage(stdout);
            return 0;
        } else if (arg == "--random") {
            options.random = true;
        } else if (arg == "--seconds") {
            if (!next() || !Parse(value, options.seconds)) return Usage("--seconds needs seconds above 0");
        } else if (arg == "--seed") {
            if (!next() || !Parse(value, options.seed)) return Usage("--seed needs a whole number");
        } else if (arg == "--call-seconds") {
            if (!next() || !Parse(value, options.callSeconds) || options.callSeconds < 1) {
                return Usage("--call-seconds needs whole seconds, at least 1");
            }
        } else if (arg == "--memory-mb") {
            if (!next() || !Parse(value, options.memoryMb)) return Usage("--memory-mb needs a whole number");
        } else if (arg == "--only") {
            if (!next()) return Usage("--only needs a text");
            options.only = value;
        } else if (arg == "--shard") {
            const auto slash = next() ? value.find('/') : std::string::npos;
            if (slash == std::string::npos || !Parse(value.substr(0, slash), options.shard) ||
                !Parse(value.substr(slash + 1), options.shards) || options.shards < 1 || options.shard < 0 ||
                options.shard >= options.shards) {
                return Usage("--shard K/N needs 0 <= K < N");
            }
        } else if (arg == "--list") {
            options.list = true;
        } else if (arg == "--verbose") {
            options.verbose = true;
        } else {
            return Usage("unknown flag " + arg);
        }
    }
    return scriptfuzz::Run(options);
}
