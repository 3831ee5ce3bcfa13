#pragma once
// Raises or lowers the drawing depth of every toolkit widget under its object (the object
// itself and inactive ones included) by one offset and restores it later, so a whole group (a
// card being dragged) comes in front of its neighbours and goes back. After each change the
// nearest panel at or above the object is marked dirty and rebuilds its draw calls; without
// such a panel the refresh is skipped. The offset cannot change while it is applied: the write
// is refused with an error in the log and the old value stays, so Recover subtracts what was
// added. Main thread only.

#include <memory>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "engine/Component.h"
#include "engine/Template.h"

class DepthUnifier : public engine::GameBehaviour {
public:
    DepthUnifier() = default;
    // A copy starts not adjusted.
    DepthUnifier(const DepthUnifier& other) : GameBehaviour(other), depthOffset_(other.depthOffset_) {}
    std::string TypeName() const override { return "DepthUnifier"; }
    std::shared_ptr<engine::Component> Clone() const override { return engine::CloneOf(*this); }
    // {"depthOffset": 100}
    void Deserialize(const nlohmann::json& fields, engine::TemplateContext& context) override;

    int DepthOffset() const { return depthOffset_; }
    void set_DepthOffset(int offset);
    bool IsAdjusted() const { return adjusted_; }

    void AdjustOffset();
    void Recover();

private:
    void Apply(int delta);
    int depthOffset_ = 0;
    bool adjusted_ = false;
};
