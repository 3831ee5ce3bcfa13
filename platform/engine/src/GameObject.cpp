/*
 * Builds and rearranges the object tree, finds objects by name or path, delivers messages to
 * behaviours and converts between local and world space. Ownership runs downwards: a parent's
 * child list or a scene's root list holds the shared pointer, while parent_ is a plain pointer
 * back. Lifecycle does the linking and the activity changes, and hierarchy hooks run once the new
 * links are in place. Only local transforms are stored, so each world value is worked out by
 * recursion up the parents and the setters convert back to local.
 */
#include "engine/GameObject.h"

#include <algorithm>
#include <functional>
#include <stdexcept>
#include <thread>

#include "EngineInternal.h"
#include "engine/ComponentFactory.h"
#include "engine/ComponentSnapshot.h"
#include "engine/Debug.h"

namespace engine {

GameObject::GameObject(Key, std::string name) : Object(std::move(name)) {}

GameObject::~GameObject() = default;

std::shared_ptr<GameObject> GameObject::Create(std::string name, GameObject* parent) {
    if (parent != nullptr && (parent->IsDestroyed() || parent->dying_)) {
        throw std::invalid_argument("Cannot create '" + name + "' below a destroyed object");
    }
    // A root goes into the active scene and so needs a started engine. Below a given parent this
    // is not required, so a detached tree can grow without one.
    if (parent == nullptr) detail::RequireState();
    auto object = std::make_shared<GameObject>(Key{}, std::move(name));
    object->scene_ = nullptr;
    detail::Lifecycle::Place(object, parent);
    detail::Lifecycle::NotifyChildrenChanged(parent);
    return object;
}

// The object joins no scene or parent, so the returned pointer is its only owner and it does not
// count as live.
std::shared_ptr<GameObject> GameObject::CreateDetached(std::string name) {
    return std::make_shared<GameObject>(Key{}, std::move(name));
}

void GameObject::SetActive(bool active) {
    // Leaving early when nothing changes avoids a needless refresh of the tree below.
    if (activeSelf_ == active || IsDestroyed()) return;
    activeSelf_ = active;
    detail::Lifecycle::Refresh(*this, scene_);
}

void GameObject::SetParent(GameObject* parent, bool worldPositionStays) {
    if (IsDestroyed()) throw std::logic_error("SetParent on the destroyed object '" + name() + "'");
    if (parent != nullptr) {
        if (parent->IsDestroyed()) throw std::invalid_argument("SetParent: the new parent of '" + name() + "' is destroyed");
        // Walks from the new parent up to its root. Meeting this object would mean a cycle, in
        // which the objects own each other and the recursive transforms never end.
        for (GameObject* p = parent; p != nullptr; p = p->parent_) {
            if (p == this) throw std::invalid_argument("SetParent: '" + name() + "' cannot go below itself or its own child");
        }
    }
    // Setting the same parent again keeps the sibling order and runs no hooks.
    if (parent == parent_) return;
    if (parent == nullptr && scene_ == nullptr) detail::RequireState();  // a detached child becomes a root of the active scene
    // World values must be read before the move, as they depend on the old parent.
    const Vector3 worldPosition = position();
    const Quaternion worldRotation = rotation();
    const Vector3 worldScale = lossyScale();
    GameObject* formerParent = parent_;
    // Between Detach and Place no list owns the object; self keeps it alive.
    auto self = detail::Lifecycle::Detach(*this);
    detail::Lifecycle::Place(self, parent);
    if (worldPositionStays) {
        SetPosition(worldPosition);
        SetRotation(worldRotation);
        // Divides the new parent's scale out: world scale 6 below a parent of scale 2 gives a
        // local scale of 3. A parent scale of zero gives 0 instead of a division by zero.
        const Vector3 parentScale = parent_ != nullptr ? parent_->lossyScale() : Vector3::one();
        auto divide = [](float a, float b) { return b != 0.0f ? a / b : 0.0f; };
        localScale = {divide(worldScale.x, parentScale.x), divide(worldScale.y, parentScale.y), divide(worldScale.z, parentScale.z)};
    }
    std::weak_ptr<Object> alive = self;
    detail::Lifecycle::NotifyChildrenChanged(formerParent);
    // A hook that has just run may have destroyed or moved this object, so its state is checked
    // again and parent_ is read afresh instead of using the argument.
    if (!alive.expired() && !IsDestroyed()) detail::Lifecycle::NotifyChildrenChanged(parent_);
    if (!alive.expired() && !IsDestroyed()) detail::Lifecycle::NotifyParentChanged(*this);
}

GameObject* GameObject::GetChild(int index) const {
    if (index < 0 || index >= childCount()) return nullptr;
    return children_[static_cast<std::size_t>(index)].get();
}

namespace {
// The list that owns the object: its parent's children or its scene's roots, and null for a
// detached object without a parent.
const std::vector<std::shared_ptr<GameObject>>* Siblings(const GameObject& o) {
    if (o.parent() != nullptr) return &o.parent()->children();
    if (o.scene() != nullptr) return &o.scene()->GetRootGameObjects();
    return nullptr;
}
}  // namespace

int GameObject::GetSiblingIndex() const {
    const auto* list = Siblings(*this);
    // 0 also stands for an object in no list, so it does not prove a first place.
    if (list == nullptr) return 0;
    for (std::size_t i = 0; i < list->size(); ++i) {
        if ((*list)[i].get() == this) return static_cast<int>(i);
    }
    return 0;
}

void GameObject::SetSiblingIndex(int index) {
    // The owners hand out their lists as const; the reordering works on the owner's own list in
    // place.
    auto* list = const_cast<std::vector<std::shared_ptr<GameObject>>*>(Siblings(*this));
    if (list == nullptr || list->empty()) return;
    auto it = std::find_if(list->begin(), list->end(), [&](const auto& p) { return p.get() == this; });
    if (it == list->end()) return;
    // This copy keeps the object alive while its place in the list is erased.
    auto self = *it;
    list->erase(it);
    // Clamped to the size after the removal, so a large index means the end: moving A of A, B, C
    // to 5 gives B, C, A.
    const int clamped = std::clamp(index, 0, static_cast<int>(list->size()));
    list->insert(list->begin() + clamped, std::move(self));
}

// Follows the path one name per level and finds inactive children too. The first child of a
// matching name is taken without going back: if two children are called "a" and only the second
// has a "b", "a/b" gives null.
GameObject* GameObject::FindChild(std::string_view path) const {
    if (path.empty()) return nullptr;
    const GameObject* current = this;
    while (current != nullptr) {
        const auto slash = path.find('/');
        const std::string_view part = path.substr(0, slash);
        const GameObject* next = nullptr;
        for (const auto& child : current->children_) {
            if (child->name() == part) {
                next = child.get();
                break;
            }
        }
        if (next == nullptr || slash == std::string_view::npos) return const_cast<GameObject*>(next);
        current = next;
        path.remove_prefix(slash + 1);
    }
    return nullptr;
}

// A name with a slash is a path from a scene root, while a plain name goes through the general
// walk over scene objects.
GameObject* GameObject::Find(std::string_view name) {
    if (detail::State() == nullptr || name.empty()) return nullptr;
    if (name.find('/') != std::string_view::npos) {
        if (name.front() == '/') name.remove_prefix(1);
        // Searched again after the leading slash is gone: "/hud" has none left and matches roots
        // only.
        const auto slash = name.find('/');
        const std::string_view rootName = name.substr(0, slash);
        for (int i = 0; i < SceneManager::sceneCount(); ++i) {
            for (const auto& root : SceneManager::GetSceneAt(i).GetRootGameObjects()) {
                if (root->name() != rootName || !root->activeInHierarchy()) continue;
                if (slash == std::string_view::npos) return root.get();
                GameObject* found = root->FindChild(name.substr(slash + 1));
                // A missing or inactive hit does not end the search; a later root of the same name
                // may still hold an active one.
                if (found != nullptr && found->activeInHierarchy()) return found;
            }
        }
        return nullptr;
    }
    GameObject* found = nullptr;
    // The visitor returns true to go on and false to stop at the first match.
    ForEachSceneObject(true, [&](GameObject& o) {
        if (o.name() != name) return true;
        found = &o;
        return false;
    });
    return found;
}

void GameObject::Attach(const std::shared_ptr<Component>& component) { detail::Lifecycle::Attach(*this, component); }

std::shared_ptr<Component> GameObject::AddComponent(std::string_view typeName) { return ComponentFactory::Create(typeName, *this); }

std::shared_ptr<Component> GameObject::GetComponent(std::string_view typeName) const {
    for (const auto& c : components_) {
        if (c->TypeName() == typeName) return c;
    }
    return nullptr;
}

// Hands a call to each behaviour of a live object. Being live is tested once at the start, and a
// behaviour's own enabled flag is not looked at.
void GameObject::DeliverToBehaviours(const char* hook, const std::function<void(GameBehaviour&)>& deliver) {
    if (!detail::Lifecycle::IsLive(*this)) return;
    // Loops over a snapshot because a receiver may add or remove components while it runs.
    const ComponentSnapshot receivers(components_);
    for (const auto& c : receivers) {
        auto* b = dynamic_cast<GameBehaviour*>(c.get());
        // An earlier receiver may have destroyed or detached this one since the snapshot was
        // taken.
        if (b == nullptr || b->gameObject() != this || b->IsDestroyed()) continue;
        // An exception is logged with its hook, and the remaining behaviours still get the call.
        try {
            deliver(*b);
        } catch (...) {
            detail::LogHookException(std::current_exception(), *b, hook);
        }
    }
}

void GameObject::SendMessage(std::string_view method, const std::string& arg) {
    DeliverToBehaviours("OnMessage", [&](GameBehaviour& b) { detail::Lifecycle::DeliverMessage(b, method, arg); });
}

void GameObject::SendObjectMessage(std::string_view method, Object* arg) {
    DeliverToBehaviours("OnObjectMessage", [&](GameBehaviour& b) { detail::Lifecycle::DeliverObjectMessage(b, method, arg); });
}


void GameObject::SendMessageTo(std::string_view objectName, std::string_view method, const std::string& arg) {
    detail::EngineState* s = detail::State();
    if (s == nullptr) {
        Debug::LogWarning("SendMessage '" + std::string(method) + "' to '" + std::string(objectName) + "': the engine is not running");
        return;
    }
    if (std::this_thread::get_id() != s->mainThread) {
        // The views may point to text that is gone when the posted call runs, so it carries its
        // own strings. The target is looked up at that time, not now.
        Engine::Get().Post([name = std::string(objectName), m = std::string(method), arg] { SendMessageTo(name, m, arg); });
        return;
    }
    GameObject* target = Find(objectName);
    if (target == nullptr) {
        Debug::LogWarning("SendMessage '" + std::string(method) + "': no active object named '" + std::string(objectName) + "'");
        return;
    }
    target->SendMessage(method, arg);
}

// ---- transform ----

Vector3 GameObject::position() const {
    if (parent_ == nullptr) return localPosition;
    return parent_->TransformPoint(localPosition);
}

void GameObject::SetPosition(Vector3 world) {
    if (parent_ == nullptr) {
        localPosition = world;
        return;
    }
    // A position is relative to the parent, so the parent's inverse transform gives the local
    // value.
    localPosition = parent_->InverseTransformPoint(world);
}

Quaternion GameObject::rotation() const {
    if (parent_ == nullptr) return localRotation();
    return parent_->rotation() * localRotation();
}

void GameObject::SetRotation(Quaternion world) {
    // World rotation is parent times local, so the parent's inverse goes on the left. The result
    // is stored as Euler angles.
    const Quaternion local = parent_ == nullptr ? world : parent_->rotation().inverse() * world;
    localEulerAngles = local.eulerAngles();
}

// Scales, then rotates, then moves. With position x = 10, scale 2 and no rotation, local x = 3
// becomes 16.
Vector3 GameObject::TransformPoint(Vector3 local) const {
    return position() + rotation() * Vector3::Scale(lossyScale(), local);
}

// A vector has no place, so scale and rotation apply but the position does not.
Vector3 GameObject::TransformVector(Vector3 local) const { return rotation() * Vector3::Scale(lossyScale(), local); }

// Undoes TransformPoint in reverse order: world x = 16 gives (16 - 10) / 2 = 3 for the same
// object.
Vector3 GameObject::InverseTransformPoint(Vector3 world) const {
    const Vector3 relative = rotation().inverse() * (world - position());
    const Vector3 scale = lossyScale();
    // An axis scaled to zero has lost its coordinate; 0 is returned for it.
    auto divide = [](float a, float b) { return b != 0.0f ? a / b : 0.0f; };
    return {divide(relative.x, scale.x), divide(relative.y, scale.y), divide(relative.z, scale.z)};
}

Vector3 GameObject::InverseTransformVector(Vector3 world) const {
    const Vector3 relative = rotation().inverse() * world;
    const Vector3 scale = lossyScale();
    auto divide = [](float a, float b) { return b != 0.0f ? a / b : 0.0f; };
    return {divide(relative.x, scale.x), divide(relative.y, scale.y), divide(relative.z, scale.z)};
}

// Rotation alone, so scale does not change the length of a direction.
Vector3 GameObject::TransformDirection(Vector3 local) const { return rotation() * local; }

Vector3 GameObject::InverseTransformDirection(Vector3 world) const { return rotation().inverse() * world; }

Vector3 GameObject::forward() const { return rotation() * Vector3{0.0f, 0.0f, 1.0f}; }

Vector3 GameObject::up() const { return rotation() * Vector3{0.0f, 1.0f, 0.0f}; }

Vector3 GameObject::right() const { return rotation() * Vector3{1.0f, 0.0f, 0.0f}; }

// Built from the combined world values rather than by multiplying the parents' matrices, so it
// agrees with TransformPoint.
Matrix4x4 GameObject::localToWorldMatrix() const { return Matrix4x4::TRS(position(), rotation(), lossyScale()); }

Matrix4x4 GameObject::worldToLocalMatrix() const { return localToWorldMatrix().inverse(); }

// Multiplies scales axis by axis up the parents: 2 above 3 gives 6. The skew that a rotated child
// gets below an unevenly scaled parent cannot be expressed this way.
Vector3 GameObject::lossyScale() const {
    if (parent_ == nullptr) return localScale;
    return Vector3::Scale(parent_->lossyScale(), localScale);
}

}  // namespace engine
