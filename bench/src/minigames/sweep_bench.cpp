// Shots per CPU-second of one launch point's side-force sweep on the demo board (2004 shots,
// simulated time, frames of 0.02 s: the engine, the components, the tool and the space), beside
// the same number of shots on the same bodies stepped in the bare space: each ball placed at the
// launch point with its shot and side velocity at once, taken out of play once it is below the
// holes or 20 s after its shot, with no engine frame, component or event handler.

#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "ShotTableRun.h"
#include "engine/Debug.h"
#include "engine/Engine.h"
#include "engine/Time.h"
#include "minigames/ConversionHelper.h"
#include "minigames/PhysicsManager.h"
#include "minigames/PhysicsOptions.h"
#include "minigames/VuzirBallManager.h"
#include "minigames/VuzirBallTestManager.h"
#include "physics/Space.h"

namespace {

using namespace VuzirBallGame;
constexpr int kShots = 2004;

struct Scene {
    Scene() {
        engine::Debug::SetConsoleOutput(false);
        engine::EngineConfig config;
        config.clock = std::make_shared<engine::ManualClock>();
        config.resourcesRoot = std::string(RADAV_SOURCE_DIR) + "/assets/Resources";
        engine::Engine::Start(config);
        shottable::RegisterComponents();
        board = shottable::MakeBoard("Games/VuzirBall/VuzirBallBoard");
        engine::Engine::Get().Step(0.02f);
    }
    ~Scene() { engine::Engine::Shutdown(); }
    engine::GameObject* board = nullptr;
};

void SweepOnTheBoard(benchmark::State& state) {
    long long shots = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto scene = std::make_unique<Scene>();
        VuzirBallTestManager& tool = *VuzirBallTestManager::Instance();
        engine::Engine::Get().Step(0.02f);
        tool.shotPosId = 1;
        state.ResumeTiming();
        tool.RunLowData();
        while (!tool.firstOver) engine::Engine::Get().Step(0.02f);
        shots += tool.ballNum;
        state.PauseTiming();
        scene.reset();
        state.ResumeTiming();
    }
    state.counters["shots_per_s"] = benchmark::Counter(static_cast<double>(shots), benchmark::Counter::kIsRate);
}

void SameShotsInTheBareSpace(benchmark::State& state) {
    long long shots = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto scene = std::make_unique<Scene>();
        VuzirBallManager& board = *VuzirBallManager::Instance();
        physics::Space& space = *PhysicsManager::Instance().Space();
        std::vector<physics::Entity*> balls;
        for (engine::GameObject* ball : board.Pool()) {
            if (auto body = ball->GetComponent<PhysicsBaseEntity>(); body != nullptr && body->PhyEntity() != nullptr) {
                balls.push_back(body->PhyEntity().get());
            }
        }
        const physics::Vector3 start = ConversionHelper::MathConverter::Convert(
            PhysicsManager::Instance().RootTransform()->InverseTransformPoint(board.shotPosList[1]->position()));
        const physics::Vector3 gravity = PhysicsOptions::GravityV3() * physics::Fixed::FromInt(135);
        const physics::Fixed floor = physics::Fixed::FromInt(-380);
        struct Flight { physics::Entity* body; long long until; };
        std::vector<Flight> flying;
        std::size_t free = balls.size();
        state.ResumeTiming();
        // The sweep's schedule: six shots 0.2 s (10 steps of 0.02 s) apart, then one more wait.
        long long step = 0;
        int fired = 0;
        long long nextShot = 0;
        while (fired < kShots || !flying.empty()) {
            if (fired < kShots && step >= nextShot && free > 0) {
                physics::Entity* body = balls[--free];
                body->Position = start;
                body->LinearVelocity = {physics::Fixed::FromInt((fired % 2 == 0 ? -1 : 1) * (fired / 2 + 1)), physics::Fixed::FromInt(-5), {}};
                body->SetGravity(gravity);
                body->Island()->SetActive(true);
                flying.push_back({body, step + 1000});
                ++fired;
                nextShot = step + ((fired % 6 == 0) ? 20 : 10);
            }
            space.Update();
            ++step;
            for (std::size_t i = 0; i < flying.size();) {
                if (flying[i].body->Position.Y < floor || step >= flying[i].until) {
                    flying[i].body->Island()->SetActive(false);
                    balls[free++] = flying[i].body;
                    flying[i] = flying.back();
                    flying.pop_back();
                } else {
                    ++i;
                }
            }
        }
        shots += fired;
        state.PauseTiming();
        scene.reset();
        state.ResumeTiming();
    }
    state.counters["shots_per_s"] = benchmark::Counter(static_cast<double>(shots), benchmark::Counter::kIsRate);
}

BENCHMARK(SweepOnTheBoard)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(SameShotsInTheBareSpace)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace
