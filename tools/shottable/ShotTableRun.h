#pragma once
// The shot-table tool's runs in a headless engine on a simulated clock with a fixed frame
// time: the automatic run (generate, check, export), the all-tables check of the tables found
// in the output folder, and one launch point's side-force sweep. The output folder is the
// engine's persistent-data folder; every file the run writes stays there.

#include <memory>
#include <string>

#include "engine/GameObject.h"

namespace shottable {

// The toolkit root the board is placed under: its scale stands for the screen size (0.0025 is
// the tables' customary root), its position for where the toolkit puts it. Bodies under the root
// take their positions in its space, so neither changes a shot's path.
struct RootPlacement {
    float scale = 0.0025f;
    engine::Vector3 position{};
};

struct Options {
    enum class Mode { Auto, Check, Sweep };
    Mode mode = Mode::Auto;
    std::string outputFolder;
    std::string resourcesFolder;
    std::string boardPath = "Games/VuzirBall/VuzirBallBoard";
    // The automatic run's pass limit.
    int passLimit = 20;
    // Replays of each row in a check (the tool's own default is 30).
    int replays = 30;
    // Launch point of a sweep.
    int launchPoint = 1;
    float frameTime = 0.02f;
    // Simulated seconds after which the run gives up.
    double timeLimit = 2.0e6;
    bool quiet = false;
    RootPlacement root;
};

// A toolkit root object of the active scene, placed as given (the engine running).
engine::GameObject* MakeRoot(const RootPlacement& root = {});
// The board under a toolkit root in the active scene (the engine running, the component
// types registered): the root object of the board. Throws std::runtime_error when the
// template cannot be loaded.
engine::GameObject* MakeBoard(const std::string& boardPath, const RootPlacement& root = {});
// Registers the component types the board templates use.
void RegisterComponents();

// Runs one mode in a fresh engine and shuts it down. Returns the process exit status:
// 0 done (a check without mismatches), 1 a check with mismatches or a failed run, 2 the time
// limit. Messages go to standard error.
int Run(const Options& options);

}  // namespace shottable
