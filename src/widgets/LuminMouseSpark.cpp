/*
 * Plays pooled particle effects in answer to UI input. Start copies each entry's template, files
 * the copies both in pools_ (idle ones) and allParticles_ (all of them), and subscribes Emit. Emit
 * takes the front of an idle queue, or restarts a busy instance, then launches ReturnWhenStopped,
 * which waits for the effect to die and queues it again. The position in particleEntries is the
 * shared key of both lists.
 */
#include "widgets/LuminMouseSpark.h"

#include <nlohmann/json.hpp>

#include "engine/GameObject.h"
#include "engine/Random.h"
#include "engine/Scene.h"
#include "engine/Time.h"
#include "uikit/Controls.h"

namespace {

// Stops and clears the effect and the effects below it at once.
void StopAndClear(engine::ParticleSystem& ps) {
    for (const auto& p : ps.gameObject()->GetComponentsInChildren<engine::ParticleSystem>(true)) {
        p->Stop();
        p->Clear();
    }
}

void PlayAll(engine::ParticleSystem& ps) {
    for (const auto& p : ps.gameObject()->GetComponentsInChildren<engine::ParticleSystem>(true)) p->Play();
}

}  // namespace

// The handlers capture this, so they have to be removed before the object's memory goes, even if
// OnDestroy was not called.
LuminMouseSpark::~LuminMouseSpark() { Unsubscribe(); }

void LuminMouseSpark::Deserialize(const nlohmann::json& fields, engine::TemplateContext& context) {
    auto it = fields.find("particleEntries");
    if (it == fields.end()) return;
    if (!it->is_array()) context.Fail("particleEntries", "particleEntries must be an array");
    // A list in the fields replaces the present entries; without the key they stay as they are.
    particleEntries.clear();
    for (const auto& e : *it) {
        if (!e.is_object()) context.FailAt(e, "an entry is an object");
        ParticleEntry entry;
        context.Read(e, "poolSize", entry.poolSize);
        // An entry with a missing or null template is still added and keeps its index. Start gives
        // it an empty pool, and an Emit that picks it plays nothing.
        if (auto t = e.find("effectTemplate"); t != e.end() && !t->is_null()) {
            if (t->is_object() && t->contains("$asset")) {
                entry.templateAsset = context.ResolveAsset<engine::GameObject>(*t);
                auto ps = entry.templateAsset ? entry.templateAsset->GetComponent<engine::ParticleSystem>() : nullptr;
                if (!ps) context.FailAt(*t, "the effect template has no particle system on its root");
                entry.effectTemplate = ps.get();
            } else {
                entry.effectTemplate = context.ResolveComponent<engine::ParticleSystem>(*t);
            }
        }
        particleEntries.push_back(std::move(entry));
    }
}

void LuminMouseSpark::RemapReferences(const engine::InstanceMap& map) {
    for (auto& e : particleEntries) {
        // An asset's particle system is not part of the copied object tree, so only references
        // into the scene are redirected to the copy.
        if (!e.templateAsset) e.effectTemplate.Remap(map);
    }
}

void LuminMouseSpark::Start() {
    // Both lists get one slot per entry, even for those without a template, so an index means the
    // same in all three. Emit draws its index from particleEntries, so that list must not grow
    // after this point.
    pools_.assign(particleEntries.size(), {});
    allParticles_.assign(particleEntries.size(), {});
    for (std::size_t i = 0; i < particleEntries.size(); ++i) {
        engine::ParticleSystem* tmpl = particleEntries[i].effectTemplate.get();
        if (tmpl == nullptr) continue;
        for (int k = 0; k < particleEntries[i].poolSize; ++k) {
            auto copy = engine::Instantiate(*tmpl->gameObject(), gameObject());
            copy->SetActive(false);
            engine::ParticleSystem* ps = copy->GetComponent<engine::ParticleSystem>().get();
            pools_[i].emplace_back(ps);
            allParticles_[i].emplace_back(ps);
            lastUsedTime_[ps] = 0.0;
        }
    }
    clickToken_ = uikit::UICamera::onClick().Add([this](engine::GameObject*) { Emit(); });
    dragToken_ = uikit::UICamera::onDragStart().Add([this](engine::GameObject*) { Emit(); });
}

void LuminMouseSpark::Unsubscribe() {
    // A token of 0 means not subscribed. Zeroing both afterwards makes a second call do nothing,
    // which matters because OnDestroy and the destructor both come here.
    if (clickToken_ != 0) uikit::UICamera::onClick().Remove(clickToken_);
    if (dragToken_ != 0) uikit::UICamera::onDragStart().Remove(dragToken_);
    clickToken_ = dragToken_ = 0;
}

void LuminMouseSpark::OnDestroy() { Unsubscribe(); }

void LuminMouseSpark::Emit() {
    // pools_ is empty until Start has run, so an earlier call is ignored.
    if (particleEntries.empty() || pools_.empty()) return;
    // Relies on the upper bound being excluded: three entries must give 0, 1 or 2.
    const int index = engine::Random::Range(0, static_cast<int>(particleEntries.size()));
    auto& queue = pools_[static_cast<std::size_t>(index)];
    engine::ParticleSystem* ps = nullptr;
    // Instances destroyed while they lay idle read as null and are dropped from the queue on the
    // way.
    while (!queue.empty() && ps == nullptr) {
        ps = queue.front().get();
        queue.pop_front();
    }
    if (ps == nullptr) {
        // Every instance is busy: the least recently started one (the first made on a tie).
        for (const auto& ref : allParticles_[static_cast<std::size_t>(index)]) {
            engine::ParticleSystem* candidate = ref.get();
            if (candidate == nullptr) continue;
            if (ps == nullptr || lastUsedTime_[candidate] < lastUsedTime_[ps]) ps = candidate;
        }
        if (ps == nullptr) return;
        StopAndClear(*ps);
    }
    lastUsedTime_[ps] = engine::Time::time();
    engine::GameObject* effect = ps->gameObject();
    engine::GameObject* self = gameObject();
    effect->SetPosition(self->position());
    effect->SetActive(true);
    effect->SetParent(self->parent(), true);
    PlayAll(*ps);
    // Each start gets a new number. If an instance playing under 4 is restarted, it gets 5; the
    // routine waiting with 4 then sees 5 and quits, and only the one holding 5 queues the
    // instance.
    const std::int32_t token = ++returnTokens_[ps];
    StartCoroutine(ReturnWhenStopped(ps, index, token));
}

// The parameters are taken by value so that they live in the coroutine's frame after Emit returns.
// The reference is read again after every wait, as the instance can be destroyed between frames.
engine::Routine LuminMouseSpark::ReturnWhenStopped(SceneRef<engine::ParticleSystem> instance, int entry, std::int32_t token) {
    for (;;) {
        engine::ParticleSystem* ps = instance.get();
        if (ps == nullptr) co_return;
        if (!ps->IsAlive()) break;
        co_await engine::WaitForNextFrame{};
    }
    engine::ParticleSystem* ps = instance.get();
    if (returnTokens_[ps] != token) co_return;
    ps->Clear();
    ps->gameObject()->SetActive(false);
    // Returned at the back while Emit takes from the front, so idle instances are used in turn.
    pools_[static_cast<std::size_t>(entry)].push_back(instance);
}

std::vector<engine::ParticleSystem*> LuminMouseSpark::idle(int entry) const {
    std::vector<engine::ParticleSystem*> out;
    // Also covers calls before Start, when there are no pools yet.
    if (entry < 0 || entry >= static_cast<int>(pools_.size())) return out;
    for (const auto& r : pools_[static_cast<std::size_t>(entry)]) {
        if (auto* p = r.get()) out.push_back(p);
    }
    return out;
}

std::vector<engine::ParticleSystem*> LuminMouseSpark::instances(int entry) const {
    std::vector<engine::ParticleSystem*> out;
    if (entry < 0 || entry >= static_cast<int>(allParticles_.size())) return out;
    for (const auto& r : allParticles_[static_cast<std::size_t>(entry)]) {
        if (auto* p = r.get()) out.push_back(p);
    }
    return out;
}

double LuminMouseSpark::lastUsedTime(const engine::ParticleSystem* instance) const {
    auto it = lastUsedTime_.find(instance);
    // 0 stands both for an unknown instance and for one that has not been started.
    return it == lastUsedTime_.end() ? 0.0 : it->second;
}

std::int32_t LuminMouseSpark::returnToken(const engine::ParticleSystem* instance) const {
    auto it = returnTokens_.find(instance);
    return it == returnTokens_.end() ? 0 : it->second;
}
