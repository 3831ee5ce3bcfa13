#pragma once
// The registry of component types by name, through which templates and
// GameObject::AddComponent(typeName) create components. Every subsystem registers its own
// component types, under the names their TypeName() returns. Registrations describe types, not
// state: they stay across Engine::Shutdown. Main thread only.

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace engine {

class Component;
class GameObject;

// Makes a new component for `object`. It may return it unattached (the caller attaches it) or
// already added to `object`.
using ComponentCreator = std::function<std::shared_ptr<Component>(GameObject& object)>;

class ComponentFactory {
public:
    // Registers (or replaces) the creator of a type name. An empty name or creator throws
    // std::invalid_argument.
    static void Register(std::string typeName, ComponentCreator creator);
    // Registers T, default-constructed, under typeName.
    template <class T>
    static void Register(std::string typeName) {
        Register(std::move(typeName), [](GameObject&) -> std::shared_ptr<Component> { return std::make_shared<T>(); });
    }
    static void Unregister(std::string_view typeName);
    static bool IsRegistered(std::string_view typeName);
    static std::vector<std::string> RegisteredTypes();

    // A new component of that type added to `object` (its Awake runs as for AddComponent).
    // An unknown name throws std::invalid_argument.
    static std::shared_ptr<Component> Create(std::string_view typeName, GameObject& object);
};

}  // namespace engine
