#pragma once
// A spark (a small particle effect) at every click anywhere in the UI and every drag start: it
// listens to the toolkit's process-wide click and drag-start notifications, picks one of its
// effect kinds at random (engine::Random) and plays an instance from a pool made before its
// first frame. When every instance of the kind is busy, the least recently started one (the
// first made on a tie) is stopped with its children, cleared and started again. An instance
// goes back to its pool when it has stopped, and only for its latest start (a return token
// counts the starts), so nothing is returned twice. Instances are placed at the component's
// object and become children of that object's parent at their first use. Main thread only.

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "engine/Component.h"
#include "engine/Coroutine.h"
#include "engine/Multicast.h"
#include "engine/Rendering.h"
#include "engine/Template.h"
#include "widgets/SceneRef.h"

struct ParticleEntry {
    // The effect to copy: a particle system on a template root or in the scene.
    SceneRef<engine::ParticleSystem> effectTemplate;
    // Keeps a template asset loaded while the entry names it.
    std::shared_ptr<engine::GameObject> templateAsset;
    int poolSize = 5;
};

class LuminMouseSpark : public engine::GameBehaviour, public engine::ReferenceHolder {
public:
    LuminMouseSpark() = default;
    // A copy builds its own pools when it starts.
    LuminMouseSpark(const LuminMouseSpark& other) : GameBehaviour(other), particleEntries(other.particleEntries) {}
    ~LuminMouseSpark() override;
    std::string TypeName() const override { return "LuminMouseSpark"; }
    std::shared_ptr<engine::Component> Clone() const override { return engine::CloneOf(*this); }
    // {"particleEntries": [{"effectTemplate": {"$asset": "Effects/Spark", "type": "GameObject"}
    //                       or {"$ref": "Spark", "component": "ParticleSystem"}, "poolSize": 5}]}
    void Deserialize(const nlohmann::json& fields, engine::TemplateContext& context) override;
    void RemapReferences(const engine::InstanceMap& map) override;

    std::vector<ParticleEntry> particleEntries;

    // Plays one spark now (what a click or a drag start does).
    void Emit();

    // ---- state, for tests and tools ----
    // Idle instances of entry i, in queue order; every instance of it, in creation order.
    std::vector<engine::ParticleSystem*> idle(int entry) const;
    std::vector<engine::ParticleSystem*> instances(int entry) const;
    double lastUsedTime(const engine::ParticleSystem* instance) const;
    std::int32_t returnToken(const engine::ParticleSystem* instance) const;

protected:
    void Start() override;
    void OnDestroy() override;

private:
    engine::Routine ReturnWhenStopped(SceneRef<engine::ParticleSystem> instance, int entry, std::int32_t token);
    void Unsubscribe();

    std::vector<std::deque<SceneRef<engine::ParticleSystem>>> pools_;
    std::vector<std::vector<SceneRef<engine::ParticleSystem>>> allParticles_;
    std::map<const engine::ParticleSystem*, std::int32_t> returnTokens_;
    std::map<const engine::ParticleSystem*, double> lastUsedTime_;
    engine::Multicast<engine::GameObject*>::Token clickToken_ = 0;
    engine::Multicast<engine::GameObject*>::Token dragToken_ = 0;
};
