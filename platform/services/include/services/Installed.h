#pragma once
// The one installed implementation of an outside service (the store, Facebook, Sign in with
// Apple, ...): set by Install, read by the service's front, forgotten at engine shutdown so each
// engine starts without one. Main thread only.

#include <memory>

#include "engine/Engine.h"

namespace services {

template <class Service>
std::shared_ptr<Service>& InstalledSlot() {
    static std::shared_ptr<Service> slot;
    static const int listener = engine::Engine::AddShutdownListener([] { slot.reset(); });
    static_cast<void>(listener);
    return slot;
}

}  // namespace services
