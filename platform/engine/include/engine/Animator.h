#pragma once
// The animator's parameter store: named boolean, float, integer and trigger parameters that a
// state machine would read. No states or blending are run here; what is set is kept and read
// back, so code that drives an animator can be checked.
//
// A parameter has one kind, given when it is first set (or declared in the template); setting
// it again with another kind logs a warning in the engine log and changes nothing, as the
// engine does for a parameter of another type. Reading an unknown name gives false or 0. A
// trigger stays set until ResetTrigger or ConsumeTrigger (what a transition that takes it does).
// Every set is counted per parameter (setCount), so a test sees a write that changed nothing.
//
// Template fields (type "Animator"): "parameters": {"name": false | 1.5 | 2, ...} (a boolean
// declares a bool, an integer an int, another number a float). Main thread only.

#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "engine/Component.h"

namespace engine {

class Animator : public Behaviour {
public:
    enum class ParameterType { Float = 1, Int = 3, Bool = 4, Trigger = 9 };

    std::string TypeName() const override { return "Animator"; }
    std::shared_ptr<Component> Clone() const override { return CloneOf(*this); }
    void Deserialize(const nlohmann::json& fields, TemplateContext& context) override;

    void SetBool(std::string_view name, bool value);
    void SetFloat(std::string_view name, float value);
    void SetInteger(std::string_view name, int value);
    void SetTrigger(std::string_view name);
    void ResetTrigger(std::string_view name);

    bool GetBool(std::string_view name) const;
    float GetFloat(std::string_view name) const;
    int GetInteger(std::string_view name) const;
    // Whether the trigger is set now.
    bool IsTriggerSet(std::string_view name) const;
    // Clears a set trigger and says whether it was set.
    bool ConsumeTrigger(std::string_view name);

    bool HasParameter(std::string_view name) const { return params_.find(name) != params_.end(); }
    // The kind of a known parameter (Float for an unknown one).
    ParameterType GetParameterType(std::string_view name) const;
    int parameterCount() const { return static_cast<int>(params_.size()); }
    // Sets of the parameter so far (0 for an unknown one).
    int setCount(std::string_view name) const;

private:
    struct Param {
        ParameterType type = ParameterType::Float;
        float number = 0.0f;
        bool flag = false;
        int sets = 0;
    };
    // The parameter of that name and kind (made when unknown); nullptr, with a warning, when it
    // exists with another kind.
    Param* Write(std::string_view name, ParameterType type);
    std::map<std::string, Param, std::less<>> params_;
};

}  // namespace engine
