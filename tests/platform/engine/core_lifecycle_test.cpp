// Lifecycle hooks of behaviours, the enabled flag, activity, and destroying.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/Component.h"
#include "engine/Debug.h"
#include "engine/Engine.h"
#include "engine/GameObject.h"
#include "engine/Rendering.h"
#include "engine/Scene.h"
#include "engine/Time.h"

namespace {

// One list for the whole file, so tracers on different objects write into a single sequence and a
// test can compare the order of hooks across objects. It outlives each fixture, which is why SetUp
// empties it.
std::vector<std::string> g_events;

class LifecycleTest : public ::testing::Test {
protected:
    // Frames run on a manual clock, so results do not depend on real time. The message handler
    // keeps exceptions and errors apart and drops the other log types.
    void SetUp() override {
        g_events.clear();
        engine::Debug::SetConsoleOutput(false);
        engine::EngineConfig config;
        config.clock = std::make_shared<engine::ManualClock>();
        engine::Engine::Start(config);
        engine::Debug::AddMessageHandler([this](engine::LogType type, const std::string& text, const std::string& stack) {
            // Text and stack are joined so one comparison covers both: "awake failed" raised in
            // Faulty's Awake is stored as "awake failed | at Faulty.Awake (object 'o')".
            if (type == engine::LogType::Exception) exceptions_.push_back(text + " | " + stack);
            if (type == engine::LogType::Error) errors_.push_back(text);
        });
    }
    void TearDown() override { engine::Engine::Shutdown(); }
    static void Step(int frames = 1) {
        for (int i = 0; i < frames; ++i) engine::Engine::Get().Step(0.1f);
    }

    std::vector<std::string> exceptions_;
    std::vector<std::string> errors_;
};

// Records its hooks as "<tag>.<hook>".
class Tracer : public engine::GameBehaviour {
public:
    // The tag tells several tracers apart in the shared list; a tracer tagged "late" records
    // "late.Awake".
    explicit Tracer(std::string tag = "t") : tag_(std::move(tag)) {}
    std::string TypeName() const override { return "Tracer"; }
    std::shared_ptr<engine::Component> Clone() const override { return engine::CloneOf(*this); }

    void Awake() override { Note("Awake"); }
    void OnEnable() override { Note("OnEnable"); }
    void OnDisable() override { Note("OnDisable"); }
    void Start() override { Note("Start"); }
    void Update() override { Note("Update"); }
    void OnDestroy() override { Note("OnDestroy"); }

    void Note(const char* hook) { g_events.push_back(tag_ + "." + hook); }
    std::string tag_;
};

// No per-frame hook of its own.
class Idle : public engine::GameBehaviour {};

// Derives from Component directly and has no hooks, so it leaves no trace in g_events. Its value
// lets a sibling prove that the component is still readable.
class Data : public engine::Component {
public:
    int value = 0;
};

TEST_F(LifecycleTest, AwakeAndOnEnableRunInsideAddComponentStartBeforeTheFirstUpdate) {
    auto object = engine::GameObject::Create("o");
    object->AddComponent<Tracer>();
    // No frame has run yet, so both hooks must have been called before AddComponent returned.
    EXPECT_EQ(g_events, (std::vector<std::string>{"t.Awake", "t.OnEnable"}));
    Step(2);
    // Start comes once, ahead of the first Update; the second frame adds only another Update.
    EXPECT_EQ(g_events, (std::vector<std::string>{"t.Awake", "t.OnEnable", "t.Start", "t.Update", "t.Update"}));
}

TEST_F(LifecycleTest, ComponentAddedDuringUpdateStartsInTheNextFrame) {
    class Adder : public engine::GameBehaviour {
    public:
        void Update() override {
            // Without the flag the second frame would add another tracer and its hooks would mix
            // into the expected list.
            if (!added) gameObject()->AddComponent<Tracer>("late");
            added = true;
        }
        bool added = false;
    };
    engine::GameObject::Create("o")->AddComponent<Adder>();
    Step();
    // The new tracer wakes inside Adder's Update, yet gets neither Start nor Update in that same
    // frame.
    EXPECT_EQ(g_events, (std::vector<std::string>{"late.Awake", "late.OnEnable"}));
    Step();
    EXPECT_EQ(g_events, (std::vector<std::string>{"late.Awake", "late.OnEnable", "late.Start", "late.Update"}));
}

TEST_F(LifecycleTest, InactiveObjectWakesWhenFirstActivated) {
    auto parent = engine::GameObject::Create("parent");
    // The parent goes inactive before the child exists, so the child is never active in the
    // hierarchy while its own flag stays true. AddComponent then runs no hook at all.
    parent->SetActive(false);
    auto child = engine::GameObject::Create("child", parent.get());
    child->AddComponent<Tracer>();
    Step();
    EXPECT_TRUE(g_events.empty());
    EXPECT_TRUE(child->activeSelf());
    EXPECT_FALSE(child->activeInHierarchy());
    parent->SetActive(true);
    // Activating the parent reaches the child's components, and the held back hooks run inside
    // SetActive, before the next Step.
    EXPECT_EQ(g_events, (std::vector<std::string>{"t.Awake", "t.OnEnable"}));
    Step();
    EXPECT_EQ(g_events.back(), "t.Update");
}

TEST_F(LifecycleTest, DisabledBehaviourWakesButNeitherEnablesNorUpdates) {
    auto object = engine::GameObject::Create("o");
    // The object is switched off first so that AddComponent does not wake the tracer; this leaves
    // time to clear its enabled flag before the first Awake.
    object->SetActive(false);
    auto tracer = object->AddComponent<Tracer>();
    tracer->set_enabled(false);
    object->SetActive(true);
    Step();
    // Awake depends on the object's activity alone, while OnEnable, Start and Update also need the
    // enabled flag.
    EXPECT_EQ(g_events, (std::vector<std::string>{"t.Awake"}));
    EXPECT_FALSE(tracer->isActiveAndEnabled());
    tracer->set_enabled(true);
    Step();
    // Enabling it later brings the missing OnEnable, then Start and Update in the next frame.
    // Awake is not repeated.
    EXPECT_EQ(g_events, (std::vector<std::string>{"t.Awake", "t.OnEnable", "t.Start", "t.Update"}));
}

struct ToggleCase {
    const char* name;
    bool byObject;  // deactivate the object (true) or disable the behaviour (false)
};

// Combines the engine fixture with a parameter, so the same body runs once for each way of
// switching off.
class ToggleTest : public LifecycleTest, public ::testing::WithParamInterface<ToggleCase> {};

TEST_P(ToggleTest, SwitchingOffStopsUpdatesAndOnAgainResumesWithoutAnotherStart) {
    auto object = engine::GameObject::Create("o");
    auto tracer = object->AddComponent<Tracer>();
    Step();
    // Drops the Awake, OnEnable, Start and Update of the first frame, leaving only what the
    // toggling causes.
    g_events.clear();
    auto set = [&](bool on) {
        if (GetParam().byObject) {
            object->SetActive(on);
        } else {
            tracer->set_enabled(on);
        }
    };
    set(false);
    set(false);  // no change, no hook
    // Two frames pass while switched off; any Update in them would show up between OnDisable and
    // OnEnable.
    Step(2);
    set(true);
    Step();
    // One OnDisable for two set(false) calls, and no second "t.Start" after coming back.
    EXPECT_EQ(g_events, (std::vector<std::string>{"t.OnDisable", "t.OnEnable", "t.Update"}));
}

// The lambda names each instance after its case, "object" or "behaviour", instead of by index.
// GoogleTest needs these names to be unique and made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Toggles, ToggleTest,
                         ::testing::Values(ToggleCase{"object", true}, ToggleCase{"behaviour", false}),
                         [](const auto& p) { return std::string(p.param.name); });

TEST_F(LifecycleTest, ExceptionInOneHookIsLoggedAndTheOthersGoOn) {
    class Faulty : public engine::GameBehaviour {
    public:
        std::string TypeName() const override { return "Faulty"; }
        void Awake() override { throw std::runtime_error("awake failed"); }
        void Update() override { throw std::runtime_error("update failed"); }
    };
    auto object = engine::GameObject::Create("o");
    // Tracers stand before and after the faulty behaviour, so the test shows that its exceptions
    // stop neither the earlier nor the later one.
    object->AddComponent<Tracer>("first");
    auto faulty = object->AddComponent<Faulty>();  // Awake's exception does not escape AddComponent
    object->AddComponent<Tracer>("last");
    Step();
    // One exception comes from Awake inside AddComponent and one from Update in the single frame,
    // which makes two.
    ASSERT_EQ(exceptions_.size(), 2u);
    EXPECT_EQ(exceptions_[0], "awake failed | at Faulty.Awake (object 'o')");
    EXPECT_EQ(exceptions_[1], "update failed | at Faulty.Update (object 'o')");
    // Hooks go by phase, not by behaviour: both Starts run before the first Update, each phase in
    // the order of adding.
    EXPECT_EQ(g_events, (std::vector<std::string>{"first.Awake", "first.OnEnable", "last.Awake", "last.OnEnable", "first.Start",
                                                  "last.Start", "first.Update", "last.Update"}));
    Step();
    EXPECT_EQ(exceptions_.size(), 3u);  // Update keeps being called
}

TEST_F(LifecycleTest, DeferredDestroyRunsAtFrameEndAndOnDestroySeesItsSiblings) {
    class Watcher : public engine::GameBehaviour {
    public:
        void OnDestroy() override {
            // The pointers are tested before value is read, so a missing owner or sibling gives
            // false instead of a crash. The 7 shows that the sibling's data is intact too.
            sawSibling = gameObject() != nullptr && gameObject()->GetComponent<Data>() != nullptr &&
                         gameObject()->GetComponent<Data>()->value == 7;
            ownerAlive = engine::Object::IsAlive(gameObject());
        }
        bool sawSibling = false;
        bool ownerAlive = false;
    };
    auto object = engine::GameObject::Create("o");
    auto watcher = object->AddComponent<Watcher>();
    object->AddComponent<Data>()->value = 7;
    object->AddComponent<Tracer>();
    engine::Destroy(object.get());
    engine::Destroy(object.get());  // twice: once
    // Destroy only schedules the removal: until the frame ends the object is not marked destroyed
    // and can still be found by name.
    EXPECT_FALSE(object->IsDestroyed());
    EXPECT_EQ(engine::GameObject::Find("o"), object.get());
    Step();
    EXPECT_TRUE(object->IsDestroyed());
    EXPECT_TRUE(watcher->sawSibling);
    EXPECT_TRUE(watcher->ownerAlive);
    EXPECT_TRUE(watcher->IsDestroyed());
    // The shared pointer held here keeps the watcher readable after its destruction, but its link
    // to the object has been cleared by then.
    EXPECT_EQ(watcher->gameObject(), nullptr);
    EXPECT_EQ(engine::GameObject::Find("o"), nullptr);
    EXPECT_EQ(engine::SceneManager::GetActiveScene().rootCount(), 0);
    // The object still ran this frame's Update before going.
    EXPECT_EQ(g_events, (std::vector<std::string>{"t.Awake", "t.OnEnable", "t.Start", "t.Update", "t.OnDisable", "t.OnDestroy"}));
}

TEST_F(LifecycleTest, DestroyImmediateTakesEffectAtOnceWithChildren) {
    auto parent = engine::GameObject::Create("parent");
    auto child = engine::GameObject::Create("child", parent.get());
    // The child's tracer is added before the parent's, so the parent-first order expected below
    // cannot come from the order of adding.
    child->AddComponent<Tracer>("child");
    parent->AddComponent<Tracer>("parent");
    g_events.clear();
    engine::DestroyImmediate(parent.get());
    EXPECT_TRUE(parent->IsDestroyed());
    EXPECT_TRUE(child->IsDestroyed());
    EXPECT_EQ(parent->childCount(), 0);
    // Two passes over the tree: OnDisable for parent and child first, then OnDestroy for both, so
    // no OnDestroy runs while a tracer in the tree is still enabled.
    EXPECT_EQ(g_events, (std::vector<std::string>{"parent.OnDisable", "child.OnDisable", "parent.OnDestroy", "child.OnDestroy"}));
    Step();
    // The four hooks ran inside DestroyImmediate, and the following frame must add none.
    EXPECT_EQ(g_events.size(), 4u);
}

TEST_F(LifecycleTest, DestroyingAComponentLeavesItsObject) {
    auto object = engine::GameObject::Create("o");
    auto tracer = object->AddComponent<Tracer>();
    auto data = object->AddComponent<Data>();
    engine::Destroy(tracer.get());
    // As with objects, a component scheduled for destruction stays attached until the frame ends.
    EXPECT_EQ(object->GetComponent<Tracer>(), tracer);
    Step();
    EXPECT_TRUE(tracer->IsDestroyed());
    EXPECT_EQ(object->GetComponent<Tracer>(), nullptr);
    // Only the Data component is left.
    EXPECT_EQ(object->components().size(), 1u);
    EXPECT_FALSE(object->IsDestroyed());
    EXPECT_EQ(g_events.back(), "t.OnDestroy");
}

TEST_F(LifecycleTest, BehaviourMayDestroyItsObjectInsideItsOwnUpdate) {
    class SelfDestroyer : public engine::GameBehaviour {
    public:
        void Update() override {
            engine::DestroyImmediate(gameObject());
            ++updates;  // still safe: the object is freed only at the end of the frame
        }
        int updates = 0;
    };
    auto object = engine::GameObject::Create("o");
    auto other = engine::GameObject::Create("other");
    auto self = object->AddComponent<SelfDestroyer>();
    other->AddComponent<Tracer>();
    // The weak pointer observes without owning. Once self is reset, it expires only if the engine
    // has let go of the behaviour as well.
    std::weak_ptr<SelfDestroyer> weak = self;
    self.reset();
    Step();
    EXPECT_TRUE(object->IsDestroyed());
    EXPECT_TRUE(weak.expired());
    // The tracer on the other object still gets its Update in the frame in which the first object
    // vanished from under the loop.
    EXPECT_EQ(g_events.back(), "t.Update");
    Step();
}

TEST_F(LifecycleTest, DestroyedObjectRefusesNewComponents) {
    auto object = engine::GameObject::Create("o");
    engine::DestroyImmediate(object.get());
    // The shared pointer keeps the destroyed object in memory, so the call itself is valid and
    // must answer with an exception.
    EXPECT_THROW(object->AddComponent<Tracer>(), std::logic_error);
    EXPECT_FALSE(engine::Object::IsAlive(object.get()));
}

TEST_F(LifecycleTest, IdleBehavioursCostNoUpdateAndOverridesKeepBeingCalled) {
    auto object = engine::GameObject::Create("o");
    // The idle behaviours come before the tracer, so leaving them out of the update must not make
    // the loop miss what follows them.
    for (int i = 0; i < 100; ++i) object->AddComponent<Idle>();
    auto tracer = object->AddComponent<Tracer>();
    Step(3);
    // Counts one event instead of comparing the whole list: three frames, three updates.
    EXPECT_EQ(std::count(g_events.begin(), g_events.end(), "t.Update"), 3);
    // Disabling and enabling an idle behaviour does not bring it back, nor break the others.
    auto idle = object->GetComponent<Idle>();
    idle->set_enabled(false);
    idle->set_enabled(true);
    Step();
    // The three earlier updates plus one from this frame; a tracer called twice or dropped after
    // the toggle would change the sum.
    EXPECT_EQ(std::count(g_events.begin(), g_events.end(), "t.Update"), 4);
}

TEST_F(LifecycleTest, InstanceIdsAreUnique) {
    auto a = engine::GameObject::Create("a");
    auto b = engine::GameObject::Create("b");
    auto c = a->AddComponent<Idle>();
    auto d = b->AddComponent<Idle>();
    std::vector<int> ids = {a->GetInstanceID(), b->GetInstanceID(), c->GetInstanceID(), d->GetInstanceID()};
    // Sorting puts equal ids side by side, so adjacent_find returns the end only if all four
    // differ. Objects and components are checked together because they must not share an id.
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(std::adjacent_find(ids.begin(), ids.end()), ids.end());
}

// What the destroy watch has told, in order (a pointer may name a freed object: compared only).
std::vector<const engine::Object*> g_heard;

// Writes to a file-level list because it is a plain function and can capture nothing.
void Hear(const engine::Object* object) { g_heard.push_back(object); }

TEST_F(LifecycleTest, AWatchedObjectIsHeardOnceWhenDestroyedOrFreed) {
    // A static is initialised once per process, so running the test repeatedly in one process does
    // not register Hear again, which could double the counts. The comma expression yields true
    // after the call.
    static const bool listening = (engine::Object::AddDestroyListener(Hear), true);
    ASSERT_TRUE(listening);
    EXPECT_THROW(engine::Object::AddDestroyListener(nullptr), std::invalid_argument);
    g_heard.clear();
    auto count = [](const engine::Object* o) { return std::count(g_heard.begin(), g_heard.end(), o); };

    // Destroyed at once, then freed: heard once, when destroyed.
    auto now = engine::GameObject::Create("now");
    auto part = now->AddComponent<Data>();
    now->Watch();
    part->Watch();
    // Raw addresses are kept because the shared pointers are reset further down; from then on they
    // serve only for comparison.
    const engine::Object* nowAt = now.get();
    const engine::Object* partAt = part.get();
    engine::DestroyImmediate(now.get());
    EXPECT_EQ(count(nowAt), 1);
    EXPECT_EQ(count(partAt), 1) << "a component goes with its object";
    // Destroyed at the end of the frame: heard then.
    auto later = engine::GameObject::Create("later");
    later->Watch();
    engine::Destroy(later.get());
    EXPECT_EQ(count(later.get()), 0) << "not before the destroy runs";
    // An asset destroyed.
    auto shader = engine::Shader::Create({"Test/Watched", 1, true, 2000, {}});
    shader->Watch();
    engine::DestroyImmediate(shader.get());
    EXPECT_EQ(count(shader.get()), 1);
    // Not watched: never heard.
    auto quiet = engine::GameObject::Create("quiet");
    const engine::Object* quietAt = quiet.get();
    engine::DestroyImmediate(quiet.get());
    // Runs the destruction scheduled for later, which is why its count rises from 0 to 1.
    Step();
    EXPECT_EQ(count(later.get()), 1);
    // Freed without being destroyed: heard from its destructor, once.
    auto loose = engine::GameObject::CreateDetached("loose");
    loose->Watch();
    // The earlier objects are still held here, so loose cannot have reused one of their addresses
    // and its count stays its own.
    const engine::Object* looseAt = loose.get();
    loose.reset();
    EXPECT_EQ(count(looseAt), 1);

    // Gives up the test's own references; the Step below lets the frame end pass before the counts
    // are checked again.
    now.reset();
    part.reset();
    later.reset();
    shader.reset();
    quiet.reset();
    Step();
    EXPECT_EQ(count(nowAt), 1) << "freed after its destroy: not heard again";
    EXPECT_EQ(count(quietAt), 0);
    // The five are now, part, later, shader and loose; quiet was never watched.
    EXPECT_EQ(g_heard.size(), 5u);
}

}  // namespace
