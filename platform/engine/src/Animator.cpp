/*
 * Keeps a table of named parameters, each holding a type, a value and a count of its writes.
 * Deserialize fills the table from template JSON, and the setters go through Write, which creates
 * a missing entry, refuses a write of another type and counts the ones it accepts. The value
 * getters only look up, so asking for an unknown name adds nothing and gives false or zero.
 * ConsumeTrigger is the one reader that also changes state, as it clears the trigger it reports.
 */
#include "engine/Animator.h"

#include <cmath>

#include "engine/Debug.h"
#include "engine/GameObject.h"
#include "engine/Template.h"

namespace engine {

namespace {

const char* KindName(Animator::ParameterType t) {
    switch (t) {
        case Animator::ParameterType::Float: return "Float";
        case Animator::ParameterType::Int: return "Int";
        case Animator::ParameterType::Bool: return "Bool";
        case Animator::ParameterType::Trigger: return "Trigger";
    }
    return "?";
}

}  // namespace

void Animator::Deserialize(const nlohmann::json& fields, TemplateContext& context) {
    auto it = fields.find("parameters");
    if (it == fields.end()) return;
    const nlohmann::json& given = *it;
    // Tested before the loop because p.key() is valid only on the iterator of a JSON object.
    if (!given.is_object()) context.Fail("parameters", "expected an object of parameter names and values");
    for (auto p = given.begin(); p != given.end(); ++p) {
        Param param;
        if (p->is_boolean()) {
            param.type = ParameterType::Bool;
            param.flag = p->get<bool>();
        } else if (p->is_number_integer()) {
            // Integers are tested before is_number, which is true for them too: 3 becomes an Int
            // and 3.0 a Float.
            param.type = ParameterType::Int;
            param.number = static_cast<float>(p->get<long long>());
        } else if (p->is_number()) {
            param.type = ParameterType::Float;
            param.number = p->get<float>();
        } else {
            context.Fail("parameters", "the parameter \"" + p.key() + "\" needs a boolean or a number");
        }
        // Replaces the whole entry of a name already present, its type and write count included.
        params_[p.key()] = param;
    }
}

Animator::Param* Animator::Write(std::string_view name, ParameterType type) {
    auto it = params_.find(name);
    // The first write of an unknown name fixes its type; later writes must use the same one.
    if (it == params_.end()) it = params_.emplace(std::string(name), Param{type, 0.0f, false, 0}).first;
    if (it->second.type != type) {
        Debug::LogWarning("Animator: parameter '" + std::string(name) + "' is a " + KindName(it->second.type) +
                          ", not a " + KindName(type) + (gameObject() != nullptr ? " (" + gameObject()->name() + ")" : ""));
        return nullptr;
    }
    // Counts accepted writes, even those that leave the value as it was; ResetTrigger counts as
    // well.
    ++it->second.sets;
    return &it->second;
}

void Animator::SetBool(std::string_view name, bool value) {
    if (Param* p = Write(name, ParameterType::Bool)) p->flag = value;
}
void Animator::SetFloat(std::string_view name, float value) {
    if (Param* p = Write(name, ParameterType::Float)) p->number = value;
}
void Animator::SetInteger(std::string_view name, int value) {
    if (Param* p = Write(name, ParameterType::Int)) p->number = static_cast<float>(value);
}
void Animator::SetTrigger(std::string_view name) {
    if (Param* p = Write(name, ParameterType::Trigger)) p->flag = true;
}
void Animator::ResetTrigger(std::string_view name) {
    if (Param* p = Write(name, ParameterType::Trigger)) p->flag = false;
}

bool Animator::GetBool(std::string_view name) const {
    auto it = params_.find(name);
    return it != params_.end() && it->second.type == ParameterType::Bool && it->second.flag;
}
float Animator::GetFloat(std::string_view name) const {
    auto it = params_.find(name);
    return it != params_.end() && it->second.type == ParameterType::Float ? it->second.number : 0.0f;
}
int Animator::GetInteger(std::string_view name) const {
    auto it = params_.find(name);
    // Int values live in the float field, so they are rounded back to a whole number here.
    return it != params_.end() && it->second.type == ParameterType::Int ? static_cast<int>(std::lround(it->second.number)) : 0;
}
bool Animator::IsTriggerSet(std::string_view name) const {
    auto it = params_.find(name);
    return it != params_.end() && it->second.type == ParameterType::Trigger && it->second.flag;
}
// Returns true once per set trigger: the flag is cleared on the way out, while the write count
// stays.
bool Animator::ConsumeTrigger(std::string_view name) {
    auto it = params_.find(name);
    if (it == params_.end() || it->second.type != ParameterType::Trigger || !it->second.flag) return false;
    it->second.flag = false;
    return true;
}
// An unknown name also gives Float, so the result alone does not show that a parameter exists.
Animator::ParameterType Animator::GetParameterType(std::string_view name) const {
    auto it = params_.find(name);
    return it != params_.end() ? it->second.type : ParameterType::Float;
}
int Animator::setCount(std::string_view name) const {
    auto it = params_.find(name);
    return it != params_.end() ? it->second.sets : 0;
}

}  // namespace engine
