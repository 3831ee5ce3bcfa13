// Work handed to the main thread from other threads.

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "engine/Component.h"
#include "engine/Debug.h"
#include "engine/Engine.h"
#include "engine/GameObject.h"
#include "engine/Time.h"

namespace {

// Notes the frame and the thread of each delivery besides its content, so a test can tell when and
// where OnMessage ran.
class Receiver : public engine::GameBehaviour {
public:
    std::vector<std::string> received;
    std::vector<long long> frames;
    std::thread::id thread;
    void OnMessage(std::string_view method, const std::string& arg) override {
        // Method "Ping" with argument "x" would be stored as "Ping(x)".
        received.push_back(std::string(method) + "(" + arg + ")");
        frames.push_back(engine::Time::frameCount());
        thread = std::this_thread::get_id();
    }
};

class PostTest : public ::testing::Test {
protected:
    void SetUp() override {
        engine::Debug::SetConsoleOutput(false);
        engine::EngineConfig config;
        config.clock = std::make_shared<engine::ManualClock>();
        engine::Engine::Start(config);
    }
    void TearDown() override { engine::Engine::Shutdown(); }
};

TEST_F(PostTest, TasksFromOtherThreadsRunOnTheMainThreadInTheNextFrame) {
    std::atomic<int> runs{0};
    // Needs no lock although four threads post: the workers only hand over tasks, and the tasks
    // append one after another inside Step.
    std::vector<std::thread::id> threads;
    std::vector<std::thread> workers;
    for (int i = 0; i < 4; ++i) {
        workers.emplace_back([&] {
            for (int j = 0; j < 50; ++j) {
                // The tasks refer to locals of the test, so they have to run before it returns;
                // the Step below sees to that.
                engine::Engine::Get().Post([&] {
                    threads.push_back(std::this_thread::get_id());
                    ++runs;
                });
            }
        });
    }
    for (auto& w : workers) w.join();
    // With every worker joined, all tasks are queued, yet none has run.
    EXPECT_EQ(runs.load(), 0);
    engine::Engine::Get().Step(0.1f);
    // Four workers with 50 tasks each make 200.
    EXPECT_EQ(runs.load(), 200);
    for (auto id : threads) EXPECT_EQ(id, std::this_thread::get_id());
}

TEST_F(PostTest, MessageFromAnotherThreadArrivesAtTheNextFrame) {
    auto object = engine::GameObject::Create("SDKMgr");
    auto receiver = object->AddComponent<Receiver>();
    std::thread sender([] { engine::GameObject::SendMessageTo("SDKMgr", "AndroidNotifyHandle", "{\"a\":1}"); });
    // Joining first means the message has certainly been sent, so an empty list shows that it is
    // waiting for the frame.
    sender.join();
    EXPECT_TRUE(receiver->received.empty());
    engine::Engine::Get().Step(0.1f);
    ASSERT_EQ(receiver->received.size(), 1u);
    EXPECT_EQ(receiver->received[0], "AndroidNotifyHandle({\"a\":1})");
    // The first Step is frame 1.
    EXPECT_EQ(receiver->frames[0], 1);
    EXPECT_EQ(receiver->thread, std::this_thread::get_id());
}

}  // namespace
