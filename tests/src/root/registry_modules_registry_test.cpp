// The module registry of the root object: refusal of a second module of a name, release on
// removal, insertion order, typed lookup.

#include "root_test_support.h"

namespace {

using namespace roottest;

// Exercises the root object's module registry through a component that is attached to a game
// object but never stepped through a frame, so the registry holds only what a test adds. The fake
// modules write their calls into the shared trace record. The tests compare that record with the
// registry's lookups and count, which shows both what was released and in which order.
class RegistryTest : public RootEngineTest {
protected:
    void SetUp() override {
        RootEngineTest::SetUp();
        // The component alone, never started: no start-up sequence runs.
        object_ = engine::GameObject::Create("Root");
        root = object_->AddComponent<RadavClient>();
    }
    void TearDown() override {
        // The test's own reference goes before the base class shuts the engine down and resets the
        // process-wide state.
        root.reset();
        RootEngineTest::TearDown();
    }

    // Expects the add to succeed, so it suits only names not yet registered. The returned pointer
    // lets a test set failure flags after registration.
    std::shared_ptr<FakeModule> Add(const std::string& name) {
        auto module = std::make_shared<FakeModule>(name);
        EXPECT_TRUE(root->AddModule(module));
        return module;
    }

    std::shared_ptr<engine::GameObject> object_;
    std::shared_ptr<RadavClient> root;
};

TEST_F(RegistryTest, ASecondModuleOfTheSameNameIsRefusedWithTheErrorAndTheFirstStays) {
    auto first = Add("LuaModule");
    // A different type under the same name shows that the name alone decides the refusal.
    auto second = std::make_shared<OtherFakeModule>("LuaModule");
    EXPECT_FALSE(root->AddModule(second));
    EXPECT_TRUE(Logged("Error: RadavClient.AddModule Failed ,LuaModule always added"));
    EXPECT_EQ(root->FindModule("LuaModule"), first);
    EXPECT_EQ(root->ModuleCount(), 1);
    EXPECT_FALSE(root->AddModule(nullptr));
    EXPECT_TRUE(Calls().empty()) << "adding initialises nothing";
}

TEST_F(RegistryTest, RemovingReleasesTheModuleFirstAndOnlyWhenRegistered) {
    Add("NativeModule");
    Add("LuaModule");
    bool registeredDuringRelease = false;

    root->RemoveModule("NetModule");  // not registered: nothing released
    EXPECT_TRUE(Calls().empty());
    EXPECT_EQ(root->ModuleCount(), 2);

    // Looks itself up from inside its own release, then calls the base so the release is still
    // recorded. The flag starts false, so true proves both that the callback ran and that the
    // entry was still there.
    struct Probe : FakeModule {
        using FakeModule::FakeModule;
        RadavClient* registry = nullptr;
        bool* seen = nullptr;
        void OnRelease() override {
            *seen = registry->HasModule(Name());
            FakeModule::OnRelease();
        }
    };
    auto probe = std::make_shared<Probe>("InputModule");
    probe->registry = root.get();
    probe->seen = &registeredDuringRelease;
    root->AddModule(probe);

    root->RemoveModule("InputModule");
    EXPECT_TRUE(registeredDuringRelease) << "released while still registered, removed after";
    EXPECT_FALSE(root->HasModule("InputModule"));
    EXPECT_EQ(Calls(), (Lines{"InputModule.OnRelease"}));
    EXPECT_EQ(root->ModuleCount(), 2);
}

TEST_F(RegistryTest, RemoveAllReleasesInInsertionOrderThenEmpties) {
    root->RemoveAllModules();  // empty: nothing happens
    EXPECT_EQ(root->ModuleCount(), 0);
    EXPECT_TRUE(Calls().empty());

    // This order is not alphabetical: a registry sorted by name would put InputModule first and
    // fail the comparison below.
    for (const char* name : {"NativeModule", "InputModule", "LuaModule", "NetModule"}) Add(name);
    Lines names;
    for (const auto& entry : root->Modules()) names.push_back(entry.first);
    EXPECT_EQ(names, (Lines{"NativeModule", "InputModule", "LuaModule", "NetModule"}));

    root->RemoveAllModules();
    EXPECT_EQ(Calls(), (Lines{"NativeModule.OnRelease", "InputModule.OnRelease", "LuaModule.OnRelease",
                              "NetModule.OnRelease"}));
    EXPECT_EQ(root->ModuleCount(), 0);
    root->RemoveAllModules();  // a second walk finds the registry empty
    EXPECT_EQ(Calls().size(), 4u);
}

TEST_F(RegistryTest, AReleaseErrorStopsTheWalkAndKeepsTheRegistry) {
    Add("NativeModule");
    Add("InputModule")->throwOnRelease = true;
    Add("LuaModule");
    EXPECT_THROW(root->RemoveAllModules(), std::runtime_error);
    // The fake records its call before throwing, so the failing module is listed while LuaModule,
    // behind it, is never reached. The count stays 3, including the already released NativeModule.
    EXPECT_EQ(Calls(), (Lines{"NativeModule.OnRelease", "InputModule.OnRelease"}));
    EXPECT_EQ(root->ModuleCount(), 3);
}

TEST_F(RegistryTest, TypedLookupGivesNoneForAnotherTypeOrAMissingName) {
    auto net = std::make_shared<OtherFakeModule>("NetModule");
    root->AddModule(net);
    auto lua = Add("LuaModule");

    EXPECT_EQ(root->FindModule<OtherFakeModule>("NetModule"), net);
    // OtherFakeModule derives from FakeModule, so a plain FakeModule found under the right name
    // still fails the narrower type.
    EXPECT_EQ(root->FindModule<OtherFakeModule>("LuaModule"), nullptr) << "a module of another type";
    EXPECT_EQ(root->FindModule<FakeModule>("LuaModule"), lua);
    EXPECT_EQ(root->FindModule<FakeModule>("Missing"), nullptr);
    EXPECT_EQ(root->FindModule("Missing"), nullptr);
    EXPECT_TRUE(root->HasModule("NetModule"));
    EXPECT_FALSE(root->HasModule("Missing"));

    // The registry as the modules see it.
    Corlanix::IGameModuleManager& registry = *root;
    EXPECT_EQ(registry.FindModule("LuaModule"), lua);
    EXPECT_EQ(registry.ModuleCount(), 2);
}

}  // namespace
