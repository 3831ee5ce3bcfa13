/*
 * Forwards lookups of scene objects, the closing of a panel and the final release to the classes
 * that do the work, and keeps no state of its own.
 */
#include "ui/IMO.h"

#include <memory>

#include "core/RootServices.h"
#include "engine/GameObject.h"
#include "hotupdate/ResourceManager.h"
#include "ui/PanelManager.h"
#include "widgets/UISceneObjects.h"

engine::GameObject* IMO::UIRoot() { return UISceneObjects::UIRoot(); }
engine::GameObject* IMO::guiCamera() { return UISceneObjects::guiCamera(); }
engine::GameObject* IMO::ChildCamera() { return UISceneObjects::ChildCamera(); }
engine::GameObject* IMO::EFCamera() { return UISceneObjects::EFCamera(); }
engine::GameObject* IMO::SceneCamera() { return UISceneObjects::SceneCamera(); }

engine::GameObject* IMO::GlobalGenerateGameObject() {
    engine::GameBehaviour* root = RootServices::RoutineHost();
    // The host is tested first, so a missing or destroyed root gives nullptr instead of being
    // asked for its object.
    return engine::Object::IsAlive(root) ? root->gameObject() : nullptr;
}

void IMO::ClosePanel(const std::string& path) { PanelManager::getInstance().Destroy(path); }

void IMO::OnRelease() {
    UISceneObjects::ForgetRootAndGuiCamera();
    PanelManager::OnRelease();
    ResourceManager::getInstance().OnRelease();
}
