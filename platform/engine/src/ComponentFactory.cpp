/*
 * Creates components from their type names through a process-wide table of creator functions. The
 * table starts with the built-in types and can be changed by registering and unregistering. Create
 * looks up the name, runs its creator and makes sure that the result ends up on the requested
 * object, throwing if the name is unknown or the creator gives nothing usable.
 */
#include "engine/ComponentFactory.h"

#include <map>
#include <stdexcept>

#include "EngineInternal.h"
#include "engine/Animation.h"
#include "engine/Animator.h"
#include "engine/Audio.h"
#include "engine/Component.h"
#include "engine/GameObject.h"
#include "engine/Physics.h"

namespace engine {
namespace {

// The transparent std::less<> lets find take a string_view without building a string.
std::map<std::string, ComponentCreator, std::less<>>& Registry() {
    // The engine's own component types are known from the start.
    static std::map<std::string, ComponentCreator, std::less<>> registry{
        {"Animation", [](GameObject&) -> std::shared_ptr<Component> { return std::make_shared<Animation>(); }},
        {"Animator", [](GameObject&) -> std::shared_ptr<Component> { return std::make_shared<Animator>(); }},
        {"AudioSource", [](GameObject&) -> std::shared_ptr<Component> { return std::make_shared<AudioSource>(); }},
        {"BoxCollider", [](GameObject&) -> std::shared_ptr<Component> { return std::make_shared<BoxCollider>(); }},
        {"SphereCollider", [](GameObject&) -> std::shared_ptr<Component> { return std::make_shared<SphereCollider>(); }},
    };
    return registry;
}

}  // namespace

void ComponentFactory::Register(std::string typeName, ComponentCreator creator) {
    if (typeName.empty()) throw std::invalid_argument("ComponentFactory::Register: empty type name");
    if (!creator) throw std::invalid_argument("ComponentFactory::Register: no creator for " + typeName);
    // A name already present gets the new creator, and this includes the built-in names.
    Registry()[std::move(typeName)] = std::move(creator);
}

void ComponentFactory::Unregister(std::string_view typeName) {
    auto& registry = Registry();
    // Unknown names are ignored.
    if (auto it = registry.find(typeName); it != registry.end()) registry.erase(it);
}

bool ComponentFactory::IsRegistered(std::string_view typeName) { return Registry().find(typeName) != Registry().end(); }

std::vector<std::string> ComponentFactory::RegisteredTypes() {
    std::vector<std::string> names;
    // The map is ordered, so the names come out sorted.
    for (const auto& [name, creator] : Registry()) names.push_back(name);
    return names;
}

std::shared_ptr<Component> ComponentFactory::Create(std::string_view typeName, GameObject& object) {
    auto& registry = Registry();
    auto it = registry.find(typeName);
    if (it == registry.end()) throw std::invalid_argument("No component type is registered as '" + std::string(typeName) + "'");
    // The copy keeps the callable alive even if the creator replaces or removes its own entry
    // while it runs.
    ComponentCreator creator = it->second;  // the creator may register types itself
    std::shared_ptr<Component> component = creator(object);
    if (!component) throw std::runtime_error("The creator of '" + std::string(typeName) + "' gave no component");
    // A creator may attach the component itself; attaching is then skipped here so that it does
    // not happen twice.
    if (component->gameObject() == &object) return component;
    if (component->gameObject() != nullptr) {
        throw std::logic_error("The creator of '" + std::string(typeName) + "' added its component to another object");
    }
    // Reached only by a component that has no object yet.
    detail::Lifecycle::Attach(object, component);
    return component;
}

}  // namespace engine
