// A scene reference reads its referent while it lives and nothing once it is destroyed (still
// held elsewhere) or freed, for an object and for a component; reassignment and Remap.

#include "support/ui_test_support.h"

#include "engine/Component.h"
#include "widgets/SceneRef.h"

namespace {

using engine::GameObject;

class Marker : public engine::GameBehaviour {};

using SceneRefTest = uitest::UITest;

TEST_F(SceneRefTest, ReadsTheReferentOnlyWhileItLives) {
    SceneRef<GameObject> none;
    EXPECT_EQ(none.get(), nullptr);
    EXPECT_FALSE(none);

    // Destroyed while still held: nothing, though the object is still there.
    auto held = GameObject::Create("Held");
    SceneRef<GameObject> toHeld(held.get());
    EXPECT_EQ(toHeld.get(), held.get());
    EXPECT_EQ(toHeld->name(), "Held");
    engine::DestroyImmediate(held.get());
    EXPECT_EQ(toHeld.get(), nullptr);
    EXPECT_FALSE(toHeld);

    // Freed: nothing, and the reference does not touch the freed memory (the sanitizers watch).
    SceneRef<Marker> toMarker;
    {
        auto go = GameObject::Create("Freed");
        toMarker = go->AddComponent<Marker>().get();
        EXPECT_NE(toMarker.get(), nullptr);
        engine::DestroyImmediate(go.get());
    }
    EXPECT_EQ(toMarker.get(), nullptr);

    // A component destroyed with its object, the object itself kept.
    auto owner = GameObject::Create("Owner");
    SceneRef<Marker> toComponent(owner->AddComponent<Marker>().get());
    EXPECT_NE(toComponent.get(), nullptr);
    engine::DestroyImmediate(toComponent.get());
    EXPECT_EQ(toComponent.get(), nullptr);
    EXPECT_NE(SceneRef<GameObject>(owner.get()).get(), nullptr);

    // Pointed elsewhere, then cleared.
    auto other = GameObject::Create("Other");
    toHeld = other.get();
    EXPECT_EQ(toHeld.get(), other.get());
    toHeld = nullptr;
    EXPECT_EQ(toHeld.get(), nullptr);
}

TEST_F(SceneRefTest, RemapFollowsTheCopyAndLeavesAGoneReferentEmpty) {
    auto original = GameObject::Create("Original");
    auto copy = GameObject::Create("Copy");
    engine::InstanceMap map;
    map.Add(original.get(), copy.get());
    SceneRef<GameObject> ref(original.get());
    ref.Remap(map);
    EXPECT_EQ(ref.get(), copy.get());

    SceneRef<GameObject> gone(original.get());
    engine::DestroyImmediate(original.get());
    gone.Remap(map);
    EXPECT_EQ(gone.get(), nullptr);
}

}  // namespace
