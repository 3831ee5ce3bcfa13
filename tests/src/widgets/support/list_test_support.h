/*
 * ListTest starts the engine without a resource folder: Spawn parses a JSON tree straight into a
 * template, puts a copy into the scene and keeps it in roots_. A test then calls Step to let the
 * list lay itself out and ExpectLiveRange to compare the content's children with the list's index
 * range. Warnings are just collected, but an error still in the list at tear-down fails the test.
 */
#pragma once
// Scaffolding of the list and toolkit-addition tests: an engine on a manual clock at 1/60 s
// frames, scenes built from JSON templates, and checks of a recycling list's invariants.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/Debug.h"
#include "engine/Engine.h"
#include "engine/GameObject.h"
#include "engine/Scene.h"
#include "engine/Template.h"
#include "engine/Time.h"
#include "uikit/UIKit.h"
#include "widgets/UILoopScrollView.h"

namespace listtest {

using nlohmann::json;

class ListTest : public ::testing::Test {
public:
    void SetUp() override {
        uikit::RegisterComponents();
        RegisterListComponents();
        clock_ = std::make_shared<engine::ManualClock>();
        engine::EngineConfig config;
        config.clock = clock_;
        // The size is read from the members here, so a test class that needs another screen must
        // set them before this SetUp runs.
        config.screenHeight = screenHeight;
        config.screenWidth = screenWidth;
        config.platform = engine::RuntimePlatform::Other;
        engine::Engine::Start(config);
        engine::Debug::SetConsoleOutput(false);
        engine::Debug::AddMessageHandler([this](engine::LogType type, const std::string& message, const std::string&) {
            if (type == engine::LogType::Warning) warnings.push_back(message);
            if (type == engine::LogType::Error || type == engine::LogType::Exception) errors.push_back(message);
        });
    }
    void TearDown() override {
        engine::Engine::Shutdown();
        // The message is evaluated just when the check fails, so front() is not called on an empty
        // list.
        EXPECT_TRUE(errors.empty()) << errors.front();
    }
    void Step(float dt = 1.0f / 60.0f) {
        clock_->Advance(dt);
        engine::Engine::Get().Step(dt);
    }
    // The returned pointer does not own the object; roots_ holds the shared reference.
    engine::GameObject* Spawn(const json& tree) {
        // The resolver answers each asset reference with null, so trees given to Spawn should not
        // depend on loaded assets.
        auto tmpl = engine::Template::Parse(tree.dump(), "Scene", "test",
                                            [](std::string_view, engine::ResourceType) { return nullptr; });
        roots_.push_back(engine::Instantiate(*tmpl));
        return roots_.back().get();
    }

    int screenWidth = 1920;
    int screenHeight = 1080;
    std::vector<std::string> warnings;
    std::vector<std::string> errors;

protected:
    std::shared_ptr<engine::ManualClock> clock_;
    std::vector<std::shared_ptr<engine::GameObject>> roots_;
};

// A widget object of the given size.
inline json Box(const std::string& name, int w, int h, json extra = json::array()) {
    json comps = json::array({{{"type", "UIWidget"}, {"fields", {{"width", w}, {"height", h}}}}});
    for (auto& c : extra) comps.push_back(c);
    return {{"name", name}, {"components", comps}};
}

// The children of a list's content match its live range: as many, in index order, named
// "<template>_<index>" with the template of `templateOf`.
inline void ExpectLiveRange(UILoopScrollView& list, const std::function<std::string(int)>& templateOf,
                            const std::string& where) {
    engine::GameObject* content = list.content();
    ASSERT_NE(content, nullptr);
    // itemTypeEnd is exclusive. The assertion leaves this helper on a mismatch, before GetChild is
    // called with an index the content may not have, but the calling test goes on.
    ASSERT_EQ(content->childCount(), list.itemTypeEnd - list.itemTypeStart) << where;
    for (int i = list.itemTypeStart; i < list.itemTypeEnd; ++i) {
        // For a live range of 3 to 7, index 3 is child 0 and index 6 is child 3. With
        // reverseDirection the order flips: index 3 is child 7 - 1 - 3 = 3 and index 6 is child 0.
        const int child = list.reverseDirection ? list.itemTypeEnd - 1 - i : i - list.itemTypeStart;
        EXPECT_EQ(content->GetChild(child)->name(), templateOf(i) + "_" + std::to_string(i)) << where;
        EXPECT_TRUE(content->GetChild(child)->activeSelf()) << where;
    }
}

}  // namespace listtest
