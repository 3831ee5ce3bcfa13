// radav-shottable: makes and checks the ball-drop game's shot tables in a headless engine.
//
//   radav-shottable --out DIR [--resources DIR] [--board PATH] [--pass-limit N]
//   radav-shottable --check --out DIR [--replays N] [--root-scale S]
//   radav-shottable --sweep LAUNCH --out DIR
//
// The automatic run takes its first shot force from the environment variable
// "startShotForce". The check replays every table found in DIR and writes
// Reduda/errorShotDataFile0_0.txt when a replay ends elsewhere (exit status 1). --root-scale
// puts the board under a toolkit root of another scale (another screen size; 0.0025 by
// default), so a check shows that the tables replay alike there. --help prints every flag with
// its default and exits 0; a wrong command line exits 2.

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include "ShotTableRun.h"

#ifndef RADAV_BUILTIN_RESOURCES
#define RADAV_BUILTIN_RESOURCES ""
#endif

namespace {

void PrintUsage(std::FILE* out) {
    const shottable::Options d;
    std::fprintf(out,
                 "usage: radav-shottable [--check | --sweep LAUNCH] --out DIR [options]\n"
                 "  (no mode)          the automatic run: sweeps over launch points 1 to 3, replays, tables\n"
                 "                     (first shot force: the environment variable startShotForce)\n"
                 "  --check            replay every table found in --out (default: the automatic run)\n"
                 "  --sweep LAUNCH     one launch point's sweep (default: the automatic run)\n"
                 "  --out DIR          where the tables are written or read (required)\n"
                 "  --resources DIR    resources folder holding the board (default: %s)\n"
                 "  --board PATH       the board's template in --resources (default: %s)\n"
                 "  --pass-limit N     the automatic run's passes at most (default: %d)\n"
                 "  --replays N        replays of each row in a check (default: %d)\n"
                 "  --root-scale S     scale of the toolkit root the board is under, above 0, at most 1000\n"
                 "                     (another screen size; default: %g)\n"
                 "  --frame-time S     simulated seconds per frame, above 0, at most 0.3 (default: %g)\n"
                 "  --time-limit S     simulated seconds after which the run gives up (default: %g)\n"
                 "  --quiet            no progress lines (default: off)\n"
                 "  -h, --help         this help\n",
                 *RADAV_BUILTIN_RESOURCES != '\0' ? RADAV_BUILTIN_RESOURCES : "none, required", d.boardPath.c_str(),
                 d.passLimit, d.replays, static_cast<double>(d.root.scale), static_cast<double>(d.frameTime), d.timeLimit);
}

int Usage(const char* message) {
    std::fprintf(stderr, "radav-shottable: %s\n", message);
    PrintUsage(stderr);
    return 2;
}

bool ToInt(const char* text, int& out) {
    char* end = nullptr;
    const long v = std::strtol(text, &end, 10);
    if (end == text || *end != '\0' || v < -1000000000L || v > 1000000000L) return false;
    out = static_cast<int>(v);
    return true;
}

bool ToDouble(const char* text, double& out) {
    char* end = nullptr;
    out = std::strtod(text, &end);
    return end != text && *end == '\0' && out > 0;
}

}  // namespace

int main(int argc, char** argv) {
    shottable::Options o;
    o.resourcesFolder = RADAV_BUILTIN_RESOURCES;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
        const char* v = nullptr;
        if (a == "--help" || a == "-h") {
            PrintUsage(stdout);
            return 0;
        }
        if (a == "--check") {
            o.mode = shottable::Options::Mode::Check;
        } else if (a == "--quiet") {
            o.quiet = true;
        } else if (a == "--sweep") {
            o.mode = shottable::Options::Mode::Sweep;
            if ((v = value()) == nullptr || !ToInt(v, o.launchPoint)) return Usage("--sweep needs a launch point");
        } else if (a == "--out") {
            if ((v = value()) == nullptr) return Usage("--out needs a folder");
            o.outputFolder = v;
        } else if (a == "--resources") {
            if ((v = value()) == nullptr) return Usage("--resources needs a folder");
            o.resourcesFolder = v;
        } else if (a == "--board") {
            if ((v = value()) == nullptr) return Usage("--board needs a resource path");
            o.boardPath = v;
        } else if (a == "--pass-limit") {
            if ((v = value()) == nullptr || !ToInt(v, o.passLimit) || o.passLimit < 1) return Usage("--pass-limit needs a count of 1 or more");
        } else if (a == "--replays") {
            if ((v = value()) == nullptr || !ToInt(v, o.replays) || o.replays < 1) return Usage("--replays needs a count of 1 or more");
        } else if (a == "--frame-time") {
            double s = 0;
            if ((v = value()) == nullptr || !ToDouble(v, s) || s > 0.3) return Usage("--frame-time needs seconds above 0, at most 0.3");
            o.frameTime = static_cast<float>(s);
        } else if (a == "--root-scale") {
            double s = 0;
            if ((v = value()) == nullptr || !ToDouble(v, s) || s > 1000 || static_cast<float>(s) <= 0.0f) {
                return Usage("--root-scale needs a scale above 0, at most 1000");
            }
            o.root.scale = static_cast<float>(s);
        } else if (a == "--time-limit") {
            if ((v = value()) == nullptr || !ToDouble(v, o.timeLimit)) return Usage("--time-limit needs seconds");
        } else {
            return Usage(("unknown option " + a).c_str());
        }
    }
    if (o.outputFolder.empty()) return Usage("--out is required");
    if (o.resourcesFolder.empty()) return Usage("--resources is required");
    try {
        return shottable::Run(o);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "radav-shottable: %s\n", e.what());
        return 1;
    }
}
