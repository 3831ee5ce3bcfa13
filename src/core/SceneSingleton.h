#pragma once
// An app-wide single instance of a scene component T that lives on a scene object kept across
// scene loads, made on first use. T derives from SceneSingleton<T>, implements Initialize() and
// names its full type in `static constexpr std::string_view kTypeName` (for example
// "Corlanix.CoroutineManager"), the name of the scene object that Instance() creates.
// Main thread only.
//
// Hooks (a subclass that overrides one calls the base version):
//   Awake()             the creation hook: a second live instance destroys its own scene object;
//                       otherwise this component becomes the instance, Initialize() runs and the
//                       object is kept across scene loads.
//   OnApplicationQuit() the quit hook: forgets the instance.
//   OnDestroy()         the destruction hook: forgets the instance when it is this component.

#include <memory>
#include <string>
#include <string_view>

#include "engine/Component.h"
#include "engine/GameObject.h"
#include "engine/Scene.h"

namespace Corlanix {

template <class T>
class SceneSingleton : public engine::GameBehaviour {
public:
    // The live instance: the recorded one, else the first T on an active object of the loaded
    // scenes, else a new one on a new scene object named T::kTypeName.
    static T* Instance() {
        if (IsValid()) return instance_.lock().get();
        instance_.reset();
        if (T* found = engine::FindObjectOfType<T>()) {
            instance_ = std::static_pointer_cast<T>(found->shared_from_this());
        }
        if (!IsValid()) {
            auto object = engine::GameObject::Create(std::string(T::kTypeName));
            auto component = object->template AddComponent<T>();
            // Awake has recorded the component and run Initialize (the object is active); record
            // it here as well in case the engine defers Awake.
            if (!IsValid()) instance_ = component;
            engine::DontDestroyOnLoad(object.get());
        }
        return instance_.lock().get();
    }

    // Whether the recorded instance is a live component.
    static bool IsValid() {
        auto current = instance_.lock();
        return current != nullptr && engine::Object::IsAlive(current.get());
    }

protected:
    void Awake() override {
        auto self = std::static_pointer_cast<T>(this->shared_from_this());
        if (IsValid() && instance_.lock() != self) {
            engine::Destroy(gameObject());
            return;
        }
        instance_ = self;
        Initialize();
        engine::DontDestroyOnLoad(gameObject());
    }
    void OnApplicationQuit() override { instance_.reset(); }
    void OnDestroy() override {
        auto current = instance_.lock();
        if (current && static_cast<SceneSingleton*>(current.get()) == this) instance_.reset();
    }
    virtual void Initialize() = 0;

private:
    static inline std::weak_ptr<T> instance_;
};

}  // namespace Corlanix
