#pragma once
// Keeps the in-game debug console (drawn with the engine's own UI, engine/EngineUI.h) above the
// widget toolkit and apart from it. It sits on the console's object: on creation it puts the
// object's canvas on top of everything (screen-space overlay, sorting order 32767); every frame
// it switches the toolkit's input off (UICamera::ignoreAllEvents) while the console's log window
// is open, or while the first touch lies on any element of the engine's UI, and on again when
// neither holds. It writes the switch only when its own answer changes, so another setter of
// the switch is not undone every frame; disabled or destroyed while it holds input off, it
// switches it on again at once. Main thread only.

#include <memory>
#include <string>
#include <vector>

#include "engine/Component.h"
#include "engine/EngineUI.h"

class DebugConsoleUICompat : public engine::GameBehaviour {
public:
    static constexpr int kTopSortingOrder = 32767;

    DebugConsoleUICompat() = default;
    // A copy has not switched anything.
    DebugConsoleUICompat(const DebugConsoleUICompat& other) : GameBehaviour(other) {}
    std::string TypeName() const override { return "DebugConsoleUICompat"; }
    std::shared_ptr<engine::Component> Clone() const override { return engine::CloneOf(*this); }

    // This component last switched the toolkit's input off.
    bool appliedIgnore() const { return appliedIgnore_; }

    static bool ShouldBlockUI();
    static bool IsPointerOverEngineUI();

protected:
    void Awake() override;
    void OnDisable() override;
    void OnDestroy() override;

private:
    void Update() override;
    void RestoreUI();

    bool appliedIgnore_ = false;
};
