#include "telemetry/VoDuvorAvodoraDispatcher.h"

#include "telemetry/VoDuvorAvodora.h"
#include "telemetry/VoDuvorAvodoraState.h"

namespace Zt {

void VoDuvorAvodoraDispatcher::Awake() { detail::State().dispatcherAlive.store(true); }

void VoDuvorAvodoraDispatcher::Update() { VoDuvorAvodora::DrainMainThreadQueue(); }

void VoDuvorAvodoraDispatcher::OnApplicationQuit() { VoDuvorAvodora::ShutdownWorker(); }

void VoDuvorAvodoraDispatcher::OnDestroy() { detail::State().dispatcherAlive.store(false); }

}  // namespace Zt
