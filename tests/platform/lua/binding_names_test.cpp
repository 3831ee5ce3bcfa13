// Script names of bound classes: one record per class and state, aliases that are the same
// table, and a registration error naming both sides for any other second declaration.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

#include "lua/Class.h"
#include "lua/State.h"

using ::testing::AllOf;
using ::testing::HasSubstr;

namespace {

// Each test binds small C++ structs to a new Lua state, then checks the result both by running
// script chunks and by asking the binding layer. BindMeter sets the common starting point, one
// class reachable as Tools.Meter and LegacyMeter. From there the tests reopen that class, run a
// table of conflicting declarations against it, and look up members by name through a derived
// class.
struct Meter {
    static std::shared_ptr<Meter> New() { return std::make_shared<Meter>(); }
    static int Version() { return 3; }
    int Read() const { return value; }
    // A new object's 7 and Version's 3 make the 10 that two tests expect, so changing either
    // number breaks both sums.
    int value = 7;
};
struct Gauge : Meter {
    int Peak() const { return 2 * value; }
};
// Has no inheritance link to Meter, so declaring it under one of Meter's names is a real conflict.
struct Dial {
    static int Version() { return 9; }
};

void BindMeter(lua::State& state) {
    lua::Class<Meter>(state, "Tools.Meter")
        .Alias("LegacyMeter")
        .Static<&Meter::New>("New")
        .Static<&Meter::Version>("Version")
        .Method<&Meter::Read>("Read")
        .Property<&Meter::value>("value");
}

TEST(BindingNames, AnAliasIsTheSameTableWithTheSameMembers) {
    lua::State state;
    BindMeter(state);
    // fromAlias is 7 + 3 = 10 only if New, Read and Version are all reached through the alias. The
    // pattern keeps the leading letters, digits and dots of the text, so whatever follows the
    // class name is ignored.
    state.DoString(R"(
        same = rawequal(Tools.Meter, LegacyMeter)
        fromAlias = LegacyMeter.New():Read() + LegacyMeter.Version()
        local m = Tools.Meter.New()
        m.value = 5
        kind = tostring(m):match("^[%w.]+")
    )", "alias");
    EXPECT_TRUE(state.Get("same").As<bool>());
    EXPECT_EQ(state.Get("fromAlias").As<int>(), 10);
    EXPECT_EQ(state.Get("kind").As<std::string>(), "Tools.Meter") << "objects show the class's own name";

    // Opening the class again under either name adds members to the one record.
    lua::Class<Meter>(state, "LegacyMeter").Static("Twice", [] { return 2; });
    lua::Class<Meter>(state, "Tools.Meter").Alias("LegacyMeter");  // the same alias again: nothing happens
    state.DoString("twice = Tools.Meter.Twice()", "reopen");
    EXPECT_EQ(state.Get("twice").As<int>(), 2);

    EXPECT_TRUE(lua::IsClassName(state.L(), "LegacyMeter"));
    EXPECT_TRUE(lua::IsClassName(state.L(), "Tools.Meter"));
    // Tools is only the table that holds Meter; a namespace does not count as a class.
    EXPECT_FALSE(lua::IsClassName(state.L(), "Tools"));
    EXPECT_EQ(lua::FindMember(state.L(), "LegacyMeter", "Read"), lua::MemberKind::Method);
}

TEST(BindingNames, EveryOtherSecondDeclarationFailsAtRegistrationNamingBoth) {
    struct Case {
        const char* what;
        std::function<void(lua::State&)> declare;
        std::string first, second;  // both must be named in the error
    };
    const Case cases[] = {
        {"one class under an unrelated second name", [](lua::State& s) { lua::Class<Meter>(s, "Other.Meter"); },
         "'Tools.Meter'", "'Other.Meter'"},
        {"a name that holds another class", [](lua::State& s) { lua::Class<Dial>(s, "Tools.Meter"); }, "Meter", "Dial"},
        {"an alias that holds another class", [](lua::State& s) { lua::Class<Dial>(s, "Dial").Alias("LegacyMeter"); },
         "Meter", "Dial"},
        {"an alias onto a value that is not a class",
         [](lua::State& s) {
             // The global has to exist before the alias is asked for, so that the name is already
             // taken by a string.
             s.DoString("Busy = 'taken'", "busy");
             lua::Class<Dial>(s, "Dial").Alias("Busy");
         },
         "'Busy'", "Dial"},
        {"an alias onto a namespace", [](lua::State& s) { lua::Class<Dial>(s, "Dial").Alias("Tools"); }, "'Tools'", "Dial"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A new state for each case, because some cases declare Dial successfully before their
        // alias fails.
        lua::State state;
        BindMeter(state);
        try {
            c.declare(state);
            // ADD_FAILURE lets the loop go on to the remaining cases, where FAIL would leave the
            // test.
            ADD_FAILURE() << "no error";
        } catch (const std::logic_error& e) {
            EXPECT_THAT(e.what(), AllOf(HasSubstr(c.first), HasSubstr(c.second)));
        }
        // The first declaration is untouched and the state goes on.
        state.DoString("v = Tools.Meter.Version() + LegacyMeter.New():Read(); t = type(Busy)", "after");
        // 3 from Version plus 7 from Read. Had Dial taken over Tools.Meter, its Version would have
        // given 9.
        EXPECT_EQ(state.Get("v").As<int>(), 10);
    }
}

TEST(BindingNames, FindMemberTellsWhatANameIsWithoutCallingIt) {
    lua::State state;
    BindMeter(state);
    int reads = 0;
    lua::Class<Gauge, Meter>(state, "Tools.Gauge")
        .Method<&Gauge::Peak>("Peak")
        .StaticProperty("Default", [&reads] { return ++reads; })
        .Property("twice", [](Gauge& g) { return 2 * g.value; });
    struct Row {
        const char* cls;
        const char* member;
        lua::MemberKind kind;
    };
    // Lookup goes from the derived class to its base and not back, so Peak is None on Tools.Meter.
    // An undeclared class also gives None instead of an error.
    const Row rows[] = {
        {"Tools.Gauge", "Peak", lua::MemberKind::Method},
        {"Tools.Gauge", "Read", lua::MemberKind::Method},  // through the bound base
        {"Tools.Gauge", "value", lua::MemberKind::Property},
        {"Tools.Gauge", "twice", lua::MemberKind::Property},
        {"Tools.Gauge", "Version", lua::MemberKind::None},  // statics stay with their class, as in the scripts
        {"Tools.Gauge", "Default", lua::MemberKind::StaticProperty},
        {"Tools.Meter", "Peak", lua::MemberKind::None},
        {"Tools.Meter", "New", lua::MemberKind::Static},
        {"Tools.Nothing", "New", lua::MemberKind::None},
    };
    for (const auto& r : rows) {
        EXPECT_EQ(lua::FindMember(state.L(), r.cls, r.member), r.kind) << r.cls << "." << r.member;
    }
    EXPECT_EQ(reads, 0) << "no getter was called";
}

}  // namespace
