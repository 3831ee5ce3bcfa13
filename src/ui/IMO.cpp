#include "ui/IMO.h"

#include <memory>

#include "core/RootServices.h"
#include "engine/GameObject.h"
#include "hotupdate/ResourceManager.h"
#include "ui/PanelManager.h"

namespace {

struct Cached {
    const char* name;
    std::weak_ptr<engine::Object> object;

    engine::GameObject* Get() {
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

engine::GameObject* IMO::UIRoot() { return _uiRoot.Get(); }
engine::GameObject* IMO::guiCamera() { return _guiCamera.Get(); }
engine::GameObject* IMO::ChildCamera() { return _childCamera.Get(); }
engine::GameObject* IMO::EFCamera() { return _efCamera.Get(); }
engine::GameObject* IMO::SceneCamera() { return _3dCamera.Get(); }

engine::GameObject* IMO::GlobalGenerateGameObject() {
    engine::GameBehaviour* root = RootServices::RoutineHost();
    return engine::Object::IsAlive(root) ? root->gameObject() : nullptr;
}

void IMO::ClosePanel(const std::string& path) { PanelManager::getInstance().Destroy(path); }

void IMO::OnRelease() {
    _uiRoot.object.reset();
    _guiCamera.object.reset();
    PanelManager::OnRelease();
    ResourceManager::getInstance().OnRelease();
}
