// The two singleton bases and the routine host.

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/CoroutineManager.h"
#include "core/SceneSingleton.h"
#include "core/Singleton.h"
#include "engine/Coroutine.h"
#include "engine/Debug.h"
#include "engine/Engine.h"
#include "engine/GameObject.h"
#include "engine/Scene.h"
#include "engine/Time.h"

namespace {

using Corlanix::CoroutineManager;

// Exercises a singleton that lives as a component on a scene object, a plain shared singleton, and
// the CoroutineManager host that runs routines. The fixture starts the engine on a manual clock,
// so time moves only as far as Step tells it, and shuts the engine down after each test. Log
// messages of type Error or Exception are collected so that a failure inside a routine can be
// checked. The singletons are reached through static calls, so the tests first check or clear what
// exists before they create anything.
class TestSingleton : public Corlanix::SceneSingleton<TestSingleton> {
public:
    // Also the name expected on the object that Instance creates, so a search by this name tells a
    // created object from a placed one.
    static constexpr std::string_view kTypeName = "Tests.TestSingleton";
    std::string TypeName() const override { return std::string(kTypeName); }
    using SceneSingleton::OnApplicationQuit;  // the quit hook, for the test
    // Tells the two roles apart: 1 on the component that became the instance, 0 on a duplicate
    // that was turned away.
    int initCount = 0;

protected:
    void Initialize() override { ++initCount; }
};

struct Plain {
    int value = 7;
};

class SingletonTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Made before Start, which takes it through the config; the fixture keeps a share so it
        // can advance the same clock later.
        clock_ = std::make_shared<engine::ManualClock>();
        engine::EngineConfig config;
        config.clock = clock_;
        engine::Engine::Start(config);
        engine::Debug::SetConsoleOutput(false);
        handler_ = engine::Debug::AddMessageHandler(
            [this](engine::LogType type, const std::string& message, const std::string&) {
                if (type == engine::LogType::Exception || type == engine::LogType::Error) errors.push_back(message);
            });
    }
    void TearDown() override { engine::Engine::Shutdown(); }

    // Moves the clock and the engine by the same amount, clock first, so that waits measured in
    // seconds and the frame time agree.
    void Step(float dt = 0.05f) {
        clock_->Advance(dt);
        engine::Engine::Get().Step(dt);
    }

    std::shared_ptr<engine::ManualClock> clock_;
    std::vector<std::string> errors;
    int handler_ = 0;
};

TEST_F(SingletonTest, InstanceCreatesAKeptObjectNamedAfterTheTypeAndInitialisesIt) {
    EXPECT_FALSE(TestSingleton::IsValid());
    TestSingleton* instance = TestSingleton::Instance();
    ASSERT_NE(instance, nullptr);
    EXPECT_EQ(instance->initCount, 1) << "Initialize has run by the time Instance returns";
    EXPECT_TRUE(TestSingleton::IsValid());
    EXPECT_EQ(TestSingleton::Instance(), instance);
    EXPECT_EQ(instance->gameObject()->name(), "Tests.TestSingleton");

    // The frames after the load let the scene change take place before the object is checked.
    engine::SceneManager::LoadScene("Next");
    Step();
    Step();
    EXPECT_TRUE(engine::Object::IsAlive(instance));
    EXPECT_EQ(TestSingleton::Instance(), instance) << "kept across scene loads";
    EXPECT_EQ(instance->initCount, 1);
}

TEST_F(SingletonTest, ASecondComponentDestroysItsOwnObjectAndAFirstPlacedOneBecomesTheInstance) {
    // Placed in the scene before anyone asked: it becomes the instance.
    auto placed = engine::GameObject::Create("Placed");
    auto first = placed->AddComponent<TestSingleton>();
    EXPECT_EQ(first->initCount, 1);
    EXPECT_EQ(TestSingleton::Instance(), first.get());
    EXPECT_EQ(engine::GameObject::Find("Tests.TestSingleton"), nullptr) << "no new object was made";

    // A second one destroys its whole object (at the end of the frame) and does nothing else.
    auto other = engine::GameObject::Create("Other");
    std::weak_ptr<engine::GameObject> otherWeak = other;
    auto second = other->AddComponent<TestSingleton>();
    EXPECT_EQ(second->initCount, 0);
    // Gives up the test's own share of the object; otherwise the weak pointer below could not
    // expire.
    other.reset();
    Step();
    // Either outcome counts: the memory is released, or something still holds it but the engine no
    // longer regards the object as alive.
    EXPECT_TRUE(otherWeak.expired() || !engine::Object::IsAlive(otherWeak.lock().get()));
    EXPECT_EQ(TestSingleton::Instance(), first.get());
}

TEST_F(SingletonTest, AfterTheQuitHookOrDestructionTheNextInstanceIsFoundOrMadeAgain) {
    TestSingleton* instance = TestSingleton::Instance();
    // The hook forgets the instance but leaves the component in the scene, so the next Instance
    // call finds it instead of creating a second one.
    instance->OnApplicationQuit();
    EXPECT_FALSE(TestSingleton::IsValid());
    EXPECT_EQ(TestSingleton::Instance(), instance) << "the live component is found again";

    engine::DestroyImmediate(instance->gameObject());
    EXPECT_FALSE(TestSingleton::IsValid());
    TestSingleton* fresh = TestSingleton::Instance();
    ASSERT_NE(fresh, nullptr);
    EXPECT_TRUE(engine::Object::IsAlive(fresh));
    // The new component is not compared with the old pointer, since a new allocation may get the
    // address of a freed one.
    EXPECT_EQ(fresh->initCount, 1);
}

TEST_F(SingletonTest, PlainSingletonIsMadeOnFirstUseAndDroppedByDestroy) {
    using S = Corlanix::Singleton<Plain>;
    // Clears an instance that may have been made earlier in the process; the Destroy at the end
    // does the same for whatever runs next.
    S::Destroy();
    EXPECT_FALSE(S::IsValid());
    auto a = S::Instance();
    EXPECT_TRUE(S::IsValid());
    EXPECT_EQ(S::Instance(), a);
    a->value = 9;
    S::Create();  // already there: nothing
    // 9 and not the initial 7, so Create kept the existing object.
    EXPECT_EQ(S::Instance()->value, 9);
    S::Destroy();
    EXPECT_FALSE(S::IsValid());
    EXPECT_EQ(a->value, 9) << "a holder keeps the dropped object";
    // The comparison is reliable because a still holds the old object, so the new one cannot have
    // its address.
    EXPECT_NE(S::Instance(), a);
    S::Destroy();
}

// Counts before each wait, so steps is one plus the number of resumes. The coroutine keeps the
// reference, so the counter must outlive any later resume.
engine::Routine Counting(int& steps, float wait) {
    for (;;) {
        ++steps;
        co_await engine::WaitForSeconds{wait};
    }
}

// With failAt 1 the error comes in the first step, before any wait; a higher value puts it in a
// later frame.
engine::Routine FailingAt(int& steps, int failAt) {
    for (;;) {
        ++steps;
        if (steps == failAt) throw std::runtime_error("routine step failed");
        co_await engine::WaitForNextFrame{};
    }
}

TEST_F(SingletonTest, TheFirstRoutineMakesTheKeptHostAndRunsItsFirstStepAtOnce) {
    EXPECT_EQ(engine::GameObject::Find("Corlanix.CoroutineManager"), nullptr);
    CoroutineManager::StopAllCoroutine();  // nothing to stop: no host is made
    EXPECT_EQ(engine::GameObject::Find("Corlanix.CoroutineManager"), nullptr);

    int steps = 0;
    auto handle = CoroutineManager::AddCoroutine(Counting(steps, 0.15f));
    EXPECT_EQ(steps, 1) << "the first step runs inside AddCoroutine";
    ASSERT_NE(engine::GameObject::Find("Corlanix.CoroutineManager"), nullptr);
    EXPECT_FALSE(handle->isDone());

    engine::SceneManager::LoadScene("Next");
    for (int i = 0; i < 4; ++i) Step(0.1f);
    EXPECT_NE(engine::GameObject::Find("Corlanix.CoroutineManager"), nullptr) << "survives the scene change";
    // With frames of 0.1 s the first wait, due at 0.15, ends in the frame at 0.2; the next, due at
    // 0.35, ends at 0.4. With the first step that makes three.
    EXPECT_EQ(steps, 3) << "resumed after 0.15 s twice, across the scene change";
}

TEST_F(SingletonTest, AFirstStepErrorReachesTheCallerAndALaterOneEndsOnlyThatRoutine) {
    int failing = 0;
    // The first step runs inside AddCoroutine, so its exception passes straight to the caller and
    // no handle comes back.
    EXPECT_THROW(CoroutineManager::AddCoroutine(FailingAt(failing, 1)), std::runtime_error);

    int later = 0;
    int other = 0;
    auto failingHandle = CoroutineManager::AddCoroutine(FailingAt(later, 3));
    auto otherHandle = CoroutineManager::AddCoroutine(Counting(other, 0.0f));
    for (int i = 0; i < 4; ++i) Step();
    EXPECT_TRUE(failingHandle->isDone());
    // Step one runs on adding, step two in the first frame, and step three throws in the second;
    // the two remaining frames must not resume it.
    EXPECT_EQ(later, 3);
    EXPECT_FALSE(otherHandle->isDone());
    // A wait of 0 still lasts until the next frame: one step on adding plus four frames.
    EXPECT_EQ(other, 5);
    // An assert, because back on an empty vector is undefined.
    ASSERT_FALSE(errors.empty());
    EXPECT_NE(errors.back().find("routine step failed"), std::string::npos);
}

TEST_F(SingletonTest, StopAllEndsEarlierRoutinesAndLaterOnesRunNormally) {
    int a = 0;
    int b = 0;
    auto ha = CoroutineManager::AddCoroutine(Counting(a, 0.0f));
    auto hb = CoroutineManager::AddCoroutine(Counting(b, 0.0f));
    Step();
    CoroutineManager::StopAllCoroutine();
    // The handles report the end at once, without another frame.
    EXPECT_TRUE(ha->isDone());
    EXPECT_TRUE(hb->isDone());
    Step();
    Step();
    // One step on adding and one frame before the stop; the two frames after it add nothing.
    EXPECT_EQ(a, 2);
    EXPECT_EQ(b, 2);

    int c = 0;
    auto hc = CoroutineManager::AddCoroutine(Counting(c, 0.0f));
    Step();
    Step();
    // One step on adding plus two frames, so the earlier stop does not affect routines added
    // later.
    EXPECT_EQ(c, 3);
    EXPECT_FALSE(hc->isDone());
}

}  // namespace
