// Listeners of the Logger: every message that passes the Logger's level reaches them, whatever
// the engine's log filter drops afterwards (the state machine's change lines among them), from
// any thread.

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/Logger.h"
#include "core/YarrowhallFSMStateMachine.h"
#include "engine/Debug.h"
#include "engine/Engine.h"

namespace {

// Its callbacks do nothing, so the messages heard come from the machine alone.
class NamedState : public Corlanix::YarrowhallFSMState {
public:
    NamedState(std::uint32_t id, const char* name) : YarrowhallFSMState(id, name) {}
    void Update(float, float) override {}
    void OnEnter(Corlanix::YarrowhallFSMState*) override {}
    void OnLeave(Corlanix::YarrowhallFSMState*) override {}
};

class LoggerListenerTest : public ::testing::Test {
protected:
    void SetUp() override {
        engine::EngineConfig config;
        config.platform = engine::RuntimePlatform::Other;  // no day file
        engine::Engine::Start(config);
        engine::Debug::SetConsoleOutput(false);
        engine::Debug::AddMessageHandler([this](engine::LogType, const std::string& m, const std::string&) {
            // The callbacks can run on the thread that logs, so both lists are filled under the
            // mutex.
            std::lock_guard lock(mutex_);
            engineLog_.push_back(m);
        });
        id_ = Logger::AddListener([this](LogLevel level, std::string_view text) {
            std::lock_guard lock(mutex_);
            heard_.push_back(std::string(ToString(level)) + ": " + std::string(text));
        });
    }
    void TearDown() override {
        // The listener captures this and must go before the fixture does. The level is static
        // state of the Logger and would carry over into the next test.
        Logger::RemoveListener(id_);
        Logger::SetLevel(LogLevel::DebugLevel);
        engine::Engine::Shutdown();
    }
    std::vector<std::string> Heard() {
        std::lock_guard lock(mutex_);
        // Handing out the messages also clears them, so each check sees only what came since the
        // previous one.
        auto out = heard_;
        heard_.clear();
        return out;
    }

    std::mutex mutex_;
    std::vector<std::string> heard_;
    std::vector<std::string> engineLog_;
    int id_ = 0;
};

TEST_F(LoggerListenerTest, ListenersHearWhatTheLevelPassesEvenWhenTheEngineFilterDropsIt) {
    engine::Debug::SetFilterLogType(engine::LogType::Error);  // as outside debug mode
    Corlanix::YarrowhallFSMStateMachine fsm;
    fsm.AddState(std::make_shared<NamedState>(0, "AppStartup"), true);
    fsm.AddState(std::make_shared<NamedState>(1, "AppUpdate"), false);
    fsm.AddState(std::make_shared<NamedState>(2, "AppRun"), false);
    // Entering the start state is not a change and logs no change line, so the two changes below
    // give exactly two messages.
    fsm.Update(0.1f, 0.1f);
    ASSERT_TRUE(fsm.ChangeState(1));
    ASSERT_TRUE(fsm.ChangeState(2));
    EXPECT_EQ(Heard(), (std::vector<std::string>{"WarningLevel: FSMState change AppStartup --> AppUpdate",
                                                 "WarningLevel: FSMState change AppUpdate --> AppRun"}));
    // Checked before Logger::Error() is called below, because an error would pass the engine's
    // filter.
    EXPECT_TRUE(engineLog_.empty()) << "the engine's filter still drops the warnings";

    // From here on it is the Logger's own level that decides: the Infor line is below it and
    // reaches no listener, while the error does.
    Logger::SetLevel(LogLevel::WarningLevel);
    Logger::Infor("below the level");
    Logger::Error("an error");
    EXPECT_EQ(Heard(), (std::vector<std::string>{"ErrorLevel: an error"}));
    // None as the level shuts out everything, even Fatal. As the level of a message it is no valid
    // choice, so that line is dropped too.
    Logger::SetLevel(LogLevel::None);
    Logger::Fatal("nothing passes");
    Logger::Write(LogLevel::None, "not a level to write at");
    EXPECT_TRUE(Heard().empty());
}

TEST_F(LoggerListenerTest, AThrowingListenerIsSkippedAndARemovedOneHearsNothing) {
    // The exception must neither reach the caller of Warning() nor keep the message from the other
    // two listeners, which both have "one" below.
    const int thrower = Logger::AddListener([](LogLevel, std::string_view) { throw std::runtime_error("listener"); });
    std::vector<std::string> late;
    const int second = Logger::AddListener([&](LogLevel, std::string_view text) { late.emplace_back(text); });
    // An empty function is not registered; the caller gets 0 instead of an id.
    EXPECT_EQ(Logger::AddListener(nullptr), 0);
    Logger::Warning("one");
    Logger::RemoveListener(second);
    Logger::RemoveListener(thrower);
    Logger::RemoveListener(12345);  // unknown ids are ignored
    Logger::Warning("two");
    EXPECT_EQ(Heard(), (std::vector<std::string>{"WarningLevel: one", "WarningLevel: two"}));
    EXPECT_EQ(late, (std::vector<std::string>{"one"}));
}

TEST_F(LoggerListenerTest, MessagesFromSeveralThreadsAllArriveWhileListenersComeAndGo) {
    constexpr int kThreads = 4;
    constexpr int kMessages = 200;
    // Holds the threads back until all are started, so that their messages are more likely to
    // overlap with the adding and removing below.
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&go] {
            while (!go.load()) std::this_thread::yield();
            for (int i = 0; i < kMessages; ++i) Logger::Warning("from a thread");
        });
    }
    go = true;
    std::atomic<int> transient{0};
    for (int i = 0; i < 100; ++i) {
        // How many messages such a short-lived listener hears depends on timing, so the number is
        // not checked. The counter is atomic because several threads may raise it at once.
        const int id = Logger::AddListener([&transient](LogLevel, std::string_view) { ++transient; });
        Logger::RemoveListener(id);
    }
    for (auto& t : threads) t.join();
    // 4 threads with 200 messages each make 800. The threads are joined first, so none is still on
    // its way, and the fixture's listener must have missed none while others came and went.
    EXPECT_EQ(Heard().size(), static_cast<std::size_t>(kThreads * kMessages));
    // No other thread logs any more, so a change of the counter could only come from a removed
    // listener that is still being called.
    const int before = transient.load();
    Logger::Warning("after");
    EXPECT_EQ(transient.load(), before) << "removed listeners hear nothing more";
}

}  // namespace
