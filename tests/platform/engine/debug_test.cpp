/*
 * Checks the log filter and the message handlers of engine::Debug through handlers that record or
 * count what reaches them. The handlers capture local variables by reference, so each test removes
 * its own by id before those variables go away.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/Debug.h"

namespace {

struct Seen {
    engine::LogType type;
    std::string text;
};

TEST(DebugLog, FilterPassesMoreSevereTypesAndAlwaysExceptions) {
    engine::Debug::SetConsoleOutput(false);
    std::vector<Seen> seen;
    int id = engine::Debug::AddMessageHandler(
        [&](engine::LogType t, const std::string& m, const std::string&) { seen.push_back({t, m}); });
    engine::Debug::SetFilterLogType(engine::LogType::Error);
    engine::Debug::Log("info");
    engine::Debug::LogWarning("warn");
    engine::Debug::LogError("err");
    engine::Debug::LogException("boom");
    engine::Debug::SetFilterLogType(engine::LogType::Log);
    engine::Debug::Log("info2");
    engine::Debug::RemoveMessageHandler(id);
    engine::Debug::Log("after removal");
    engine::Debug::SetFilterLogType(engine::LogType::Exception);
    // The Error filter dropped "info" and "warn", and the last message came after the handler was
    // removed. That leaves "err", "boom" and "info2".
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0].text, "err");
    EXPECT_EQ(seen[1].type, engine::LogType::Exception);
    EXPECT_EQ(seen[2].text, "info2");
}

TEST(DebugLog, HandlerMayLogAgainWithoutDeadlock) {
    engine::Debug::SetConsoleOutput(false);
    int depth = 0;
    int id = engine::Debug::AddMessageHandler([&](engine::LogType, const std::string& m, const std::string&) {
        // Only the first call logs again, so the nesting ends at depth 2.
        if (++depth == 1) engine::Debug::Log("nested " + m);
    });
    engine::Debug::Log("outer");
    engine::Debug::RemoveMessageHandler(id);
    EXPECT_EQ(depth, 2);
}

}  // namespace
