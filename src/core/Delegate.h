#pragma once
// The system's multicast delegate (see engine/Multicast.h for its rules).

#include "engine/Multicast.h"

namespace Corlanix {

template <class... Args>
using Delegate = engine::Multicast<Args...>;

}  // namespace Corlanix
