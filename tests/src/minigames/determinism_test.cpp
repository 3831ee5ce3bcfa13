// Determinism of the board physics: the same shots give the same bits in every process and
// build, and a shot's path depends only on its own start (never on the other balls in flight,
// on which ball object carries it, on the step it is fired at, or on earlier shots).

#include "board_support.h"
#include "root_placements.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <unistd.h>
#include <string>
#include <vector>

#include "minigames/PhysicsOptions.h"
#include "physics/Space.h"

namespace {

using board::BoardTest;

constexpr int kBalls = 100;

// A pin board under a UI root: 70 pins, two walls and a floor (80 kinematic bodies with the
// launch rail), three launch points, and a pool of 100 balls.
class ShotDeterminism : public BoardTest {
protected:
    // The toolkit root the board stands under.
    virtual shottable::RootPlacement Root() const { return {}; }

    void SetUp() override {
        BoardTest::SetUp();
        PhysicsManager::Instance().ApplyFixedUpdateDuration();
        board_ = engine::GameObject::Create("Board", shottable::MakeRoot(Root()));
        const std::string pin = R"("components": [ {"type": "SphereCollider", "fields": {"radius": 6,
            "material": {"bounciness": 0.5, "staticFriction": 0.2, "dynamicFriction": 0.1}}},
            {"type": "PhysicsSphereEntity", "fields": {"isStatic": true, "rootInScaled": true}} ])";
        for (int row = 0; row < 7; ++row) {
            for (int col = 0; col < 10; ++col) {
                const float x = -270.0f + col * 60.0f + (row % 2) * 30.0f;
                const float y = 300.0f - row * 70.0f;
                Make(R"({"name": "Pin", "localPosition": [)" + std::to_string(x) + "," + std::to_string(y) + ", 0], " + pin + "}",
                     board_.get());
            }
        }
        auto box = [&](const char* name, float x, float y, float w, float h) {
            Make(std::string(R"({"name": ")") + name + R"(", "localPosition": [)" + std::to_string(x) + "," + std::to_string(y) +
                     R"(, 0], "components": [ {"type": "BoxCollider", "fields": {"size": [)" + std::to_string(w) + "," +
                     std::to_string(h) + R"(, 40], "material": {"bounciness": 0.3, "staticFriction": 0.3, "dynamicFriction": 0.2}}},
                     {"type": "PhysicsBoxEntity", "fields": {"isStatic": true, "rootInScaled": true}} ]})",
                 board_.get());
        };
        box("Left", -340, 0, 20, 900);
        box("Right", 340, 0, 20, 900);
        box("Floor", 0, -420, 700, 20);
        for (int i = 0; i < 7; ++i) box("Rail", -300.0f + i * 100.0f, 380, 30, 6);
        for (int i = 0; i < 3; ++i) {
            auto launch = engine::GameObject::Create("Shot" + std::to_string(i), board_.get());
            launch->localPosition = {-150.0f + i * 150.0f, 420.0f, 0.0f};
            launches_.push_back(launch.get());
        }
        pool_ = engine::GameObject::Create("Pool", board_.get()).get();
        pool_->localPosition = {0, 5000, 0};
        for (int i = 0; i < kBalls; ++i) {
            auto ball = Make(R"({"name": "Ball", "components": [ {"type": "SphereCollider", "fields": {"radius": 8,
                "material": {"bounciness": 0.4, "staticFriction": 0.3, "dynamicFriction": 0.2}}},
                {"type": "PhysicsSphereEntity", "fields": {"useSingleGravity": true, "customGroupType": 1, "rootInScaled": true}} ]})",
                             pool_);
            balls_.push_back(ball.get());
            Return(ball.get());
        }
        for (auto& body : board_->GetComponentsInChildren<PhysicsBaseEntity>(false)) body->Init();
        StartStepping();
    }

    static PhysicsBaseEntity& BodyOf(engine::GameObject* ball) {
        auto body = ball->GetComponent<PhysicsBaseEntity>();
        if (!body) throw std::logic_error("a ball without its body component");
        return *body;
    }
    static const physics::Entity& EntityOf(engine::GameObject* ball) {
        const auto& entity = BodyOf(ball).PhyEntity();
        if (!entity) throw std::logic_error("a ball not initialised");
        return *entity;
    }

    // The board's shot: the ball at the launch point, reset, its own gravity, one impulse.
    void Fire(engine::GameObject* ball, int launch, int force, int side) {
        ball->SetParent(launches_[static_cast<std::size_t>(launch)], false);
        ball->localPosition = {};
        ball->localScale = {1, 1, 1};
        ball->SetRotation(engine::Quaternion::identity());
        PhysicsBaseEntity& body = BodyOf(ball);
        body.SetActivity(true);
        body.ApplySingleGravity(135);
        body.SetCanUpdatePos(true);
        body.ResetData();
        body.AddForce({static_cast<float>(side), static_cast<float>(-force), 0});
    }
    void Return(engine::GameObject* ball) {
        ball->SetParent(pool_, false);
        ball->localPosition = {};
        ball->localEulerAngles = {};
        PhysicsBaseEntity& body = BodyOf(ball);
        body.SyncPhyTransformWithEngineTransform();
        body.ApplySingleGravity(0);
        body.SetCanUpdatePos(false);
        body.SetActivity(false);
    }
    // Raw position and velocity of the ball after each of `steps` physics steps.
    std::vector<std::int64_t> Track(engine::GameObject* ball, int steps) {
        std::vector<std::int64_t> path;
        for (int i = 0; i < steps; ++i) {
            Steps(1);
            const physics::Entity& e = EntityOf(ball);
            for (physics::Fixed f : {e.Position.X, e.Position.Y, e.Position.Z, e.LinearVelocity.X, e.LinearVelocity.Y, e.LinearVelocity.Z}) {
                path.push_back(f.raw);
            }
        }
        return path;
    }
    static std::uint64_t Hash(const std::vector<std::int64_t>& values, std::uint64_t h = 1469598103934665603ULL) {
        for (std::int64_t v : values) {
            for (int i = 0; i < 8; ++i) {
                h ^= static_cast<std::uint64_t>(v >> (8 * i)) & 0xFF;
                h *= 1099511628211ULL;
            }
        }
        return h;
    }
    // Three shots, one after the other, every step of each hashed.
    std::uint64_t ThreeShots() {
        std::uint64_t h = 1469598103934665603ULL;
        const int shots[3][3] = {{0, 12, 40}, {1, 30, -25}, {2, 5, 3}};
        for (int i = 0; i < 3; ++i) {
            Fire(balls_[static_cast<std::size_t>(i)], shots[i][0], shots[i][1], shots[i][2]);
            h = Hash(Track(balls_[static_cast<std::size_t>(i)], 250), h);
        }
        return h;
    }

    std::shared_ptr<engine::GameObject> board_;
    engine::GameObject* pool_ = nullptr;
    std::vector<engine::GameObject*> launches_;
    std::vector<engine::GameObject*> balls_;
};

// The hash of ThreeShots, the same in the sanitizer and release builds and with any compiler
// (nothing in a step is floating point, and the crossings are pinned bit for bit) and under
// every toolkit root (positions are taken below the root, without its scale or position).
constexpr std::uint64_t kThreeShotsHash = 361433447620427956ULL;

TEST_F(ShotDeterminism, ThreeShotsHashTheSameInEveryProcessAndBuild) {
    const std::uint64_t hash = ThreeShots();
    if (std::getenv("RADAV_SHOT_HASH_CHILD") != nullptr) {
        std::printf("shot-hash=%llu\n", static_cast<unsigned long long>(hash));
        return;
    }
    EXPECT_EQ(hash, kThreeShotsHash);
    // The same shots in a second process.
    setenv("RADAV_SHOT_HASH_CHILD", "1", 1);
    char self[4096] = {};
    ASSERT_GT(readlink("/proc/self/exe", self, sizeof self - 1), 0);
    const std::string command = std::string("'") + self + "' --gtest_filter=ShotDeterminism.ThreeShotsHashTheSameInEveryProcessAndBuild 2>&1";
    FILE* child = popen(command.c_str(), "r");
    unsetenv("RADAV_SHOT_HASH_CHILD");
    ASSERT_NE(child, nullptr);
    std::string output;
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, child) != nullptr) output += buffer;
    ASSERT_EQ(pclose(child), 0) << output;
    const std::size_t at = output.find("shot-hash=");
    ASSERT_NE(at, std::string::npos) << output;
    EXPECT_EQ(std::stoull(output.substr(at + 10)), hash);
}

// The screen size (the root's scale) and where the toolkit puts its root change no bit.
class ShotDeterminismAtRoot : public ShotDeterminism, public ::testing::WithParamInterface<shottable::RootPlacement> {
protected:
    shottable::RootPlacement Root() const override { return GetParam(); }
};

TEST_P(ShotDeterminismAtRoot, ThreeShotsHashTheSame) { EXPECT_EQ(ThreeShots(), kThreeShotsHash); }

INSTANTIATE_TEST_SUITE_P(Roots, ShotDeterminismAtRoot, ::testing::ValuesIn(root_placements::kAll));

TEST_F(ShotDeterminism, AShotsPathDependsOnlyOnItsOwnStart) {
    constexpr int kSteps = 300;
    // Ball 0, fired alone at the first step.
    Fire(balls_[0], 1, 20, 15);
    const std::vector<std::int64_t> reference = Track(balls_[0], kSteps);
    Return(balls_[0]);
    Steps(3);

    // 10,000 earlier shots: every ball fired a hundred times, a few steps each.
    for (int round = 0; round < kBalls; ++round) {
        for (int i = 0; i < kBalls; ++i) Fire(balls_[static_cast<std::size_t>(i)], i % 3, 5 + (i + round) % 40, (i * 7 + round) % 50 - 25);
        Steps(1 + round % 3);
        for (auto* ball : balls_) Return(ball);
    }
    // Ball 57, fired at another step among the other 99 in flight.
    for (int i = 0; i < kBalls; ++i) {
        if (i != 57) Fire(balls_[static_cast<std::size_t>(i)], i % 3, 10 + i % 30, i % 41 - 20);
        if (i % 10 == 0) Steps(1);
    }
    Steps(13);
    Fire(balls_[57], 1, 20, 15);
    EXPECT_EQ(Track(balls_[57], kSteps), reference);
}

}  // namespace
