// Writers killed with SIGKILL: a child process writes new and replacing files through the file
// service in a loop and acknowledges each success on a pipe; it is killed at random moments
// and at chosen points of the write path. After a restart and warm-up, each file holds its last
// acknowledged content or a later one, whole, and no temporary file is left.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <random>

#include "support/StorageFixture.h"

namespace storage_test {
namespace {

using Zt::VoDuvorAvodora;
namespace Testing = Zt::VoDuvorAvodoraTesting;

constexpr int kTargets = 3;
constexpr int kMaxRounds = 60;

std::string TargetPath(const fs::path& root, int target) {
    return (root / "persistent" / ("t" + std::to_string(target)) / "data.bin").string();
}

// "t=<target> i=<round> n=<body length>\n", the body, and "#<sum of the body bytes>#".
std::vector<std::uint8_t> Content(int target, int round) {
    const std::size_t length = 40000 + static_cast<std::size_t>((round * 7919 + target * 104729) % 200000);
    std::string head = "t=" + std::to_string(target) + " i=" + std::to_string(round) + " n=" + std::to_string(length) + "\n";
    std::vector<std::uint8_t> bytes(head.begin(), head.end());
    std::uint64_t sum = 0;
    for (std::size_t k = 0; k < length; ++k) {
        const auto b = static_cast<std::uint8_t>((k * 31 + static_cast<std::size_t>(round) * 17 + static_cast<std::size_t>(target)) & 0xff);
        bytes.push_back(b);
        sum += b;
    }
    const std::string tail = "#" + std::to_string(sum) + "#";
    bytes.insert(bytes.end(), tail.begin(), tail.end());
    return bytes;
}

// The round of a whole file, or -1 when the file is not one that Content wrote for target.
int WholeRound(const std::string& data, int target) {
    int t = -1, round = -1;
    std::size_t length = 0;
    if (std::sscanf(data.c_str(), "t=%d i=%d n=%zu\n", &t, &round, &length) != 3 || t != target) return -1;
    const auto expected = Content(target, round);
    if (data != std::string(expected.begin(), expected.end())) return -1;
    return round;
}

// A start of the app on the folders below root: the engine and the service's warm-up.
void StartOn(const fs::path& root) {
    engine::EngineConfig config;
    config.persistentRoot = (root / "persistent").string();
    config.temporaryRoot = (root / "temporary").string();
    engine::Engine::Start(config);
    engine::Debug::SetConsoleOutput(false);
    VoDuvorAvodora::WarmupPaths();
}

// The child: writes round after round, acknowledging each success, until killed.
[[noreturn]] void Writer(const fs::path& root, int ackFd, std::optional<Testing::Fault> fault) {
    StartOn(root);
    if (fault) Testing::InjectFault(*fault);
    for (int round = 1; round <= kMaxRounds; ++round) {
        for (int target = 0; target < kTargets; ++target) {
            bool done = false;
            bool ok = false;
            VoDuvorAvodora::WriteAbsolute(TargetPath(root, target), Content(target, round),
                                          [&](const Zt::StorageIoResult& r) {
                                              done = true;
                                              ok = r.Success;
                                          });
            while (!done) {
                engine::Engine::Get().Step(0.016f);
                usleep(100);
            }
            if (!ok) _exit(3);
            const std::string ack = std::to_string(target) + " " + std::to_string(round) + "\n";
            if (::write(ackFd, ack.data(), ack.size()) != static_cast<ssize_t>(ack.size())) _exit(4);
        }
    }
    _exit(0);
}

struct Outcome {
    std::map<int, int> lastAck;  // target -> round
    int acks = 0;
    bool killed = false;
};

// Runs a writer and kills it after `killAfterAcks` acknowledgements (plus a random pause), or
// lets an injected fault kill it.
Outcome RunWriter(const fs::path& root, std::optional<Testing::Fault> fault, int killAfterAcks, std::mt19937& random) {
    int fds[2];
    EXPECT_EQ(::pipe(fds), 0);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        Writer(root, fds[1], fault);
    }
    ::close(fds[1]);
    Outcome outcome;
    FILE* in = ::fdopen(fds[0], "r");
    int target = 0, round = 0;
    while (std::fscanf(in, "%d %d\n", &target, &round) == 2) {
        outcome.lastAck[target] = round;
        if (++outcome.acks == killAfterAcks) {
            std::this_thread::sleep_for(std::chrono::microseconds(std::uniform_int_distribution<int>(0, 4000)(random)));
            ::kill(pid, SIGKILL);
        }
    }
    std::fclose(in);
    int status = 0;
    ::waitpid(pid, &status, 0);
    outcome.killed = WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
    return outcome;
}

class StorageCrashTest : public ::testing::Test {
protected:
    void SetUp() override {
        Testing::Reset();
        root_ = fs::temp_directory_path() / ("radav-storage-crash-" + std::to_string(::getpid()));
        FreshRoots();
    }
    // Each writer starts from empty folders.
    void FreshRoots() {
        fs::remove_all(root_);
        fs::create_directories(root_ / "persistent");
        fs::create_directories(root_ / "temporary");
    }
    void TearDown() override {
        Testing::Reset();
        fs::remove_all(root_);
    }

    // The next start: warm-up cleans up; then every target is checked.
    void CheckAfterRestart(const Outcome& outcome) {
        StartOn(root_);
        bool settled = false;
        VoDuvorAvodora::RunIo([] {}, [&settled] { settled = true; });
        for (int i = 0; i < 100000 && !settled; ++i) {
            engine::Engine::Get().Step(0.016f);
            usleep(100);
        }
        ASSERT_TRUE(settled);
        engine::Engine::Shutdown();
        Testing::Reset();

        for (const auto& entry : fs::recursive_directory_iterator(root_)) {
            EXPECT_FALSE(entry.path().string().ends_with(".zt.tmp")) << entry.path();
        }
        for (int target = 0; target < kTargets; ++target) {
            SCOPED_TRACE(target);
            const auto acked = outcome.lastAck.find(target);
            const int last = acked == outcome.lastAck.end() ? 0 : acked->second;
            const std::string path = TargetPath(root_, target);
            if (!fs::exists(path)) {
                EXPECT_EQ(last, 0) << "an acknowledged file is missing";
                continue;
            }
            const int round = WholeRound(ReadFile(path), target);
            EXPECT_GE(round, 1) << "the file is not whole";
            EXPECT_GE(round, last);
            EXPECT_LE(round, last + 1);
        }
    }

    fs::path root_;
};

TEST_F(StorageCrashTest, KilledAtRandomMomentsLeavesWholeFiles) {
    std::random_device device;
    const unsigned seed = device();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    for (int run = 0; run < 4; ++run) {
        const int killAfter = std::uniform_int_distribution<int>(1, 3 * kTargets)(random);
        FreshRoots();
        const Outcome outcome = RunWriter(root_, std::nullopt, killAfter, random);
        ASSERT_TRUE(outcome.killed);
        CheckAfterRestart(outcome);
        if (::testing::Test::HasFailure()) return;
    }
}

TEST_F(StorageCrashTest, KilledAtChosenPointsOfTheWritePathLeavesWholeFiles) {
    std::mt19937 random(1);
    struct Case {
        Testing::FaultPoint point;
        int hit;
    };
    // Chunk hit 2 falls inside a new file, 8 and 20 inside replacements; the other points hit a
    // new file (hit 2) and a replacement (hit 5).
    const std::vector<Case> cases = {
        {Testing::FaultPoint::WriteChunk, 2},    {Testing::FaultPoint::WriteChunk, 8},
        {Testing::FaultPoint::WriteChunk, 20},   {Testing::FaultPoint::AfterSyncFile, 2},
        {Testing::FaultPoint::AfterSyncFile, 5}, {Testing::FaultPoint::AfterRename, 2},
        {Testing::FaultPoint::AfterRename, 5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.point));
        SCOPED_TRACE(c.hit);
        FreshRoots();
        const Outcome outcome = RunWriter(root_, Testing::Fault{c.point, c.hit, 0, true}, -1, random);
        ASSERT_TRUE(outcome.killed);
        CheckAfterRestart(outcome);
        if (::testing::Test::HasFailure()) return;
    }
}

}  // namespace
}  // namespace storage_test
