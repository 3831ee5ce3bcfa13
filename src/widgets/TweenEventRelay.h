#pragma once
// Forwards the path-tween library's start, update and complete messages ("OnStart",
// "OnUpdate", "OnComplete", each with the tweened object as argument) to its three callbacks.
// The UI event relay adds it to an object when a script binds "PathTweenOnStart",
// "PathTweenOnUpdate" or "PathTweenOnComplete". Main thread only.

#include <memory>
#include <string>

#include "engine/Component.h"
#include "engine/Multicast.h"

namespace engine {
class GameObject;
}

class TweenEventRelay : public engine::GameBehaviour {
public:
    TweenEventRelay() = default;
    TweenEventRelay(const TweenEventRelay& other) : engine::GameBehaviour(other) {}
    std::string TypeName() const override { return "TweenEventRelay"; }
    std::shared_ptr<engine::Component> Clone() const override { return engine::CloneOf(*this); }

    engine::Multicast<engine::GameObject*> PathTweenOnStart;
    engine::Multicast<engine::GameObject*> PathTweenOnUpdate;
    engine::Multicast<engine::GameObject*> PathTweenOnComplete;

    void OnStart(engine::GameObject* obj) { PathTweenOnStart(obj); }
    void OnUpdate(engine::GameObject* obj) { PathTweenOnUpdate(obj); }
    void OnComplete(engine::GameObject* obj) { PathTweenOnComplete(obj); }

protected:
    // The message's argument: a scene object, or a component's object.
    void OnObjectMessage(std::string_view method, engine::Object* arg) override;
};
