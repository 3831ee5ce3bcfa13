#pragma once
// A slot machine on the engine stand-in stepped with a fixed frame time: symbol templates made
// from template JSON, a controller configured before it wakes, reels below it with their cell
// positions, and the engine log's errors, warnings and information lines.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/Debug.h"
#include "engine/Engine.h"
#include "engine/GameObject.h"
#include "engine/Random.h"
#include "engine/Scene.h"
#include "engine/Template.h"
#include "engine/Time.h"
#include "minigames/SceneObjectPool.h"
#include "minigames/Slots.h"
#include "minigames/Theme2Slots.h"
#include "uikit/UIKit.h"

namespace slots {

class SlotsTest : public ::testing::Test {
protected:
    static constexpr float kFrame = 0.125f;  // exact in binary

    void SetUp() override {
        engine::Debug::SetConsoleOutput(false);
        engine::EngineConfig config;
        clock_ = std::make_shared<engine::ManualClock>();
        config.clock = clock_;
        engine::Engine::Start(config);
        engine::Debug::AddMessageHandler([this](engine::LogType type, const std::string& text, const std::string&) {
            if (type == engine::LogType::Error) errors.push_back(text);
            if (type == engine::LogType::Warning) warnings.push_back(text);
            if (type == engine::LogType::Log) infos.push_back(text);
        });
        uikit::RegisterComponents();
        RegisterSlotsComponents();
        SlotsData::speedLevel = 1.0f;
        SlotsData::bet = 0.0f;
    }
    void TearDown() override {
        engine::Engine::Shutdown();
        SlotsData::speedLevel = 1.0f;
        SlotsData::bet = 0.0f;
    }

    void Step(float dt = kFrame, int frames = 1) {
        for (int i = 0; i < frames; ++i) {
            clock_->Advance(dt);
            engine::Engine::Get().Step(dt);
        }
    }

    // A detached template with a SlotsCell (or the given cell type) and the given cell fields.
    std::shared_ptr<engine::GameObject> Symbol(const std::string& name, const std::string& cellFields = "{}",
                                               const std::string& cellType = "SlotsCell") {
        return engine::Template::Parse(R"({"name": ")" + name + R"(", "components": [{"type": ")" + cellType +
                                           R"(", "fields": )" + cellFields + "}]}",
                                       name, name + ".prefab.json", {});
    }

    struct MachineSpec {
        int rowCount = 3;
        int colCount = 1;
        float pitch = 200.0f;
        float dampingHeight = 30.0f;
        std::vector<std::pair<std::string, std::shared_ptr<engine::GameObject>>> symbols;
        std::vector<LongSymbolConfig> longs;
        std::vector<std::string> replacements;
        int instanceSymbolCount = 0;
        SpinType spinType = SpinType::Vertical;
        SlotsDirection direction = SlotsDirection::UpToDown;
    };

    // The controller on a new object, configured before it wakes.
    std::shared_ptr<SlotsController> Machine(const MachineSpec& spec) {
        auto go = engine::GameObject::Create("Machine");
        go->SetActive(false);
        auto c = go->AddComponent<SlotsController>();
        c->rowCount = spec.rowCount;
        c->colCount = spec.colCount;
        c->symbolSizePlusMargin = spec.pitch;
        c->dampingHeight = spec.dampingHeight;
        for (const auto& [n, t] : spec.symbols) c->usingSymbols.push_back({n, t});
        c->longSymbolConfigs = spec.longs;
        c->usingReplaceSymbols = spec.replacements;
        c->instanceSymbolCount = spec.instanceSymbolCount;
        c->spinType = spec.spinType;
        c->slotsDirection = spec.direction;
        go->SetActive(true);
        return c;
    }

    // A reel below the controller with rowCount + 1 cell positions one pitch apart, index 0 at
    // the bottom (y = 0) or, for a horizontal machine, at x = 0.
    template <class R = SlotsReel>
    std::shared_ptr<R> Reel(SlotsController& c, int column = 0) {
        auto go = engine::GameObject::Create("Reel" + std::to_string(column), c.gameObject());
        go->localPosition = {static_cast<float>(column) * 1000.0f, 500.0f, 0.0f};
        auto r = go->AddComponent<R>();
        r->set_controller(&c);
        for (int j = 0; j <= c.rowCount; ++j) {
            const float d = static_cast<float>(j) * c.symbolSizePlusMargin;
            r->symbolPos.push_back(c.spinType == SpinType::Vertical ? engine::Vector3{0, d, 0} : engine::Vector3{d, 0, 0});
        }
        return r;
    }

    // The names a reel shows, bottom first ("-" for an empty slot).
    static std::vector<std::string> Shown(const SlotsReel& r) {
        std::vector<std::string> out;
        for (const auto& cell : r.slotsCells) out.push_back(cell ? cell->symbolName : "-");
        return out;
    }

    std::shared_ptr<engine::ManualClock> clock_;
    std::vector<std::string> errors;
    std::vector<std::string> warnings;
    std::vector<std::string> infos;
};

}  // namespace slots
