#pragma once
// The local log buffer, a component on the root object's scene object.
// Completed by the core-services work: only the members used so far.

#include <string>
#include <string_view>

#include "engine/Component.h"

class ADLocalLog : public engine::GameBehaviour {
public:
    static constexpr std::string_view kTypeName = "ADLocalLog";
    std::string TypeName() const override { return std::string(kTypeName); }

protected:
    void Awake() override;
};
