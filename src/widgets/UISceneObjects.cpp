/*
 * Finds five scene objects by name and remembers each in its own Cached entry. The accessors share
 * no other state, and the entries hold weak pointers, so caching never keeps an object alive.
 */
#include "widgets/UISceneObjects.h"

#include <memory>

#include "engine/GameObject.h"

namespace {

struct Cached {
    const char* name;
    std::weak_ptr<engine::Object> object;

    engine::GameObject* Get() {
        // Locking is not enough: a destroyed object may still be held by a shared pointer
        // elsewhere. The cast holds because Get stores nothing but GameObjects.
        if (auto o = object.lock(); o && !o->IsDestroyed()) return static_cast<engine::GameObject*>(o.get());
        engine::GameObject* found = engine::GameObject::Find(name);
        object = found ? found->weak_from_this() : std::weak_ptr<engine::Object>();
        return found;
    }
};

Cached _uiRoot{"UIRoot", {}};
Cached _guiCamera{"UICamera", {}};
Cached _childCamera{"ChildCamera", {}};
Cached _efCamera{"EFCamera", {}};
Cached _3dCamera{"3DCamera", {}};

}  // namespace

engine::GameObject* UISceneObjects::UIRoot() { return _uiRoot.Get(); }
engine::GameObject* UISceneObjects::guiCamera() { return _guiCamera.Get(); }
engine::GameObject* UISceneObjects::ChildCamera() { return _childCamera.Get(); }
engine::GameObject* UISceneObjects::EFCamera() { return _efCamera.Get(); }
engine::GameObject* UISceneObjects::SceneCamera() { return _3dCamera.Get(); }

void UISceneObjects::ForgetRootAndGuiCamera() {
    _uiRoot.object.reset();
    _guiCamera.object.reset();
}
