#pragma once
// Scene objects: a name, an active flag, a parent and ordered children, components, and a
// simple transform. Owned through std::shared_ptr: roots by their scene, children by their
// parent, components by their object; hold raw pointers or weak_ptr elsewhere and test
// Object::IsAlive before use. Main thread only.
//
// An object created with Create() belongs to the active scene (as a root or below its parent);
// one made with CreateDetached() belongs to no scene (templates): its components get no hooks
// until a copy of it (Instantiate) or the object itself is placed into a scene.

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "engine/Component.h"
#include "engine/Math.h"
#include "engine/Object.h"

namespace engine {

class Scene;

namespace detail {
class Lifecycle;
class SceneRegistry;
}  // namespace detail

class GameObject : public Object {
public:
    // A new active object: a child of `parent` (appended last) or a root of the active scene.
    // A root needs a started engine (std::logic_error otherwise).
    static std::shared_ptr<GameObject> Create(std::string name, GameObject* parent = nullptr);
    // A new active object outside every scene; the caller owns it.
    static std::shared_ptr<GameObject> CreateDetached(std::string name);

    ~GameObject() override;
    std::string TypeName() const override { return "GameObject"; }

    // ---- activity ----
    bool activeSelf() const { return activeSelf_; }
    // Active itself and all its parents.
    bool activeInHierarchy() const { return activeInHierarchy_; }
    void SetActive(bool active);
    // The scene the object belongs to; nullptr for a detached object.
    Scene* scene() const { return scene_; }

    int layer = 0;

    // ---- hierarchy ----
    GameObject* parent() const { return parent_; }
    // Moves the object below `parent` (appended last), or to the roots of its scene (nullptr).
    // With worldPositionStays the world position, rotation and scale are kept. A parent that is
    // the object itself or one of its descendants, or a destroyed one, throws std::invalid_argument.
    void SetParent(GameObject* parent, bool worldPositionStays = true);
    const std::vector<std::shared_ptr<GameObject>>& children() const { return children_; }
    int childCount() const { return static_cast<int>(children_.size()); }
    // nullptr when out of range.
    GameObject* GetChild(int index) const;
    int GetSiblingIndex() const;
    void SetSiblingIndex(int index);  // clamped to the valid range
    // Follows a path of direct-child names separated by "/" ("a/b/c"), matched exactly,
    // inactive children included; the first child of each name wins. nullptr when absent.
    GameObject* FindChild(std::string_view path) const;
    // The first active object of the loaded scenes with this name (depth first, roots in order).
    // A name with "/" is a path: the first part names a root ("/a/b" as well), the rest FindChild.
    static GameObject* Find(std::string_view name);

    // ---- components ----
    // Adds a new T constructed from args. On an active object in a loaded scene its Awake runs
    // inside this call, then OnEnable when enabled. Adding to a destroyed object throws std::logic_error.
    template <class T, class... Args>
    std::shared_ptr<T> AddComponent(Args&&... args) {
        static_assert(std::is_base_of_v<Component, T>, "AddComponent needs a Component type");
        auto component = std::make_shared<T>(std::forward<Args>(args)...);
        Attach(component);
        return component;
    }
    // Adds a component by its registered type name (ComponentFactory); an unknown name throws
    // std::invalid_argument.
    std::shared_ptr<Component> AddComponent(std::string_view typeName);

    template <class T>
    std::shared_ptr<T> GetComponent() const {
        for (const auto& c : components_) {
            if (T* t = dynamic_cast<T*>(c.get())) return std::shared_ptr<T>(c, t);
        }
        return nullptr;
    }
    // The first component whose TypeName() is typeName.
    std::shared_ptr<Component> GetComponent(std::string_view typeName) const;
    template <class T>
    std::vector<std::shared_ptr<T>> GetComponents() const {
        std::vector<std::shared_ptr<T>> found;
        for (const auto& c : components_) {
            if (T* t = dynamic_cast<T*>(c.get())) found.push_back(std::shared_ptr<T>(c, t));
        }
        return found;
    }
    // This object first, then its descendants depth first.
    template <class T>
    std::shared_ptr<T> GetComponentInChildren(bool includeInactive = true) const {
        if (!includeInactive && !activeInHierarchy_) return nullptr;
        if (auto c = GetComponent<T>()) return c;
        for (const auto& child : children_) {
            if (auto c = child->GetComponentInChildren<T>(includeInactive)) return c;
        }
        return nullptr;
    }
    template <class T>
    std::vector<std::shared_ptr<T>> GetComponentsInChildren(bool includeInactive = true) const {
        std::vector<std::shared_ptr<T>> found;
        CollectInChildren(found, includeInactive);
        return found;
    }
    // The first T on this object or one of its parents.
    template <class T>
    std::shared_ptr<T> GetComponentInParent() const {
        for (const GameObject* o = this; o != nullptr; o = o->parent_) {
            if (auto c = o->GetComponent<T>()) return c;
        }
        return nullptr;
    }
    const std::vector<std::shared_ptr<Component>>& components() const { return components_; }

    // ---- messages ----
    // Calls OnMessage(method, arg) on every behaviour of this object when it is active.
    void SendMessage(std::string_view method, const std::string& arg = {});
    // SendMessage to the first active object with this name (GameObject::Find). Safe from any
    // thread: called off the main thread the message is delivered at the start of the next frame.
    // No such object: a warning in the engine log.
    static void SendMessageTo(std::string_view objectName, std::string_view method, const std::string& arg = {});
    // Calls OnObjectMessage(method, arg) on every behaviour of this object when it is active: a
    // message whose argument is an engine object (nullptr for none). Main thread only.
    void SendObjectMessage(std::string_view method, Object* arg);

    // ---- transform (no rendering; rotations as Euler angles in degrees) ----
    Vector3 localPosition{};
    Vector3 localEulerAngles{};
    Vector3 localScale{1.0f, 1.0f, 1.0f};
    Quaternion localRotation() const { return Quaternion::Euler(localEulerAngles); }
    // The local rotation from a quaternion (kept as its Euler angles, each in [0, 360)).
    void SetLocalRotation(Quaternion local) { localEulerAngles = local.eulerAngles(); }
    Vector3 position() const;
    void SetPosition(Vector3 world);
    Quaternion rotation() const;
    void SetRotation(Quaternion world);
    Vector3 lossyScale() const;
    // A point of this object's local space in world space, and back (position, rotation and
    // lossy scale; a scale of 0 on an axis gives 0 on that axis going back); a local direction
    // with its length in world space (scale and rotation, no position).
    Vector3 TransformPoint(Vector3 local) const;
    Vector3 TransformVector(Vector3 local) const;
    Vector3 InverseTransformPoint(Vector3 world) const;
    // A world vector with its length in local space (the inverse of TransformVector).
    Vector3 InverseTransformVector(Vector3 world) const;
    // Directions: rotation only, the length kept.
    Vector3 TransformDirection(Vector3 local) const;
    Vector3 InverseTransformDirection(Vector3 world) const;
    // The object's local axes in world space (unit length): +z, +y, +x.
    Vector3 forward() const;
    Vector3 up() const;
    Vector3 right() const;
    // Local space to world space as a matrix (world position, rotation and lossy scale, the same
    // mapping as TransformPoint), and its inverse.
    Matrix4x4 localToWorldMatrix() const;
    Matrix4x4 worldToLocalMatrix() const;

private:
    struct Key {};

public:
    GameObject(Key, std::string name);

private:
    friend class detail::Lifecycle;
    friend class detail::SceneRegistry;

    void Attach(const std::shared_ptr<Component>& component);
    // Calls deliver on every behaviour of the live object (a snapshot of the list); an exception
    // is logged under the hook's name.
    void DeliverToBehaviours(const char* hook, const std::function<void(GameBehaviour&)>& deliver);
    template <class T>
    void CollectInChildren(std::vector<std::shared_ptr<T>>& found, bool includeInactive) const {
        if (!includeInactive && !activeInHierarchy_) return;
        for (const auto& c : components_) {
            if (T* t = dynamic_cast<T*>(c.get())) found.push_back(std::shared_ptr<T>(c, t));
        }
        for (const auto& child : children_) child->CollectInChildren(found, includeInactive);
    }

    std::vector<std::shared_ptr<Component>> components_;
    std::vector<std::shared_ptr<GameObject>> children_;
    GameObject* parent_ = nullptr;
    Scene* scene_ = nullptr;
    bool activeSelf_ = true;
    bool activeInHierarchy_ = true;
    bool destroyQueued_ = false;
    bool dying_ = false;  // being destroyed: no new hooks, routines or components
};

}  // namespace engine
