/*
 * Forwards the engine's lifecycle calls to the file service: Awake and OnDestroy switch its shared
 * dispatcherAlive flag, Update drains finished callbacks and OnApplicationQuit stops the IO
 * thread.
 */
#include "telemetry/VoDuvorAvodoraDispatcher.h"

#include "telemetry/VoDuvorAvodora.h"
#include "telemetry/VoDuvorAvodoraState.h"

namespace Zt {

void VoDuvorAvodoraDispatcher::Awake() { detail::FileService().dispatcherAlive.store(true); }

void VoDuvorAvodoraDispatcher::Update() { VoDuvorAvodora::DrainMainThreadQueue(); }

void VoDuvorAvodoraDispatcher::OnApplicationQuit() { VoDuvorAvodora::ShutdownWorker(); }

void VoDuvorAvodoraDispatcher::OnDestroy() { detail::FileService().dispatcherAlive.store(false); }

}  // namespace Zt
