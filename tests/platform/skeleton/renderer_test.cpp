// The renderer part of the skeleton component: atlas materials on its mesh renderer, the
// override map, re-initialising, the mesh-built event, the call log.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "engine/Debug.h"
#include "engine/Engine.h"
#include "engine/GameObject.h"
#include "engine/Rendering.h"
#include "skeleton/Skeleton.h"

namespace {

using ::testing::ElementsAre;

class SkeletonRendererTest : public ::testing::Test {
protected:
    void SetUp() override {
        engine::Engine::Start();
        engine::Debug::SetConsoleOutput(false);
        a_ = std::make_shared<engine::Material>(nullptr, "A");
        b_ = std::make_shared<engine::Material>(nullptr, "B");
        // Material "a" is used by both atlases, so the data names three materials but only two
        // different ones. The resolver returns null for an unknown path.
        data_ = skeleton::SkeletonData::FromJson(
            nlohmann::json{{"atlases", {{{"name", "one"}, {"materials", {"a", "b"}}}, {{"name", "two"}, {"materials", {"a"}}}}}}, "Hero",
            [this](const std::string& path) { return path == "a" ? a_ : path == "b" ? b_ : nullptr; });
    }
    void TearDown() override { engine::Engine::Shutdown(); }
    std::shared_ptr<engine::Material> a_, b_;
    std::shared_ptr<skeleton::SkeletonData> data_;
};

TEST_F(SkeletonRendererTest, MeshBuildAssignsAtlasMaterialsOrTheirOverrides) {
    auto go = engine::GameObject::Create("Hero");
    auto mr = go->AddComponent<engine::MeshRenderer>();
    auto skel = go->AddComponent<skeleton::SkeletonAnimation>();
    int rebuilt = 0;
    int built = 0;
    skel->OnRebuild.Add([&](skeleton::SkeletonAnimation*) { ++rebuilt; });
    skel->OnMeshAndMaterialsUpdated.Add([&](skeleton::SkeletonAnimation* s) {
        ++built;
        EXPECT_EQ(s, skel.get());
    });
    // The data is set after the component was added, so nothing has been built from it yet and
    // Initialize(true) must be called to do so.
    skel->skeletonData = data_;
    skel->Initialize(true);
    EXPECT_EQ(rebuilt, 1);
    EXPECT_TRUE(mr->sharedMaterials().empty());  // built in its own late update, not here
    engine::Engine::Get().Step(0.1f);
    EXPECT_EQ(built, 1);
    // One entry for each different material, in the order of first use: the second atlas brings no
    // second a_.
    EXPECT_THAT(mr->sharedMaterials(), ElementsAre(a_, b_));
    EXPECT_THAT(skel->AtlasMaterials(), ElementsAre(a_, b_));
    // The matcher compares pointers, so a copy of a_ is enough to tell the replacement from the
    // material it replaces. The map is read at the next mesh build, and no new Initialize is
    // needed.
    auto replacement = std::make_shared<engine::Material>(*a_);
    skel->customMaterialOverride()[a_] = replacement;
    engine::Engine::Get().Step(0.1f);
    EXPECT_THAT(mr->sharedMaterials(), ElementsAre(replacement, b_));
    skel->ClearCallLog();
    engine::Engine::Get().Step(0.1f);
    EXPECT_THAT(skel->callLog(), ElementsAre("BuildMesh"));  // nothing changed: nothing assigned
    // Initialising again empties the override map, so the next build returns to a_.
    skel->Initialize(true);
    EXPECT_TRUE(skel->customMaterialOverride().empty());
    EXPECT_EQ(rebuilt, 2);
    engine::Engine::Get().Step(0.1f);
    EXPECT_THAT(mr->sharedMaterials(), ElementsAre(a_, b_));
    // The first BuildMesh is the idle frame after the log was cleared. Then come the forced
    // Initialize with its Rebuild, and the next frame's build, which assigns because the renderer
    // still held the replacement.
    EXPECT_THAT(skel->callLog(), ElementsAre("BuildMesh", "Initialize", "Rebuild", "BuildMesh", "AssignMaterials"));
    EXPECT_EQ(skel->skeleton()->color.a, 1.0f);
    // An empty object is accepted as data, and each loaded data has an id of its own.
    EXPECT_NE(data_->id(), skeleton::SkeletonData::FromJson(nlohmann::json::object(), "Other")->id());
}

TEST_F(SkeletonRendererTest, UnknownAtlasMaterialIsRefused) {
    // Three refusals: a path the resolver answers with null, a number where a path belongs, and
    // atlases that are no list. The error comes while loading, before any renderer could be given
    // a missing material.
    EXPECT_THROW(skeleton::SkeletonData::FromJson(nlohmann::json{{"atlases", {{{"name", "x"}, {"materials", {"missing"}}}}}}, "X",
                                                  [](const std::string&) { return nullptr; }),
                 std::invalid_argument);
    EXPECT_THROW(skeleton::SkeletonData::FromJson(nlohmann::json{{"atlases", {{{"name", "x"}, {"materials", {3}}}}}}, "X"),
                 std::invalid_argument);
    EXPECT_THROW(skeleton::SkeletonData::FromJson(nlohmann::json{{"atlases", 3}}, "X"), std::invalid_argument);
}

}  // namespace
