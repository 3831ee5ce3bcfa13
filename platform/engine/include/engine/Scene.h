#pragma once
// Scenes and the object-level operations: destroy, keep across scene loads, instantiate, find.
//
// Two scenes are loaded at any time: the active scene (new roots go there) and the scene of
// the objects kept with DontDestroyOnLoad. LoadScene replaces the active scene with a new
// empty one; the roots of the old one are destroyed at the end of the frame, and from the call
// on they are no longer found by the lookups. Main thread only.

#include <memory>
#include <string>
#include <vector>

#include "engine/GameObject.h"

namespace engine {

namespace detail {
class SceneRegistry;
class Lifecycle;
}  // namespace detail

class Scene {
public:
    const std::string& name() const { return name_; }
    const std::vector<std::shared_ptr<GameObject>>& GetRootGameObjects() const { return roots_; }
    int rootCount() const { return static_cast<int>(roots_.size()); }

    explicit Scene(std::string name) : name_(std::move(name)) {}
    Scene(const Scene&) = delete;
    Scene& operator=(const Scene&) = delete;

private:
    friend class detail::SceneRegistry;
    friend class detail::Lifecycle;
    std::string name_;
    std::vector<std::shared_ptr<GameObject>> roots_;
};

class SceneManager {
public:
    static Scene& GetActiveScene();
    // The scene of the objects kept across loads ("DontDestroyOnLoad").
    static Scene& GetKeptScene();
    static void LoadScene(std::string name);
    // Loaded scenes: 0 is the active one, 1 the kept one.
    static int sceneCount();
    static Scene& GetSceneAt(int index);
};

// Destroys a scene object (with its children) or a component at the end of the current frame
// (of the next one when called between frames). OnDisable and OnDestroy run then; OnDestroy
// still sees every sibling component in place. Any other object (a material, a texture, a
// shader) is marked destroyed then, and reads as absent (Object::IsAlive) from then on.
// Destroying twice or nullptr does nothing. While the app is not playing
// (Application::isPlaying) the destroy acts at once.
void Destroy(Object* object);
// The same, at once.
void DestroyImmediate(Object* object);
// Keeps the object's root across scene loads.
void DontDestroyOnLoad(GameObject* object);
// A deep copy of `original` (children, components through Clone(), fields) named
// original's name + "(Clone)", placed below `parent` or as a root of the active scene. Every
// component is copied before any of them wakes; a component that cannot be copied throws
// (std::logic_error) and nothing is added to the scene.
std::shared_ptr<GameObject> Instantiate(const GameObject& original, GameObject* parent = nullptr);

// Calls f on every object of the loaded scenes, depth first (active scene first); with
// activeOnly, inactive objects and what is below them are skipped. f returns false to stop.
template <class F>
void ForEachSceneObject(bool activeOnly, F&& f) {
    struct Walk {
        static bool Visit(const GameObject& o, bool active, F& fn) {
            if (active && !o.activeInHierarchy()) return true;
            if (!fn(const_cast<GameObject&>(o))) return false;
            for (const auto& c : o.children()) {
                if (!Visit(*c, active, fn)) return false;
            }
            return true;
        }
    };
    for (int i = 0; i < SceneManager::sceneCount(); ++i) {
        for (const auto& root : SceneManager::GetSceneAt(i).GetRootGameObjects()) {
            if (!Walk::Visit(*root, activeOnly, f)) return;
        }
    }
}

// The first component of type T on an active object of the loaded scenes; nullptr when none.
template <class T>
T* FindObjectOfType() {
    T* found = nullptr;
    ForEachSceneObject(true, [&](GameObject& o) {
        for (const auto& c : o.components()) {
            if (T* t = dynamic_cast<T*>(c.get())) {
                found = t;
                return false;
            }
        }
        return true;
    });
    return found;
}

// Every component of type T on active objects of the loaded scenes.
template <class T>
std::vector<T*> FindObjectsOfType() {
    std::vector<T*> found;
    ForEachSceneObject(true, [&](GameObject& o) {
        for (const auto& c : o.components()) {
            if (T* t = dynamic_cast<T*>(c.get())) found.push_back(t);
        }
        return true;
    });
    return found;
}

}  // namespace engine
