#pragma once
// A reference from a component to another scene object or component that may be destroyed
// before it: the raw pointer for use, a weak reference to tell whether it still lives. get()
// gives nullptr once the referent is gone (destroyed or freed). Remap points a copy made by
// Instantiate at the copy of its referent. Main thread only.

#include <memory>
#include <type_traits>

#include <nlohmann/json.hpp>

#include "engine/GameObject.h"
#include "engine/Object.h"
#include "engine/Template.h"

template <class T>
class SceneRef {
public:
    SceneRef() = default;
    SceneRef(T* object) { set(object); }  // NOLINT: implicit on purpose, as a plain pointer

    T* get() const {
        // The answer a lock() would give (on the main thread nothing frees the referent between
        // the two reads), without the atomic counts of taking and dropping a reference.
        if (ref_.expired() || ptr_->IsDestroyed()) return nullptr;
        return ptr_;
    }
    void set(T* object) {
        ptr_ = object;
        ref_ = object != nullptr ? std::weak_ptr<engine::Object>(object->weak_from_this()) : std::weak_ptr<engine::Object>();
    }
    SceneRef& operator=(T* object) {
        set(object);
        return *this;
    }
    T* operator->() const { return get(); }
    explicit operator bool() const { return get() != nullptr; }
    void Remap(const engine::InstanceMap& map) { set(get() != nullptr ? map.Map(ptr_) : nullptr); }

private:
    T* ptr_ = nullptr;
    std::weak_ptr<engine::Object> ref_;
};

// Reads the reference field `name` of a template into `out` when present: an object reference
// for SceneRef<engine::GameObject>, a component reference otherwise (null clears it).
template <class T>
void ReadSceneRef(const nlohmann::json& fields, const char* name, SceneRef<T>& out, engine::TemplateContext& context) {
    auto it = fields.find(name);
    if (it == fields.end()) return;
    if constexpr (std::is_same_v<T, engine::GameObject>) {
        out = context.ResolveObject(*it);
    } else {
        out = context.ResolveComponent<T>(*it);
    }
}
