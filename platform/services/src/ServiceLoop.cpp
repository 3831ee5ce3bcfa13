#include "services/ServiceLoop.h"

#include <map>
#include <utility>
#include <vector>

#include "engine/Debug.h"
#include "engine/Engine.h"

namespace services {

namespace {

struct Loop {
    // Keyed by (due, sequence): ordered by time, then by queueing order.
    std::map<std::pair<double, unsigned long long>, std::function<void()>> entries;
    unsigned long long sequence = 0;
    std::map<int, std::function<void()>> tickers;
    int nextTicker = 1;
    engine::Engine* hooked = nullptr;
};

Loop& TheLoop() {
    static Loop loop;
    static const int listener = engine::Engine::AddShutdownListener([] {
        Loop& l = TheLoop();
        l.entries.clear();
        l.tickers.clear();
        l.hooked = nullptr;
    });
    static_cast<void>(listener);
    return loop;
}

void RunFrame() {
    Loop& l = TheLoop();
    const double now = ServiceLoop::Now();
    // Only what is due at the start of this frame: entries queued by a running entry wait for
    // the next frame.
    std::vector<std::function<void()>> due;
    while (!l.entries.empty() && l.entries.begin()->first.first <= now) {
        due.push_back(std::move(l.entries.begin()->second));
        l.entries.erase(l.entries.begin());
    }
    for (auto& task : due) {
        try {
            task();
        } catch (const std::exception& e) {
            engine::Debug::LogError(std::string("service callback failed: ") + e.what());
        }
    }
    std::vector<std::function<void()>> ticks;
    for (auto& [id, tick] : l.tickers) ticks.push_back(tick);
    for (auto& tick : ticks) {
        try {
            tick();
        } catch (const std::exception& e) {
            engine::Debug::LogError(std::string("service tick failed: ") + e.what());
        }
    }
}

void Hook() {
    Loop& l = TheLoop();
    if (!engine::Engine::IsStarted()) return;
    engine::Engine* current = &engine::Engine::Get();
    if (l.hooked == current) return;
    l.hooked = current;
    current->AddFrameCallback(engine::FramePhase::FrameStart, RunFrame);
}

}  // namespace

void ServiceLoop::Post(std::function<void()> task, double delaySeconds) {
    if (!task) return;
    Hook();
    Loop& l = TheLoop();
    // A task posted inside a frame's delivery is due no earlier than the next frame: the frame
    // start moves the clock on, and entries are taken only when due before the frame began.
    l.entries.emplace(std::make_pair(Now() + (delaySeconds > 0 ? delaySeconds : 0.0), l.sequence++), std::move(task));
}

int ServiceLoop::AddTicker(std::function<void()> tick) {
    if (!tick) return 0;
    Hook();
    Loop& l = TheLoop();
    const int id = l.nextTicker++;
    l.tickers.emplace(id, std::move(tick));
    return id;
}

void ServiceLoop::RemoveTicker(int id) { TheLoop().tickers.erase(id); }

double ServiceLoop::Now() {
    return engine::Engine::IsStarted() ? engine::Engine::Get().clock().Seconds() : 0.0;
}

int ServiceLoop::Pending() { return static_cast<int>(TheLoop().entries.size()); }

}  // namespace services
