#include "core/RadavClientBoot.h"

#include "core/RadavClient.h"
#include "engine/GameObject.h"
#include "engine/Scene.h"

void CreateRootObject() {
    if (engine::FindObjectOfType<RadavClient>() != nullptr) return;
    auto object = engine::GameObject::Create("RadavClient");
    object->AddComponent<RadavClient>();
}
