/*
 * Gives components their default behaviour and passes enabling, liveness and hook calls on to the
 * lifecycle code. A component type that does not override Clone throws when copied, and one that
 * does not override Deserialize ignores its data.
 */
#include "engine/Component.h"

#include <stdexcept>

#include "EngineInternal.h"
#include "engine/Debug.h"
#include "engine/GameObject.h"

namespace engine {

Component::Component(const Component& other) : Object(other.name()) {}

Component::~Component() = default;

std::shared_ptr<Component> Component::Clone() const {
    throw std::logic_error("Component type " + TypeName() + " cannot be copied (it does not implement Clone)");
}

void Component::Deserialize(const nlohmann::json&, TemplateContext&) {}

void Behaviour::set_enabled(bool enabled) { detail::Lifecycle::SetEnabled(*this, enabled); }

bool Behaviour::isActiveAndEnabled() const {
    // The enabled flag alone is not enough: a component without an object, or on one that is not
    // live, counts as inactive.
    return enabled_ && gameObject() != nullptr && detail::Lifecycle::IsLive(*gameObject());
}

// Only the Behaviour part is copied, so the source's running routines stay with the source.
GameBehaviour::GameBehaviour(const GameBehaviour& other) : Behaviour(other) {}

GameBehaviour::~GameBehaviour() {
    // Normally already done by the destroy; here for behaviours dropped without one.
    if (detail::State() != nullptr) detail::Lifecycle::RemoveFromLists(*this);
    state_ |= kDying;  // a routine started while its routines wind up does not outlive it
    // Must happen while this object still exists, because linked routines leave the list through
    // their host.
    detail::Scheduler::StopAll(*this);
}

void GameBehaviour::Update() { detail::Lifecycle::BaseHookRan(*this, detail::kUpdateList); }
void GameBehaviour::LateUpdate() { detail::Lifecycle::BaseHookRan(*this, detail::kLateUpdateList); }
void GameBehaviour::OnGUI() { detail::Lifecycle::BaseHookRan(*this, detail::kGUIList); }
void GameBehaviour::FixedUpdate() { detail::Lifecycle::BaseHookRan(*this, detail::kFixedUpdateList); }

}  // namespace engine
