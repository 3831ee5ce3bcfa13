#pragma once
// A pool of scene objects keyed by their template: idle copies wait, inactive, below the pool's
// own object and are handed out again oldest first; every copy handed out remembers its
// template, so that it can be given back. The slot reels take their symbols from it.
//
// A template is "pooled" once it has an idle list (CreatePool), even an empty one. Spawning a
// pooled template with no live idle copy makes a new one (logged "SpawnInstantiate:" + name);
// spawning a template that is not pooled makes a copy the pool does not track
// ("SpawnInstantiate2:" + name). Giving back an object the pool never handed out destroys it.
// Copies destroyed by someone else are skipped (idle) or stay recorded (handed out); records
// are kept by instance id, so a destroyed copy never stands for a new one. Main thread only.

#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/Component.h"
#include "engine/GameObject.h"
#include "engine/Math.h"

class SceneObjectPool : public engine::GameBehaviour {
public:
    struct PoolItem {
        std::shared_ptr<engine::GameObject> prefab;  // the template
        int size = 0;                                // copies made in advance
    };

    SceneObjectPool() = default;
    SceneObjectPool(const SceneObjectPool& other) : GameBehaviour(other), Pools(other.Pools) {}
    std::string TypeName() const override { return "SceneObjectPool"; }
    std::shared_ptr<engine::Component> Clone() const override { return engine::CloneOf(*this); }

    // The templates registered through AddPoolItem, in order.
    std::vector<PoolItem> Pools;

    // Registers the template once (a second call with it does nothing, whatever its size) and
    // prepares its pool.
    void AddPoolItem(const std::shared_ptr<engine::GameObject>& prefab, int size);
    // Pools the template (nothing for none or one already pooled) with initialPoolSize inactive
    // copies; the template's own active flag is kept.
    void CreatePool(const std::shared_ptr<engine::GameObject>& prefab, int initialPoolSize);
    void CreateStartupPools();

    // A copy of the template below parent (nullptr: a root of the active scene) at a local
    // position and rotation; an idle copy also gets scale (1, 1, 1) and is activated.
    engine::GameObject* Spawn(const std::shared_ptr<engine::GameObject>& prefab, engine::GameObject* parent,
                              engine::Vector3 position, engine::Quaternion rotation);
    engine::GameObject* Spawn(const std::shared_ptr<engine::GameObject>& prefab, engine::GameObject* parent,
                              engine::Vector3 position) {
        return Spawn(prefab, parent, position, engine::Quaternion::identity());
    }
    engine::GameObject* Spawn(const std::shared_ptr<engine::GameObject>& prefab, engine::Vector3 position,
                              engine::Quaternion rotation) {
        return Spawn(prefab, nullptr, position, rotation);
    }
    engine::GameObject* Spawn(const std::shared_ptr<engine::GameObject>& prefab, engine::GameObject* parent) {
        return Spawn(prefab, parent, {}, engine::Quaternion::identity());
    }
    engine::GameObject* Spawn(const std::shared_ptr<engine::GameObject>& prefab, engine::Vector3 position) {
        return Spawn(prefab, nullptr, position, engine::Quaternion::identity());
    }
    engine::GameObject* Spawn(const std::shared_ptr<engine::GameObject>& prefab) {
        return Spawn(prefab, nullptr, {}, engine::Quaternion::identity());
    }

    // Takes a copy back: into its template's idle list when the pool handed it out, otherwise
    // the object is destroyed.
    void Unspawn(engine::GameObject* obj);
    // Takes a copy back into the idle list of the given template (pooling it when it was not),
    // below the pool's object at the world position (10000, 10000, 10000), inactive.
    void Unspawn(engine::GameObject* obj, const std::shared_ptr<engine::GameObject>& prefab);

    // ---- state, for tests and diagnostics ----
    bool IsPooled(const engine::GameObject* prefab) const { return pooled_.count(prefab) != 0; }
    // Idle copies of the template (destroyed ones included until a spawn drops them).
    int IdleCount(const engine::GameObject* prefab) const;
    int SpawnedCount() const { return static_cast<int>(spawned_.size()); }
    // The template a handed-out copy came from (nullptr when the pool did not hand it out).
    std::shared_ptr<engine::GameObject> TemplateOf(const engine::GameObject* obj) const;

private:
    struct Pooled {
        std::shared_ptr<engine::GameObject> prefab;
        std::deque<std::shared_ptr<engine::GameObject>> idle;  // oldest first
    };
    struct Spawned {
        std::weak_ptr<engine::Object> object;
        std::shared_ptr<engine::GameObject> prefab;
    };
    std::shared_ptr<engine::GameObject> NewCopy(const engine::GameObject& prefab);

    std::map<const engine::GameObject*, Pooled> pooled_;
    std::map<int, Spawned> spawned_;  // by instance id
};
