// Concurrent writers of the day file: errors through Logger from several threads, script records
// through WriteLogicLog, a block writer holding the day-file lock and a thread that keeps
// closing the file. Every record must arrive whole, on lines of its own, none lost.

#include <atomic>
#include <map>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/GameLogUtil.h"
#include "core/Logger.h"
#include "util_test_env.h"

namespace {

using coretest::EngineEnv;
using coretest::Lines;
using coretest::ReadFile;

class LogConcurrencyTest : public EngineEnv {};

TEST_F(LogConcurrencyTest, ConcurrentWritersLeaveWholeLinesOnly) {
    StartEngine(engine::RuntimePlatform::Android);
    constexpr int kThreads = 6;
    constexpr int kRecords = 150;
    // Long texts, so a torn write would show.
    const std::string padding(700, 'x');

    std::atomic<bool> go{false};
    std::atomic<bool> done{false};
    std::vector<std::thread> writers;
    for (int t = 0; t < kThreads; ++t) {
        writers.emplace_back([&, t] {
            while (!go.load()) std::this_thread::yield();
            for (int i = 0; i < kRecords; ++i) {
                const std::string text = "T" + std::to_string(t) + "-" + std::to_string(i) + "-" + padding;
                if (t % 2 == 0) {
                    Logger::Error(text);
                } else {
                    GameLogUtil::WriteLogicLog(text);
                }
            }
        });
    }
    // A block writer as the local log buffer does it: under the lock, to today's file.
    std::thread block([&] {
        while (!go.load()) std::this_thread::yield();
        for (int i = 0; i < 50; ++i) {
            std::lock_guard lock(GameLogUtil::DayFileLock());
            const std::string day = GameLogUtil::TodayFileName();
            GameLogUtil::Write(day, "B-" + std::to_string(i) + "\nB-" + std::to_string(i) + "-second");
        }
    });
    std::thread closer([&] {
        while (!go.load()) std::this_thread::yield();
        while (!done.load()) {
            GameLogUtil::CloseLogFile();
            std::this_thread::yield();
        }
    });
    go.store(true);
    for (auto& w : writers) w.join();
    block.join();
    done.store(true);
    closer.join();
    GameLogUtil::CloseLogFile();

    const auto lines = Lines(ReadFile(LogicLogDir() / "20260314"));
    const std::regex record("^12:34:56@@T([0-9]+)-([0-9]+)-(x+)$");
    const std::regex blockLine("^B-([0-9]+)(-second)?$");
    std::map<std::string, int> seen;
    int blockLines = 0;
    for (const auto& line : lines) {
        std::smatch m;
        if (std::regex_match(line, m, record)) {
            EXPECT_EQ(m[3].length(), static_cast<long>(padding.size())) << line.substr(0, 40);
            ++seen[m[1].str() + "-" + m[2].str()];
        } else if (std::regex_match(line, blockLine)) {
            ++blockLines;
        } else {
            ADD_FAILURE() << "torn or foreign line: " << line.substr(0, 80);
        }
    }
    EXPECT_EQ(seen.size(), static_cast<std::size_t>(kThreads * kRecords));
    for (const auto& [key, count] : seen) EXPECT_EQ(count, 1) << key;
    EXPECT_EQ(blockLines, 100);
    // No writer reported a failure.
    for (const auto& m : Messages()) {
        if (m.type != engine::LogType::Error || m.text.rfind("T", 0) != 0) ADD_FAILURE() << m.text.substr(0, 200);
    }
}

TEST_F(LogConcurrencyTest, RepeatRuleHoldsAcrossThreads) {
    StartEngine(engine::RuntimePlatform::Android);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([] {
            for (int i = 0; i < 25; ++i) Logger::Error("shared text");
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(Lines(ReadFile(LogicLogDir() / "20260314")).size(), 3u);
    EXPECT_EQ(Logger::LastErrorLogTimes(), 99);
}

}  // namespace
