#pragma once
// The profiler's runner components live on hidden scene objects of their own, kept across scene
// loads and made on first need. `slot` is the class's pointer to its runner, cleared by the
// runner's OnDestroy. Main thread.

#include "engine/Engine.h"
#include "engine/GameObject.h"
#include "engine/Scene.h"

namespace Zt {

// The live runner in slot, else a new object `name` with a new runner; nullptr (and slot
// cleared) without a running engine.
template <class Runner>
Runner* EnsureHiddenRunner(Runner*& slot, const char* name) {
    if (slot != nullptr && engine::Object::IsAlive(slot)) return slot;
    slot = nullptr;
    if (!engine::Engine::IsStarted()) return nullptr;
    auto object = engine::GameObject::Create(name);
    engine::DontDestroyOnLoad(object.get());
    slot = object->template AddComponent<Runner>().get();
    return slot;
}

// Destroys the runner's object at once (test resets) and clears slot.
template <class Runner>
void DestroyHiddenRunner(Runner*& slot) {
    if (slot != nullptr && engine::Object::IsAlive(slot)) engine::DestroyImmediate(slot->gameObject());
    slot = nullptr;
}

}  // namespace Zt
