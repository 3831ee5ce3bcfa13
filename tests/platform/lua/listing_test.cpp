// The listing of what the scripts reach, read from the binding layer's records: every declared
// class with its statics, static properties, methods and properties, and its bound base.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "engine/Component.h"
#include "lua/Class.h"
#include "lua/Listing.h"
#include "lua/State.h"

using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace {

struct Counter {
    int value = 0;
    void Add(int n) { value += n; }
    int Get() const { return value; }
    static int Twice(int n) { return 2 * n; }
    static inline int limit = 3;
};

struct Pet : engine::GameBehaviour {
    std::string TypeName() const override { return "Pet"; }
    void Feed() {}
};

TEST(LuaListing, EveryDeclaredClassWithItsMembersAndBase) {
    lua::State state;
    lua::Class<Counter>(state, "Game.Tools.Counter")
        .Static<&Counter::Twice>("Twice")
        .Static("Twice", [](const std::string& s) { return s + s; })  // an overload: listed once
        .StaticProperty("limit", [] { return Counter::limit; }, [](int v) { Counter::limit = v; })
        .Method<&Counter::Add>("Add")
        .Property<&Counter::value>("value")
        .Property<&Counter::Get>("current");
    lua::Class<engine::Component, engine::Object>(state, "engine.Component");
    lua::Class<Pet, engine::Component>(state, "Game.Pet").Method<&Pet::Feed>("Feed");
    // A script function put into a class table is no bound static; a nested class is no member.
    state.DoString("Game.Tools.Counter.ScriptHelper = function() end", "helper");

    const auto classes = lua::ListBoundClasses(state);
    std::vector<std::string> names;
    for (const auto& c : classes) names.push_back(c.name);
    // engine.Object: the state declares it itself.
    EXPECT_THAT(names, ElementsAre("Game.Pet", "Game.Tools.Counter", "engine.Component", "engine.Object"));

    const auto& counter = classes[1];
    EXPECT_EQ(counter.parent, "");
    EXPECT_THAT(counter.statics, ElementsAre("Twice"));
    EXPECT_THAT(counter.staticGetters, ElementsAre("limit"));
    EXPECT_THAT(counter.staticSetters, ElementsAre("limit"));
    EXPECT_THAT(counter.methods, ElementsAre("Add"));
    EXPECT_THAT(counter.getters, ElementsAre("current", "value"));
    EXPECT_THAT(counter.setters, ElementsAre("value"));

    const auto& pet = classes[0];
    EXPECT_EQ(pet.parent, "engine.Component");
    EXPECT_THAT(pet.methods, ElementsAre("Feed"));
    EXPECT_THAT(pet.statics, IsEmpty());

    // Listing changes nothing: the scripts still call through the same tables.
    EXPECT_EQ(state.GetFunction("Game.Tools.Counter.Twice").Invoke<int>(21), 42);
    EXPECT_EQ(lua::ListBoundClasses(state).size(), 4u);
}

}  // namespace
