/*
 * Reduces a message's argument to a scene object and hands it to the handler chosen by the message
 * name.
 */
#include "widgets/TweenEventRelay.h"

#include "engine/GameObject.h"

void TweenEventRelay::OnObjectMessage(std::string_view method, engine::Object* arg) {
    engine::GameObject* go = dynamic_cast<engine::GameObject*>(arg);
    if (go == nullptr) {
        if (auto* c = dynamic_cast<engine::Component*>(arg)) go = c->gameObject();
    }
    // An argument of neither kind leaves go null, and the handler still runs with it.
    if (method == "OnStart") {
        OnStart(go);
    } else if (method == "OnUpdate") {
        OnUpdate(go);
    } else if (method == "OnComplete") {
        OnComplete(go);
    }
}
