// Routine frames and handles that cross threads: routines run on the main thread, but a routine
// may be made on one thread and started on another, dropped unstarted elsewhere, and the last
// handle of a routine may go on any thread. Each thread keeps its own frames for reuse.

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

#include "engine/Component.h"
#include "engine/Coroutine.h"
#include "engine/Debug.h"
#include "engine/Engine.h"
#include "engine/GameObject.h"

namespace {

class Host : public engine::GameBehaviour {
public:
    std::string TypeName() const override { return "Host"; }
};

// Counts the routine frames alive, whichever thread ends them.
struct Alive {
    std::atomic<int>* count;
    explicit Alive(std::atomic<int>* c) : count(c) { ++*count; }
    ~Alive() { --*count; }
    Alive(const Alive&) = delete;
    Alive& operator=(const Alive&) = delete;
};

engine::Routine Inner(std::atomic<int>* alive, int frames) {
    Alive a(alive);
    for (int i = 0; i < frames; ++i) co_await engine::WaitForNextFrame{};
}

engine::Routine Lives(std::atomic<int>* alive, int frames, bool nested) {
    Alive a(alive);
    if (nested) co_await Inner(alive, frames);
    for (int i = 0; i < frames; ++i) co_await engine::WaitForNextFrame{};
}

class RoutineThreadsTest : public ::testing::Test {
protected:
    void SetUp() override {
        engine::Debug::SetConsoleOutput(false);
        engine::EngineConfig config;
        config.clock = std::make_shared<engine::ManualClock>();
        engine::Engine::Start(config);
        host_ = engine::GameObject::Create("host")->AddComponent<Host>();
    }
    void TearDown() override { engine::Engine::Shutdown(); }

    void StepUntilDone(const std::vector<std::shared_ptr<engine::Coroutine>>& handles) {
        for (int i = 0; i < 50; ++i) {
            bool all = true;
            for (const auto& h : handles) all = all && h->isDone();
            if (all) return;
            engine::Engine::Get().Step(0.1f);
        }
    }

    std::shared_ptr<Host> host_;
    std::atomic<int> alive_{0};
};

TEST_F(RoutineThreadsTest, RoutinesMadeOnOneThreadEndOnAnother) {
    // Made on the main thread, dropped unstarted on a worker (which has no frames of its own).
    {
        std::vector<engine::Routine> made;
        for (int i = 0; i < 200; ++i) made.push_back(Lives(&alive_, i % 4, i % 2 == 0));
        EXPECT_EQ(alive_.load(), 0) << "an unstarted routine has not run";
        std::thread([routines = std::move(made)]() mutable { routines.clear(); }).join();
    }
    // Made on workers, each also dropping some of its own; started and ended on the main thread.
    std::vector<std::vector<engine::Routine>> fromWorkers(3);
    {
        std::vector<std::thread> workers;
        for (auto& out : fromWorkers) {
            workers.emplace_back([this, &out] {
                for (int round = 0; round < 3; ++round) {
                    std::vector<engine::Routine> dropped;
                    for (int i = 0; i < 100; ++i) {
                        out.push_back(Lives(&alive_, i % 3, i % 4 == 0));
                        dropped.push_back(Lives(&alive_, 1, true));
                    }
                }
            });
        }
        for (auto& w : workers) w.join();  // their frame pools are gone with them
    }
    std::vector<std::shared_ptr<engine::Coroutine>> handles;
    for (auto& routines : fromWorkers) {
        for (auto& r : routines) handles.push_back(host_->StartCoroutine(std::move(r)));
    }
    EXPECT_GT(alive_.load(), 0);
    StepUntilDone(handles);
    for (const auto& h : handles) EXPECT_TRUE(h->isDone());
    EXPECT_EQ(alive_.load(), 0);
    // Their handles end on a worker: the records go there, the main thread's frames stay usable.
    std::thread([hs = std::move(handles)]() mutable { hs.clear(); }).join();
    std::vector<std::shared_ptr<engine::Coroutine>> again;
    for (int i = 0; i < 300; ++i) again.push_back(host_->StartCoroutine(Lives(&alive_, 2, i % 2 == 0)));
    StepUntilDone(again);
    for (const auto& h : again) EXPECT_TRUE(h->isDone());
    EXPECT_EQ(alive_.load(), 0);
}

TEST_F(RoutineThreadsTest, HandlesLetGoOnWorkersWhileTheMainThreadRunsTheRoutines) {
    // Workers hold copies of the handles of running routines and let them go while the main
    // thread steps them to their end: whichever thread lets go last frees the routine's record.
    for (int wave = 0; wave < 3; ++wave) {
        std::vector<std::shared_ptr<engine::Coroutine>> handles;
        for (int i = 0; i < 400; ++i) handles.push_back(host_->StartCoroutine(Lives(&alive_, i % 5, i % 3 == 0)));
        std::atomic<bool> go{false};
        std::vector<std::thread> workers;
        for (int w = 0; w < 3; ++w) {
            std::vector<std::shared_ptr<engine::Coroutine>> copies(handles.begin() + w, handles.end());
            workers.emplace_back([&go, copies = std::move(copies)]() mutable {
                while (!go.load()) std::this_thread::yield();
                while (!copies.empty()) copies.pop_back();
            });
        }
        // The main thread keeps only every other handle.
        std::vector<std::shared_ptr<engine::Coroutine>> kept;
        for (std::size_t i = 0; i < handles.size(); i += 2) kept.push_back(handles[i]);
        handles.clear();
        go = true;
        for (int f = 0; f < 10; ++f) engine::Engine::Get().Step(0.1f);  // the longest: 4 frames nested in 4
        for (auto& w : workers) w.join();
        for (const auto& h : kept) EXPECT_TRUE(h->isDone());
        EXPECT_EQ(alive_.load(), 0);
    }
}

TEST(RoutineThreadEndTest, AFrameFreedAfterItsThreadsPoolIsGone) {
    // A thread-local holder made before the thread's first routine is destroyed after the
    // thread's frame pool: the routine it holds is freed without the pool.
    std::atomic<int> alive{0};
    std::thread([&alive] {
        thread_local std::vector<engine::Routine> held;
        held.push_back(Lives(&alive, 1, false));
        std::vector<engine::Routine> recycled;
        for (int i = 0; i < 50; ++i) recycled.push_back(Lives(&alive, 1, true));
        recycled.clear();  // into the pool, which is freed at the thread's end
        held.push_back(Lives(&alive, 2, false));
    }).join();
    EXPECT_EQ(alive.load(), 0);
}

}  // namespace
