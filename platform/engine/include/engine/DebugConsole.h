#pragma once
// The packaged in-game debug console, in the part the app uses: its manager component, which
// lives on the console's object (made from the template "UI/InGameDebugConsole" in debug runs),
// and whether its log window is open. The console draws with the engine's own UI
// (engine/EngineUI.h); its collapsed button and its window are elements of its canvas.
//
// DebugConsoleManager::Instance() is the live manager (the first one woken while none lives;
// cleared when it is destroyed), nullptr when the scene has none. Main thread only.

#include <memory>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "engine/Component.h"
#include "engine/Template.h"

namespace engine {

class DebugConsoleManager : public GameBehaviour {
public:
    DebugConsoleManager() = default;
    DebugConsoleManager(const DebugConsoleManager& other) : GameBehaviour(other), visible_(other.visible_) {}
    ~DebugConsoleManager() override;
    std::string TypeName() const override { return "DebugConsoleManager"; }
    std::shared_ptr<Component> Clone() const override { return CloneOf(*this); }
    // {"logWindowVisible": false}
    void Deserialize(const nlohmann::json& fields, TemplateContext& context) override;

    static DebugConsoleManager* Instance();

    bool IsLogWindowVisible() const { return visible_; }
    // The user opens the log window (tapping the collapsed button) or closes it.
    void ShowLogWindow() { visible_ = true; }
    void HideLogWindow() { visible_ = false; }

protected:
    void Awake() override;
    void OnDestroy() override;

private:
    bool visible_ = false;
};

void RegisterDebugConsoleComponents();

}  // namespace engine
