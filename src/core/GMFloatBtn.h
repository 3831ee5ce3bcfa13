#pragma once
// The floating debug button that asks the game server for the game-master menu.
// Completed by the debug-helpers work: only the members used so far.

#include <string>
#include <string_view>

#include "engine/Component.h"

class GMFloatBtn : public engine::GameBehaviour {
public:
    static constexpr std::string_view kTypeName = "GMFloatBtn";
    std::string TypeName() const override { return std::string(kTypeName); }

protected:
    void Awake() override;
};
