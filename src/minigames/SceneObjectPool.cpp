/*
 * Recycles scene objects through two maps: pooled_ holds the idle copies of each template, and
 * spawned_ remembers which template a handed-out copy belongs to. Spawn moves a copy from the
 * first map to the second, and Unspawn moves it back. Idle copies are owned here, while a
 * handed-out one is only watched through a weak pointer, so its life then depends on the scene.
 */
#include "minigames/SceneObjectPool.h"

#include <algorithm>

#include "engine/Debug.h"
#include "engine/Scene.h"

namespace {

void Place(engine::GameObject& go, engine::GameObject* parent, engine::Vector3 position, engine::Quaternion rotation) {
    // The parent comes first because the position and angles written next are local to it. The
    // scale is left alone here, so a fresh copy keeps the one it was made with.
    go.SetParent(parent, true);
    go.localPosition = position;
    go.localEulerAngles = rotation.eulerAngles();
}

}  // namespace

std::shared_ptr<engine::GameObject> SceneObjectPool::NewCopy(const engine::GameObject& prefab) {
    return engine::Instantiate(prefab, nullptr);
}

void SceneObjectPool::AddPoolItem(const std::shared_ptr<engine::GameObject>& prefab, int size) {
    const bool known = std::any_of(Pools.begin(), Pools.end(), [&](const PoolItem& p) { return p.prefab == prefab; });
    if (known) return;
    Pools.push_back({prefab, size});
    CreatePool(prefab, size);
}

void SceneObjectPool::CreatePool(const std::shared_ptr<engine::GameObject>& prefab, int initialPoolSize) {
    if (!engine::Object::IsAlive(prefab.get()) || IsPooled(prefab.get())) return;
    Pooled& entry = pooled_[prefab.get()];
    entry.prefab = prefab;
    if (initialPoolSize <= 0) return;
    const bool wasActive = prefab->activeSelf();
    // Copies are made while the template is switched off, so that they start out inactive; nothing
    // else in the loop deactivates them. The flag is put back after the loop.
    prefab->SetActive(false);
    while (static_cast<int>(entry.idle.size()) < initialPoolSize) {
        auto copy = NewCopy(*prefab);
        copy->SetParent(gameObject(), true);
        entry.idle.push_back(std::move(copy));
    }
    prefab->SetActive(wasActive);
}

void SceneObjectPool::CreateStartupPools() {
    // Walks a copy of the list, so a change to Pools while objects are being created cannot
    // invalidate the iteration.
    const std::vector<PoolItem> items = Pools;
    for (const auto& item : items) CreatePool(item.prefab, item.size);
}

engine::GameObject* SceneObjectPool::Spawn(const std::shared_ptr<engine::GameObject>& prefab, engine::GameObject* parent,
                                           engine::Vector3 position, engine::Quaternion rotation) {
    if (!engine::Object::IsAlive(prefab.get())) return nullptr;
    auto it = pooled_.find(prefab.get());
    if (it != pooled_.end()) {
        auto& idle = it->second.idle;
        std::shared_ptr<engine::GameObject> found;
        // Takes from the front until a living copy turns up; destroyed ones met on the way are
        // dropped for good.
        while (!idle.empty() && !found) {
            auto front = std::move(idle.front());
            idle.pop_front();
            if (engine::Object::IsAlive(front.get())) found = std::move(front);
        }
        if (found) {
            Place(*found, parent, position, rotation);
            found->localScale = engine::Vector3::one();
            found->SetActive(true);
            spawned_[found->GetInstanceID()] = {found->weak_from_this(), prefab};
            return found.get();
        }
        auto copy = NewCopy(*prefab);
        Place(*copy, parent, position, rotation);
        spawned_[copy->GetInstanceID()] = {copy->weak_from_this(), prefab};
        engine::Debug::Log("SpawnInstantiate:" + prefab->name());
        return copy.get();
    }
    auto copy = NewCopy(*prefab);
    Place(*copy, parent, position, rotation);
    engine::Debug::Log("SpawnInstantiate2:" + prefab->name());
    return copy.get();
}

void SceneObjectPool::Unspawn(engine::GameObject* obj) {
    if (obj == nullptr) return;
    auto it = spawned_.find(obj->GetInstanceID());
    if (it != spawned_.end()) {
        // Holds its own reference to the template: the overload below takes it by reference and
        // erases this record, which would otherwise leave that reference dangling.
        auto prefab = it->second.prefab;
        Unspawn(obj, prefab);
        return;
    }
    engine::Destroy(obj);
}

void SceneObjectPool::Unspawn(engine::GameObject* obj, const std::shared_ptr<engine::GameObject>& prefab) {
    if (!engine::Object::IsAlive(obj)) {
        // A destroyed object cannot be reused, so just its record goes.
        if (obj != nullptr) spawned_.erase(obj->GetInstanceID());
        return;
    }
    auto self = std::static_pointer_cast<engine::GameObject>(obj->shared_from_this());
    if (prefab && !IsPooled(prefab.get())) pooled_[prefab.get()].prefab = prefab;
    spawned_.erase(obj->GetInstanceID());
    if (prefab) pooled_[prefab.get()].idle.push_back(self);
    obj->SetParent(gameObject(), true);
    obj->SetPosition({10000.0f, 10000.0f, 10000.0f});
    obj->SetActive(false);
}

int SceneObjectPool::IdleCount(const engine::GameObject* prefab) const {
    // The pointer serves purely as a key and is not dereferenced, so a template that no longer
    // exists may be asked about.
    auto it = pooled_.find(prefab);
    return it == pooled_.end() ? 0 : static_cast<int>(it->second.idle.size());
}

std::shared_ptr<engine::GameObject> SceneObjectPool::TemplateOf(const engine::GameObject* obj) const {
    if (obj == nullptr) return nullptr;
    auto it = spawned_.find(obj->GetInstanceID());
    return it == spawned_.end() ? nullptr : it->second.prefab;
}
