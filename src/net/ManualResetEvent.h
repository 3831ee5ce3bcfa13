#pragma once
// The game-server client's wake-up event: the engine's event (engine/ManualResetEvent.h), under
// the name the client's code uses.

#include "engine/ManualResetEvent.h"

namespace Corlanix::TCP {

using ManualResetEvent = engine::ManualResetEvent;

}  // namespace Corlanix::TCP
