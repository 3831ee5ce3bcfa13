// Runtime permissions: grants set by the platform side, requests recorded in order and
// answered in the next frame (never inside the request), everything forgotten at shutdown.

#include <gtest/gtest.h>

#include <memory>

#include "engine/Engine.h"
#include "engine/Permission.h"

namespace {

using engine::Permission;

// Checks that a permission changes only through a platform-side grant, revoke or answer, and that
// a request is answered during a later engine step. The fixture starts an engine on a manual clock
// for each test and shuts it down afterwards, because grants, recorded requests and the answer
// callback are reached through static calls and would otherwise carry over. The tests make
// requests, step the engine to let the answers arrive, and then read the grants back.
class PermissionTest : public ::testing::Test {
protected:
    void SetUp() override {
        engine::EngineConfig config;
        config.clock = std::make_shared<engine::ManualClock>();
        engine::Engine::Start(config);
    }
    void TearDown() override { engine::Engine::Shutdown(); }
};

TEST_F(PermissionTest, GrantsAndRequestsComeFromThePlatformSide) {
    EXPECT_FALSE(Permission::HasUserAuthorizedPermission(Permission::Microphone));
    Permission::RequestUserPermission(Permission::Microphone);
    engine::Engine::Get().Step(0.1f);
    EXPECT_FALSE(Permission::HasUserAuthorizedPermission(Permission::Microphone)) << "no answer set: nothing granted";
    EXPECT_EQ(Permission::Requests(), (std::vector<std::string>{"android.permission.RECORD_AUDIO"}));

    // The callback is asked by permission name and says yes to the microphone alone, so the camera
    // request below is recorded but grants nothing.
    Permission::SetRequestAnswer([](const std::string& name) { return name == Permission::Microphone; });
    Permission::RequestUserPermission(Permission::Camera);
    Permission::RequestUserPermission(Permission::Microphone);
    EXPECT_FALSE(Permission::HasUserAuthorizedPermission(Permission::Microphone)) << "answered later, not inside the call";
    engine::Engine::Get().Step(0.1f);
    EXPECT_TRUE(Permission::HasUserAuthorizedPermission(Permission::Microphone));
    EXPECT_FALSE(Permission::HasUserAuthorizedPermission(Permission::Camera));
    // Three because the request made before a callback existed still counts, and the second one
    // for the microphone is kept as a duplicate.
    EXPECT_EQ(Permission::Requests().size(), 3u);

    Permission::Revoke(Permission::Microphone);
    EXPECT_FALSE(Permission::HasUserAuthorizedPermission(Permission::Microphone));
    Permission::Grant("x");
    // Two grants are undone by one revoke, so grants are not counted.
    Permission::Grant("x");
    Permission::Revoke("x");
    EXPECT_FALSE(Permission::HasUserAuthorizedPermission("x"));
}

TEST_F(PermissionTest, ShutdownForgetsEverything) {
    Permission::Grant(Permission::Camera);
    Permission::RequestUserPermission(Permission::Camera);
    Permission::SetRequestAnswer([](const std::string&) { return true; });
    engine::Engine::Shutdown();
    engine::Engine::Start();
    EXPECT_FALSE(Permission::HasUserAuthorizedPermission(Permission::Camera));
    EXPECT_TRUE(Permission::Requests().empty());
    // Asks again after the restart, since a grant here could only come from the callback set
    // before the shutdown.
    Permission::RequestUserPermission(Permission::Camera);
    engine::Engine::Get().Step(0.1f);
    EXPECT_FALSE(Permission::HasUserAuthorizedPermission(Permission::Camera)) << "the answer went too";
}

}  // namespace
