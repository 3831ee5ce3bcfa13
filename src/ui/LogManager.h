#pragma once
// The debug log view: error pop-ups for developers, a component on the root object's scene object.
// Completed by the UI views work: only the members used so far.

#include <string>
#include <string_view>

#include "engine/Component.h"

class LogManager : public engine::GameBehaviour {
public:
    static constexpr std::string_view kTypeName = "LogManager";
    std::string TypeName() const override { return std::string(kTypeName); }

protected:
    void Awake() override;
};
