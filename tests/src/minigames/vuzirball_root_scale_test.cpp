// The demo board under toolkit roots of other screen sizes and positions: every body stands on
// the same fixed-point bits after Init, and rows of the committed shot tables end in their holes
// whatever the root.

#include "vuzirball/board_fixture.h"

#include <cstdint>
#include <utility>

#include "physics/Entity.h"
#include "root_placements.h"

namespace {

using namespace vuzirball_test;

struct Row {
    int launch = 0, force = 0, dir = 0, strength = 0;
};

// The rows of a committed row table ("{{1,12,1,40,5},...}" after its byte-order mark).
std::vector<Row> ReadRowTable(const fs::path& path) {
    std::string text = ReadAll(path);
    if (text.compare(0, 3, "\xEF\xBB\xBF") == 0) text.erase(0, 3);
    std::vector<Row> rows;
    std::size_t at = 1;  // past the outer brace
    while ((at = text.find('{', at)) != std::string::npos) {
        const std::size_t end = text.find('}', at);
        if (end == std::string::npos) throw std::runtime_error("an unclosed row in " + path.string());
        std::istringstream fields(text.substr(at + 1, end - at - 1));
        Row r;
        char comma = 0;
        int seconds = 0;
        if (!(fields >> r.launch >> comma >> r.force >> comma >> r.dir >> comma >> r.strength >> comma >> seconds)) {
            throw std::runtime_error("a bad row in " + path.string());
        }
        rows.push_back(r);
        at = end + 1;
    }
    return rows;
}

class RootScale : public VuzirBallTest {
protected:
    // Raw position and orientation of every body of the board, in the board's order.
    std::vector<std::int64_t> BodyBits() {
        std::vector<std::int64_t> bits;
        for (const auto& body : board_->GetComponentsInChildren<PhysicsBaseEntity>(true)) {
            if (!body->PhyEntity()) {
                ADD_FAILURE() << body->gameObject()->name() << " has no body";
                continue;
            }
            const physics::Entity& e = *body->PhyEntity();
            for (physics::Fixed f : {e.Position.X, e.Position.Y, e.Position.Z, e.Orientation.X, e.Orientation.Y, e.Orientation.Z,
                                     e.Orientation.W}) {
                bits.push_back(f.raw);
            }
        }
        return bits;
    }
};

TEST_F(RootScale, EveryBodyStandsOnTheSameBitsUnderEveryRoot) {
    std::vector<std::int64_t> reference;
    for (const shottable::RootPlacement& root : root_placements::kAll) {
        SCOPED_TRACE(::testing::PrintToString(root));
        if (!reference.empty()) Restart();
        DemoBoard(root);
        const std::vector<std::int64_t> bits = BodyBits();
        ASSERT_GT(bits.size(), 7u * 200) << "the board's bodies and the pool's 100 balls";
        if (reference.empty()) {
            reference = bits;
        } else {
            EXPECT_EQ(bits, reference);
        }
    }
}

// Rows spread over every hole's committed table: under each root, every row ends in its hole.
TEST_F(RootScale, TableRowsEndInTheirHolesUnderEveryRoot) {
    constexpr std::size_t kRowsPerHole = 12;
    std::vector<std::pair<Row, int>> sample;  // a row and its hole
    for (int hole = 1; hole <= kResultHoleCount; ++hole) {
        const std::vector<Row> rows = ReadRowTable(fs::path(RADAV_SOURCE_DIR) / "tools/shottable/tables/Sum" / (std::to_string(hole) + ".txt"));
        ASSERT_FALSE(rows.empty()) << hole;
        const std::size_t n = std::min(kRowsPerHole, rows.size());
        for (std::size_t i = 0; i < n; ++i) sample.emplace_back(rows[i * rows.size() / n], hole);
    }
    ASSERT_GT(sample.size(), 150u);
    bool first = true;
    for (const shottable::RootPlacement& root : root_placements::kAll) {
        SCOPED_TRACE(::testing::PrintToString(root));
        if (!first) Restart();
        first = false;
        VuzirBallManager& board = DemoBoard(root);
        // The hole each ball in flight was fired at, and the holes it ended in.
        std::vector<std::pair<VuzirBallItem*, std::size_t>> inFlight;
        std::vector<std::pair<std::size_t, int>> ended;  // sample index, hole reached
        VuzirBallManager::onBallDownOver.Add([&](const std::string&, const ScriptObject& o) {
            auto item = dynamic_cast<engine::GameObject*>(o.object())->GetComponent<VuzirBallItem>();
            for (auto& [ball, index] : inFlight) {
                if (ball == item.get()) ended.emplace_back(index, item->GetRewardType());
            }
        });
        for (std::size_t next = 0; next < sample.size();) {
            // A pool's worth at once: a ball's path depends only on its own shot.
            inFlight.clear();
            for (; next < sample.size() && inFlight.size() < static_cast<std::size_t>(VuzirBallManager::CacheBallCount); ++next) {
                const Row& r = sample[next].first;
                VuzirBallItem* ball = board.ShotVuzirBallWithParamAndRe(r.launch, r.force, r.dir, r.strength, "");
                ASSERT_NE(ball, nullptr);
                inFlight.emplace_back(ball, next);
            }
            const std::size_t expected = ended.size() + inFlight.size();
            const double until = Now() + 16;  // the tables keep shots of 15 s at most
            while (ended.size() < expected && Now() < until) Frame();
            ASSERT_EQ(ended.size(), expected) << "every ball ended in a hole";
        }
        int wrong = 0;
        for (const auto& [index, hole] : ended) {
            if (hole != sample[index].second && ++wrong <= 5) {
                const Row& r = sample[index].first;
                ADD_FAILURE() << "row {" << r.launch << "," << r.force << "," << r.dir << "," << r.strength << "} of hole "
                              << sample[index].second << " ended in " << hole;
            }
        }
        EXPECT_EQ(wrong, 0);
        VuzirBallManager::onBallDownOver.Clear();
    }
}

}  // namespace
