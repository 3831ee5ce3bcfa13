#pragma once
// A component carried by object templates: tells the scripts when its object wakes ("Start")
// and when it is destroyed ("Destroy") under the id configured on the template, and passes on
// the animation events of the object's clips under the object's instance id. The Lua host hooks
// its handler onto gameobjectNotify while it is initialised. Main thread only.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "core/YarrowhallDelegates.h"
#include "engine/Component.h"

class LuaModule;

class LuaGameObjectBridge : public engine::GameBehaviour {
public:
    static constexpr std::string_view kTypeName = "LuaGameObjectBridge";
    std::string TypeName() const override { return std::string(kTypeName); }
    std::shared_ptr<engine::Component> Clone() const override { return engine::CloneOf(*this); }
    // Reads "LuaObjectID" (a whole number).
    void Deserialize(const nlohmann::json& fields, engine::TemplateContext& context) override;

    // Id text, message ("Start", "Destroy" or an animation event's name).
    static inline YarrowhallDelegates::StringDelegate gameobjectNotify;

    // The id the scripts know the object by; -1: neither "Start" nor "Destroy" is sent.
    std::int32_t LuaObjectID = -1;

    // The target of the animation events of the object's clips: an event with a name is passed
    // on under the instance id of this component's scene object, whatever LuaObjectID holds.
    void OnAnimEvent(const std::string& eventName);

    // The Lua host module found when the component woke (nullptr when there was none).
    std::shared_ptr<LuaModule> luaModule() const { return luaModule_.lock(); }

protected:
    void Awake() override;
    void OnDestroy() override;

private:
    std::weak_ptr<LuaModule> luaModule_;
};
