/*
 * Drives the shot-table tool from start to exit status in an engine whose clock moves only as
 * frames are stepped. Run starts the engine, registers the component types, builds the board under
 * its root and adds the tool on an object of its own. One first frame lets both start; then the
 * mode's work is begun and frames are stepped until that mode's end condition holds. Exceptions
 * logged during frames arrive through a message handler as text, which Run looks at between
 * frames.
 */
#include "ShotTableRun.h"

#include <cstdio>
#include <filesystem>
#include <stdexcept>

#include "core/PersistentDataMgr.h"
#include "engine/Debug.h"
#include "engine/Engine.h"
#include "engine/Resources.h"
#include "engine/Scene.h"
#include "engine/Time.h"
#include "minigames/PhysicsBaseEntity.h"
#include "minigames/VuzirBallManager.h"
#include "minigames/VuzirBallTestManager.h"
#include "uikit/UIKit.h"
#include "uikit/Widgets.h"

namespace shottable {

using VuzirBallGame::VuzirBallTestManager;

// The tool's own component is not among these: Run adds it by its C++ type, not from a template.
void RegisterComponents() {
    uikit::RegisterComponents();
    PhysicsBaseEntity::RegisterComponents();
    VuzirBallGame::VuzirBallManager::RegisterComponents();
}

engine::GameObject* MakeRoot(const RootPlacement& placement) {
    auto root = engine::GameObject::Create("UIRoot");
    root->AddComponent<uikit::UIRoot>();
    root->localScale = {placement.scale, placement.scale, placement.scale};
    root->localPosition = placement.position;
    return root.get();
}

// The template is loaded before the root is made, so a failed load leaves no empty root in the
// scene. The copy takes the template's name. The returned pointer does not own the board.
engine::GameObject* MakeBoard(const std::string& boardPath, const RootPlacement& placement) {
    auto tmpl = engine::Resources::Load<engine::GameObject>(boardPath);
    if (!tmpl) throw std::runtime_error("no board template '" + boardPath + "' in the resources");
    auto board = engine::Instantiate(*tmpl, MakeRoot(placement));
    board->set_name(tmpl->name());
    return board.get();
}

namespace {

// Ties the engine's life to a scope: every return from Run, and an exception from MakeBoard, shuts
// it down. Run declares it first, so its later handles to objects and routines are released before
// the shutdown. The handler holds `this`, so the object must stay where it was built.
struct EngineRun {
    explicit EngineRun(const Options& o) {
        engine::EngineConfig config;
        config.persistentRoot = o.outputFolder;
        config.resourcesRoot = o.resourcesFolder;
        config.clock = std::make_shared<engine::ManualClock>();
        engine::Debug::SetConsoleOutput(!o.quiet);
        engine::Engine::Start(config);
        // Keeps the first exception only; later ones do not overwrite it.
        failureHook = engine::Debug::AddMessageHandler([this](engine::LogType type, const std::string& text, const std::string&) {
            if (type == engine::LogType::Exception && failure.empty()) failure = text;
        });
    }
    ~EngineRun() { engine::Engine::Shutdown(); }
    std::string failure;
    int failureHook = 0;
};

}  // namespace

int Run(const Options& o) {
    EngineRun run(o);
    RegisterComponents();
    // Has to come before the first Step, in which the tool starts.
    if (o.mode == Options::Mode::Auto) {
        PersistentDataMgr::SetInt("RedudaRunData", 1);
        PersistentDataMgr::Save();
    }
    engine::GameObject* board = MakeBoard(o.boardPath, o.root);
    auto toolObject = engine::GameObject::Create(std::string(VuzirBallTestManager::kTypeName));
    auto tool = toolObject->AddComponent<VuzirBallTestManager>();
    engine::DontDestroyOnLoad(toolObject.get());
    tool->boarderGO = board->FindChild("Border");
    tool->maxRunPasses = o.passLimit;

    engine::Engine& e = engine::Engine::Get();
    // The first frame: the board fills its pool and the tool starts (the automatic run begins).
    e.Step(o.frameTime);
    if (!run.failure.empty()) {
        std::fprintf(stderr, "shottable: the run did not start: %s\n", run.failure.c_str());
        return 1;
    }
    std::shared_ptr<engine::Coroutine> routine;
    if (o.mode == Options::Mode::Check) {
        // A check of nothing is not a passed check.
        bool anyTable = false;
        // One table is enough, so both loops stop at the first hit. Folder 2 with result 1 looks
        // for Reduda/test2/0_VuzirBallExResult1.txt.
        for (int folder = 1; folder <= 3 && !anyTable; ++folder) {
            for (int result = 1; result <= VuzirBallGame::kResultHoleCount && !anyTable; ++result) {
                anyTable = std::filesystem::exists(o.outputFolder + "/Reduda/test" + std::to_string(folder) + "/0_VuzirBallExResult" +
                                                   std::to_string(result) + ".txt");
            }
        }
        if (!anyTable) {
            std::fprintf(stderr, "shottable: no shot tables in %s/Reduda/test1 to test3\n", o.outputFolder.c_str());
            return 1;
        }
        // Set before the routine starts, so that its first part already sees them.
        tool->shotLimitCount = o.replays;
        tool->isTestAllData = true;
        routine = tool->StartCoroutine(tool->TestRunAllDFata());
    } else if (o.mode == Options::Mode::Sweep) {
        tool->shotPosId = o.launchPoint;
        tool->RunLowData();
    }
    // `routine` is set in Check mode only, the one case that reads it.
    auto finished = [&] {
        switch (o.mode) {
            case Options::Mode::Auto: return tool->AutoRunFinished();
            case Options::Mode::Check: return routine->isDone();
            case Options::Mode::Sweep: return tool->firstOver;
        }
        return true;
    };
    while (!finished()) {
        if (!run.failure.empty()) {
            std::fprintf(stderr, "shottable: the run failed: %s\n", run.failure.c_str());
            return 1;
        }
        // Simulated time, not waiting time: the default 2.0e6 seconds at 0.02 a frame come to
        // about 100 million frames.
        if (engine::Time::time() > o.timeLimit) {
            std::fprintf(stderr, "shottable: gave up after %.0f simulated seconds\n", o.timeLimit);
            return 2;
        }
        e.Step(o.frameTime);
    }
    if (o.mode == Options::Mode::Check) {
        // Counted before OutErrorFile runs, so the exit status rests on the list as the check left
        // it.
        const std::size_t mismatches = tool->errorShotDataClass.List.size();
        std::fprintf(stderr, "shottable: %d balls checked, %zu mismatches\n", tool->rightCount + tool->errorCount, mismatches);
        tool->resultTestShotId = 0;
        tool->resultTestID = 0;
        tool->OutErrorFile();
        return mismatches == 0 ? 0 : 1;
    }
    // The loop tests finished() first, so an exception in the last frame of an automatic run or a
    // sweep is seen only here.
    if (!run.failure.empty()) {
        std::fprintf(stderr, "shottable: the run failed: %s\n", run.failure.c_str());
        return 1;
    }
    return 0;
}

}  // namespace shottable
