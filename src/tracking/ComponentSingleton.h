#pragma once
// ComponentSingleton<T>: the tracking SDK's lazily made, process-wide single component of type
// T (T derives from ComponentSingleton<T>). Instance() finds or creates it on first use under a
// lock: one loaded T is adopted; of several, the first is kept and the others' objects are
// destroyed at the end of the frame; with none, a T is added to the object named like T's
// type name (created and kept across scene loads when missing). While the engine is not
// started Instance() creates nothing and answers nullptr. Main thread; the instance pointer is
// still read and written atomically.

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "engine/Component.h"
#include "engine/Engine.h"
#include "engine/GameObject.h"
#include "engine/Scene.h"

namespace Wexo_SDK {

template <class T>
class ComponentSingleton : public engine::GameBehaviour {
public:
    static T* Instance() {
        T* current = s_instance.load(std::memory_order_seq_cst);
        if (current && engine::Object::IsAlive(current)) return current;
        std::lock_guard lock(s_lock);
        current = s_instance.load(std::memory_order_seq_cst);
        if ((!current || !engine::Object::IsAlive(current)) && engine::Engine::IsStarted()) {
            current = nullptr;
            std::vector<T*> found = engine::FindObjectsOfType<T>();
            if (found.empty()) {
                engine::GameObject* object = engine::GameObject::Find(T::kTypeName);
                if (!object) {
                    object = engine::GameObject::Create(std::string(T::kTypeName)).get();
                    engine::DontDestroyOnLoad(object);
                }
                current = object->template AddComponent<T>().get();
            } else {
                current = found.front();
                for (std::size_t i = 1; i < found.size(); ++i) engine::Destroy(found[i]->gameObject());
            }
            s_instance.store(current, std::memory_order_seq_cst);
        }
        return s_instance.load(std::memory_order_seq_cst);
    }

    // The instance when there is one; never creates.
    static T* Existing() {
        T* current = s_instance.load(std::memory_order_seq_cst);
        return current && engine::Object::IsAlive(current) ? current : nullptr;
    }

protected:
    ComponentSingleton() = default;
    void OnDestroy() override {
        T* self = static_cast<T*>(this);
        T* expected = self;
        s_instance.compare_exchange_strong(expected, nullptr, std::memory_order_seq_cst);
    }

private:
    static inline std::mutex s_lock;
    static inline std::atomic<T*> s_instance{nullptr};
};

}  // namespace Wexo_SDK
