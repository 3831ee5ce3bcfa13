// Threads writing errors to the day file never split a block of the local log buffer.

#include <atomic>
#include <sstream>
#include <thread>
#include <vector>

#include "core/Logger.h"
#include "locallog_test_support.h"

namespace {

using coretest::LocalLogEnv;

// The main thread writes the blocks while other threads write Logger records to the same day file;
// the file is then read back and searched for gaps.
class LocalLogThreadsTest : public LocalLogEnv {};

TEST_F(LocalLogThreadsTest, ThreadsLoggingNeverSplitABlock) {
    At(10, 0);
    Create();
    std::atomic<bool> stop{false};
    std::vector<std::thread> writers;
    for (int t = 0; t < 3; ++t) {
        writers.emplace_back([t, &stop] {
            // Each thread writes until it is told to stop, so the load lasts through all the
            // blocks.
            for (int i = 0; !stop.load(); ++i) Logger::Error("thread " + std::to_string(t) + " record " + std::to_string(i));
        });
    }
    constexpr int kBlocks = 40;
    constexpr int kLines = 25;
    for (int b = 0; b < kBlocks; ++b) {
        for (int i = 0; i < kLines; ++i) ADLocalLog::AddLog("B" + std::to_string(b) + "-" + std::to_string(i));
        Frames(5);
    }
    stop = true;
    for (auto& w : writers) w.join();

    std::istringstream in(Day());
    std::string line;
    std::vector<std::string> lines;
    while (std::getline(in, line)) lines.push_back(line);
    int blocks = 0;
    for (std::size_t k = 0; k < lines.size(); ++k) {
        // Looks for the first line of a block: it starts with "B" and its part from the dash on is
        // exactly "-0". "B3-0" matches, while "B3-10" gives "-10" and is skipped.
        if (lines[k].rfind("B", 0) != 0 || lines[k].size() < 3 || lines[k].substr(lines[k].find('-')) != "-0") continue;
        ++blocks;
        ASSERT_GE(k, 1u);
        // The clock stays at 10:00:00, so each block has the same time line.
        EXPECT_EQ(lines[k - 1], "10:00:00") << "the time line comes right before the block";
        const std::string prefix = lines[k].substr(0, lines[k].find('-') + 1);
        for (int i = 0; i < kLines; ++i) {
            ASSERT_LT(k + i, lines.size());
            EXPECT_EQ(lines[k + i], prefix + std::to_string(i));
        }
    }
    // The loop checks only blocks it finds, so the count is what reveals a lost one.
    EXPECT_EQ(blocks, kBlocks);
}

}  // namespace
