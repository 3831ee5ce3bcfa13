// Scene objects: hierarchy and lookups, components by type, scene loads, messages, copies.

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "engine/Component.h"
#include "engine/ComponentFactory.h"
#include "engine/Debug.h"
#include "engine/Engine.h"
#include "engine/GameObject.h"
#include "engine/Scene.h"

namespace {

// Drives scene objects through a started engine and checks what happened mainly through this
// shared event log. Marker, Reshaper and Tracer append a line from their hooks, and a test
// compares the whole vector, so the order and number of calls are checked as well as their
// content. The fixture empties the log, starts an engine on a manual clock and collects warnings
// before each test, then shuts the engine down. Creating objects and adding components can itself
// log lines, so some tests clear the log again before the step they measure.
std::vector<std::string> g_events;

class SceneTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The log is a global and outlives each fixture object, so lines from the previous test
        // would otherwise show up in this one's comparisons.
        g_events.clear();
        engine::Debug::SetConsoleOutput(false);
        engine::EngineConfig config;
        config.clock = std::make_shared<engine::ManualClock>();
        engine::Engine::Start(config);
        // Only warnings are kept, so an index into warnings_ counts warnings alone and is not
        // shifted by other log messages.
        engine::Debug::AddMessageHandler([this](engine::LogType type, const std::string& text, const std::string&) {
            if (type == engine::LogType::Warning) warnings_.push_back(text);
        });
    }
    void TearDown() override { engine::Engine::Shutdown(); }
    // Runs one frame of 0.1 seconds, for tests whose effects wait until the end of the frame.
    static void Step() { engine::Engine::Get().Step(0.1f); }

    std::vector<std::string> warnings_;
};

// A copyable probe: it logs its waking with the object's name and its own value, and each message
// with the object's name, method and argument. The message line leaves out the value, so two
// Markers on one object log equal lines.
class Marker : public engine::GameBehaviour {
public:
    Marker() = default;
    explicit Marker(int v) : value(v) {}
    std::string TypeName() const override { return "Test.Marker"; }
    // This override is what lets Instantiate copy a tree holding a Marker; Other has none, and a
    // tree holding it is refused.
    std::shared_ptr<engine::Component> Clone() const override { return engine::CloneOf(*this); }
    void Awake() override {
        // Every component of a copy exists before any of them wakes.
        siblingsAtAwake = static_cast<int>(gameObject()->components().size());
        g_events.push_back("awake " + gameObject()->name() + " " + std::to_string(value));
    }
    void OnMessage(std::string_view method, const std::string& arg) override {
        g_events.push_back(gameObject()->name() + "." + std::string(method) + "(" + arg + ")");
    }
    int value = 0;
    // Stays -1 until Awake runs, which tells "never woke" from a real count. The count includes
    // the Marker itself, so a Marker alone on its object records 1.
    int siblingsAtAwake = -1;
};

// Matches lookups by type but logs nothing, and it has no Clone, which makes it the component that
// blocks a copy in the Instantiate test.
class Other : public engine::GameBehaviour {
public:
    std::string TypeName() const override { return "Test.Other"; }
};

class Sealed : public engine::Component {
public:
    std::string TypeName() const override { return "Test.Sealed"; }
};

TEST_F(SceneTest, FindChildFollowsPathsThroughInactiveChildren) {
    auto root = engine::GameObject::Create("root");
    auto a = engine::GameObject::Create("a", root.get());
    auto b = engine::GameObject::Create("b", a.get());
    auto c = engine::GameObject::Create("c", b.get());
    // A second child with the same name, added later: the lookup of "a" must still give the first
    // one in child order, while GetChild(1) reaches this one.
    auto twin = engine::GameObject::Create("a", root.get());
    a->SetActive(false);
    struct Case {
        const char* path;
        engine::GameObject* expected;
    };
    // Each path segment must name a direct child, so "b" fails from the root although "a/b" works.
    // An empty path and the empty segment in "a//b" match nothing instead of being skipped.
    const Case cases[] = {
        {"a", a.get()}, {"a/b", b.get()}, {"a/b/c", c.get()}, {"a/x", nullptr}, {"b", nullptr}, {"", nullptr}, {"a//b", nullptr},
    };
    for (const auto& k : cases) EXPECT_EQ(root->FindChild(k.path), k.expected) << k.path;
    EXPECT_EQ(root->childCount(), 2);
    EXPECT_EQ(root->GetChild(1), twin.get());
    // An index past the last child gives null and does not throw.
    EXPECT_EQ(root->GetChild(2), nullptr);
    EXPECT_EQ(c->parent(), b.get());
}

TEST_F(SceneTest, FindSeesOnlyActiveObjectsOfLoadedScenes) {
    auto root = engine::GameObject::Create("root");
    auto hidden = engine::GameObject::Create("hidden", root.get());
    auto deep = engine::GameObject::Create("deep", hidden.get());
    hidden->SetActive(false);
    auto kept = engine::GameObject::Create("kept");
    engine::DontDestroyOnLoad(kept.get());
    auto detached = engine::GameObject::CreateDetached("detached");
    EXPECT_EQ(engine::GameObject::Find("root"), root.get());
    EXPECT_EQ(engine::GameObject::Find("hidden"), nullptr);
    // The object "deep" is active itself, but its inactive parent hides it from the search.
    EXPECT_EQ(engine::GameObject::Find("deep"), nullptr);
    EXPECT_EQ(engine::GameObject::Find("kept"), kept.get());
    EXPECT_EQ(engine::GameObject::Find("detached"), nullptr);
    hidden->SetActive(true);
    // Once the parent is active again, Find accepts a path from a root object, with or without a
    // leading slash.
    EXPECT_EQ(engine::GameObject::Find("root/hidden/deep"), deep.get());
    EXPECT_EQ(engine::GameObject::Find("/root/hidden"), hidden.get());
}

TEST_F(SceneTest, ComponentsByTypeIncludingInactiveChildren) {
    auto root = engine::GameObject::Create("root");
    auto child = engine::GameObject::Create("child", root.get());
    auto grandchild = engine::GameObject::Create("grandchild", child.get());
    // Switched off before the Markers are added; on an active object Awake would run during
    // AddComponent and the log would not stay empty.
    child->SetActive(false);
    auto m1 = child->AddComponent<Marker>(1);
    auto m2 = grandchild->AddComponent<Marker>(2);
    auto o = root->AddComponent<Other>();
    EXPECT_EQ(root->GetComponent<Marker>(), nullptr);
    // Without an argument the search includes inactive children, and the Marker on the child comes
    // before the deeper one. Passing false leaves out the whole inactive branch, so nothing is
    // found.
    EXPECT_EQ(root->GetComponentInChildren<Marker>(), m1);
    EXPECT_EQ(root->GetComponentInChildren<Marker>(false), nullptr);
    EXPECT_EQ(root->GetComponentsInChildren<Marker>().size(), 2u);
    EXPECT_TRUE(root->GetComponentsInChildren<Marker>(false).empty());
    // Asking for a base class matches derived components, and the object's own components come
    // before those of its children.
    EXPECT_EQ(root->GetComponentInChildren<engine::GameBehaviour>(), o);
    // The upward search passes through the inactive child and still reaches the root.
    EXPECT_EQ(grandchild->GetComponentInParent<Other>(), o);
    EXPECT_EQ(root->GetComponent("Test.Other"), o);
    EXPECT_EQ(root->GetComponent("Test.Marker"), nullptr);
    EXPECT_EQ(root->GetComponents<engine::Component>().size(), 1u);
    // The inactive ones never woke.
    EXPECT_TRUE(g_events.empty());
    EXPECT_EQ(m2->gameObject(), grandchild.get());
}

TEST_F(SceneTest, LoadSceneReplacesTheOthersAndKeepsTheMarkedOnes) {
    auto plain = engine::GameObject::Create("plain");
    auto plainChild = engine::GameObject::Create("plainChild", plain.get());
    auto kept = engine::GameObject::Create("kept");
    auto keptChild = engine::GameObject::Create("keptChild", kept.get());
    engine::DontDestroyOnLoad(keptChild.get());  // keeps its root
    auto marker = kept->AddComponent<Marker>();
    // The active scene changes within this call, and Find loses the old objects at once, but their
    // destruction waits for the next Step.
    engine::SceneManager::LoadScene("Lobby");
    EXPECT_EQ(engine::SceneManager::GetActiveScene().name(), "Lobby");
    EXPECT_EQ(engine::GameObject::Find("plain"), nullptr);
    EXPECT_FALSE(plain->IsDestroyed());  // gone at the end of the frame
    // Made between the load and the end of the frame, to check that the pending destruction takes
    // only objects of the replaced scene.
    auto fresh = engine::GameObject::Create("fresh");
    Step();
    EXPECT_TRUE(plain->IsDestroyed());
    EXPECT_TRUE(plainChild->IsDestroyed());
    EXPECT_FALSE(kept->IsDestroyed());
    EXPECT_FALSE(keptChild->IsDestroyed());
    EXPECT_EQ(engine::GameObject::Find("keptChild"), keptChild.get());
    EXPECT_EQ(engine::GameObject::Find("fresh"), fresh.get());
    EXPECT_EQ(engine::FindObjectOfType<Marker>(), marker.get());
    // Marking the child moved its whole tree, so the root belongs to the kept scene, and lookups
    // by name and by type still cover that scene.
    EXPECT_EQ(kept->scene(), &engine::SceneManager::GetKeptScene());
}

TEST_F(SceneTest, FindObjectOfTypeSkipsInactiveObjects) {
    auto off = engine::GameObject::Create("off");
    off->AddComponent<Marker>(1);
    // The Marker was added while the object was active and has already woken, so it is skipped for
    // its object's state and not for missing its Awake.
    off->SetActive(false);
    EXPECT_EQ(engine::FindObjectOfType<Marker>(), nullptr);
    auto on = engine::GameObject::Create("on");
    auto m = on->AddComponent<Marker>(2);
    EXPECT_EQ(engine::FindObjectOfType<Marker>(), m.get());
    EXPECT_EQ(engine::FindObjectsOfType<Marker>().size(), 1u);
}

TEST_F(SceneTest, SendMessageReachesEveryBehaviourOfTheNamedObject) {
    auto target = engine::GameObject::Create("SDKMgr");
    target->AddComponent<Marker>();
    target->AddComponent<Marker>();
    // Drops the two awake lines logged while the Markers were added, leaving only message lines to
    // compare.
    g_events.clear();
    engine::GameObject::SendMessageTo("SDKMgr", "AndroidNotifyHandle", "{}");
    EXPECT_EQ(g_events, (std::vector<std::string>{"SDKMgr.AndroidNotifyHandle({})", "SDKMgr.AndroidNotifyHandle({})"}));
    g_events.clear();
    target->SetActive(false);
    engine::GameObject::SendMessageTo("SDKMgr", "AndroidNotifyHandle", "{}");
    engine::GameObject::SendMessageTo("Nobody", "X", "");
    EXPECT_TRUE(g_events.empty());
    // One warning comes from the inactive target and one from the unknown name. Neither call
    // throws, and the second entry must name the object that was not found.
    ASSERT_EQ(warnings_.size(), 2u);
    EXPECT_NE(warnings_[1].find("'Nobody'"), std::string::npos);
}

// Reacts to a message by changing what the message walks: another behaviour added to its
// object, the next behaviour destroyed, and a message of its own sent to another object.
class Reshaper : public engine::GameBehaviour {
public:
    std::string TypeName() const override { return "Test.Reshaper"; }
    engine::GameObject* forward = nullptr;
    // Both pointers are non-owning. The test holds the forward object, while the victim belongs to
    // the same object as this behaviour.
    engine::Component* victim = nullptr;

protected:
    void OnMessage(std::string_view method, const std::string& arg) override {
        g_events.push_back("reshaper." + std::string(method));
        // Other messages are only logged, so a later one can show the changed component list
        // without changing it again.
        if (method != "Go") return;
        gameObject()->AddComponent<Marker>(9);
        // The member is set to null before the destruction, so a second "Go" would not reach for a
        // destroyed component.
        if (victim != nullptr) engine::DestroyImmediate(std::exchange(victim, nullptr));
        if (forward != nullptr) forward->SendMessage("Forwarded", arg);
    }
};

TEST_F(SceneTest, AMessageReachesTheBehavioursTheObjectHadWhenItWasSent) {
    auto target = engine::GameObject::Create("target");
    auto other = engine::GameObject::Create("other");
    other->AddComponent<Marker>(2);
    other->AddComponent<Marker>(3);
    auto reshaper = target->AddComponent<Reshaper>();
    auto doomed = target->AddComponent<Marker>(1);
    // Sits between the destroyed Marker and the last one and handles no message, so it adds no
    // line to the expected log.
    target->AddComponent<Other>();
    target->AddComponent<Marker>(4);
    reshaper->forward = other.get();
    reshaper->victim = doomed.get();
    g_events.clear();
    // The added Marker is not reached by this message, the destroyed one is skipped, and the
    // forwarded message (a walk inside this walk) leaves the rest of this one as it was.
    target->SendMessage("Go", "x");
    // Reshaper logs first, then the Marker with value 9 wakes. The Markers 2 and 3 on the other
    // object each hear the forwarded message, and only then does the outer walk go on, past the
    // destroyed Marker 1, to Marker 4.
    EXPECT_EQ(g_events, (std::vector<std::string>{"reshaper.Go", "awake target 9", "other.Forwarded(x)", "other.Forwarded(x)", "target.Go(x)"}));
    g_events.clear();
    target->SendMessage("Again");
    // The two equal lines come from Marker 4 and Marker 9. The argument was left out, so it
    // arrives empty.
    EXPECT_EQ(g_events, (std::vector<std::string>{"reshaper.Again", "target.Again()", "target.Again()"}))
        << "the Marker added meanwhile hears the next message";
}

TEST_F(SceneTest, InstantiateCopiesTheTreeBeforeWakingIt) {
    auto original = engine::GameObject::CreateDetached("Panel");
    original->AddComponent<Marker>(5);
    original->AddComponent<Other>();  // not copyable: replaced below
    original->localPosition = {1, 2, 3};
    original->layer = 5;
    // A child created under a detached object stays outside the scene too, which is why its Marker
    // does not wake either.
    auto label = engine::GameObject::Create("Label", original.get());
    label->AddComponent<Marker>(6);
    auto hiddenChild = engine::GameObject::Create("Hidden", original.get());
    hiddenChild->SetActive(false);
    EXPECT_TRUE(g_events.empty());  // a detached tree gets no hooks

    EXPECT_THROW(engine::Instantiate(*original), std::logic_error);
    // The refused copy leaves nothing behind: no half-built root in the scene and no component
    // that woke.
    EXPECT_EQ(engine::SceneManager::GetActiveScene().rootCount(), 0);
    EXPECT_TRUE(g_events.empty());

    // Removed at once and not at the end of the frame, because the next copy follows without a
    // Step in between.
    engine::DestroyImmediate(original->GetComponent<Other>().get());
    // The parent lives in the active scene, so the copy placed under it becomes active there and
    // its components wake.
    auto parent = engine::GameObject::Create("UIRoot");
    auto copy = engine::Instantiate(*original, parent.get());
    EXPECT_EQ(copy->name(), "Panel(Clone)");
    EXPECT_EQ(copy->parent(), parent.get());
    EXPECT_EQ(copy->localPosition, (engine::Vector3{1, 2, 3}));
    EXPECT_EQ(copy->layer, 5);
    ASSERT_EQ(copy->childCount(), 2);
    EXPECT_EQ(copy->GetChild(0)->name(), "Label");
    EXPECT_FALSE(copy->FindChild("Hidden")->activeSelf());
    auto copied = copy->GetComponent<Marker>();
    ASSERT_NE(copied, nullptr);
    EXPECT_NE(copied, original->GetComponent<Marker>());
    EXPECT_NE(copied->GetInstanceID(), original->GetComponent<Marker>()->GetInstanceID());
    EXPECT_EQ(copied->value, 5);
    EXPECT_EQ(copied->siblingsAtAwake, 1);
    // The parent wakes before its child, and only the root of the copy gets the "(Clone)" suffix.
    EXPECT_EQ(g_events, (std::vector<std::string>{"awake Panel(Clone) 5", "awake Label 6"}));
    // The original is untouched and still outside the scene.
    EXPECT_EQ(original->scene(), nullptr);
    EXPECT_EQ(original->GetComponent<Marker>()->siblingsAtAwake, -1);
}

TEST_F(SceneTest, SetParentRefusesCyclesAndKeepsWorldPosition) {
    auto a = engine::GameObject::Create("a");
    auto b = engine::GameObject::Create("b", a.get());
    // Neither a descendant nor the object itself may become its parent, since the hierarchy must
    // stay a tree.
    EXPECT_THROW(a->SetParent(b.get()), std::invalid_argument);
    EXPECT_THROW(a->SetParent(a.get()), std::invalid_argument);
    auto p = engine::GameObject::Create("p");
    p->localPosition = {10, 0, 0};
    p->localScale = {2, 2, 2};
    p->localEulerAngles = {0, 0, 90};
    auto c = engine::GameObject::Create("c");
    c->localPosition = {10, 4, 0};
    // By default the world position is kept and the local one recomputed. The offset from the
    // parent is (0, 4, 0); turned back by 90 degrees it is (4, 0, 0), and divided by the scale of
    // 2 it is (2, 0, 0).
    c->SetParent(p.get());
    const engine::Vector3 world = c->position();
    EXPECT_NEAR(world.x, 10.0f, 1e-4);
    EXPECT_NEAR(world.y, 4.0f, 1e-4);
    EXPECT_NEAR(c->localPosition.x, 2.0f, 1e-4);  // 4 up in the parent's frame turned by 90 degrees, halved
    EXPECT_NEAR(c->localPosition.y, 0.0f, 1e-4);
    auto d = engine::GameObject::Create("d");
    d->localPosition = {1, 1, 1};
    // With false the local values are kept as they are, so the object moves in the world instead.
    d->SetParent(p.get(), false);
    EXPECT_EQ(d->localPosition, (engine::Vector3{1, 1, 1}));
    EXPECT_EQ(p->childCount(), 2);
    d->SetSiblingIndex(0);
    EXPECT_EQ(p->GetChild(0), d.get());
    EXPECT_EQ(d->GetSiblingIndex(), 0);
    // A null parent makes the object a root again, where Find reaches it by its plain name.
    d->SetParent(nullptr);
    EXPECT_EQ(d->parent(), nullptr);
    EXPECT_EQ(engine::GameObject::Find("d"), d.get());
}

TEST_F(SceneTest, ReparentingUnderAnInactiveObjectDisablesAndBack) {
    class Tracer : public engine::GameBehaviour {
    public:
        void OnEnable() override { g_events.push_back("enable"); }
        void OnDisable() override { g_events.push_back("disable"); }
    };
    auto off = engine::GameObject::Create("off");
    off->SetActive(false);
    auto o = engine::GameObject::Create("o");
    o->AddComponent<Tracer>();
    o->SetParent(off.get());
    // The object's own active flag was never touched; only its new parent switches it off.
    EXPECT_FALSE(o->activeInHierarchy());
    o->SetParent(nullptr);
    EXPECT_TRUE(o->activeInHierarchy());
    // The first enable comes from adding the component to an active object, the disable from
    // moving under the inactive one, and the last enable from moving back out.
    EXPECT_EQ(g_events, (std::vector<std::string>{"enable", "disable", "enable"}));
}

TEST_F(SceneTest, ComponentFactoryCreatesRegisteredTypes) {
    engine::ComponentFactory::Register<Marker>("Test.Marker");
    // This form of registration attaches the component itself and returns it. AddComponent must
    // not attach it a second time, hence two components in all below: the Marker and this one.
    engine::ComponentFactory::Register("Test.Attached", [](engine::GameObject& o) -> std::shared_ptr<engine::Component> {
        return o.AddComponent<Other>();
    });
    auto o = engine::GameObject::Create("o");
    auto m = o->AddComponent("Test.Marker");
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->TypeName(), "Test.Marker");
    EXPECT_EQ(m->gameObject(), o.get());
    EXPECT_EQ(g_events, (std::vector<std::string>{"awake o 0"}));
    auto other = o->AddComponent("Test.Attached");
    EXPECT_EQ(o->components().size(), 2u);
    EXPECT_EQ(other->gameObject(), o.get());
    // An unknown type name throws instead of giving null, and registering under an empty name is
    // refused in the same way.
    EXPECT_THROW(o->AddComponent("Test.Unknown"), std::invalid_argument);
    EXPECT_THROW(engine::ComponentFactory::Register("", [](engine::GameObject&) { return std::shared_ptr<engine::Component>(); }),
                 std::invalid_argument);
    EXPECT_TRUE(engine::ComponentFactory::IsRegistered("Test.Marker"));
    engine::ComponentFactory::Unregister("Test.Marker");
    engine::ComponentFactory::Unregister("Test.Attached");
    EXPECT_FALSE(engine::ComponentFactory::IsRegistered("Test.Marker"));
}

TEST_F(SceneTest, RootsNeedAStartedEngine) {
    // A root object needs a running engine to hold its scene. A detached object, and a child
    // created under one, do not.
    engine::Engine::Shutdown();
    EXPECT_THROW(engine::GameObject::Create("root"), std::logic_error);
    auto detached = engine::GameObject::CreateDetached("template");
    auto child = engine::GameObject::Create("child", detached.get());
    EXPECT_EQ(child->parent(), detached.get());
    // Started again so that TearDown meets a running engine, as it does after the other tests.
    engine::Engine::Start({});
}

}  // namespace
