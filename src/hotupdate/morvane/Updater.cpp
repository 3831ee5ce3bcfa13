/*
 * Runs one frame of the module's work: Tick stamps the frame's start, then advances bundle loads,
 * handles and operations in that order. Loops elsewhere can poll busy(), which measures the clock
 * against that stamp. Stamp, slice and clock are shared by the whole process and have no lock.
 */
#include "hotupdate/morvane/Updater.h"

#include <chrono>

#include "engine/AssetBundle.h"
#include "engine/GameObject.h"
#include "engine/Scene.h"
#include "hotupdate/morvane/Loadable.h"
#include "hotupdate/morvane/Operation.h"

namespace morvane {

namespace {
double g_sliceSeconds = 0.01;
double g_frameStart = 0.0;
std::function<double()> g_clock;
}  // namespace

void Updater::SetClock(std::function<double()> clock) { g_clock = std::move(clock); }

double Updater::Now() {
    if (g_clock) return g_clock();
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

void Updater::SetTimeSlice(double seconds) { g_sliceSeconds = seconds; }

bool Updater::busy() { return Now() - g_frameStart >= g_sliceSeconds; }

void Updater::Tick() {
    g_frameStart = Now();
    engine::AssetBundle::PumpAsyncLoads();
    Loadable::UpdateAll();
    Operation::UpdateAll();
}

void Updater::Update() {
    // Replaces whatever SetTimeSlice stored, so under the component the public field decides; a
    // direct Tick keeps the stored value.
    g_sliceSeconds = maxUpdateTimeSlice;
    Tick();
}

Updater* Updater::Ensure() {
    if (auto* existing = engine::FindObjectOfType<Updater>()) return existing;
    auto object = engine::GameObject::Create("Updater");
    auto component = object->AddComponent<Updater>();
    engine::DontDestroyOnLoad(object.get());
    return component.get();
}

}  // namespace morvane
