#pragma once
// The well-known scene objects of the UI (widgets/UISceneObjects.h: the UI root "UIRoot" and the
// cameras "UICamera", "ChildCamera", "EFCamera" and "3DCamera", found by name and cached);
// shortcuts to the root object's scene object and to closing a panel; and the release step.
// Main thread only.

#include <string>

namespace engine {
class GameObject;
}

class IMO {
public:
    IMO() = delete;

    static engine::GameObject* UIRoot();
    static engine::GameObject* guiCamera();
    static engine::GameObject* ChildCamera();
    static engine::GameObject* EFCamera();
    static engine::GameObject* SceneCamera();
    // The scene object of the root object, read each time (nullptr without a root object).
    static engine::GameObject* GlobalGenerateGameObject();
    // PanelManager::Destroy of that path.
    static void ClosePanel(const std::string& path);
    // Forgets the cached UI root and GUI camera (the other three stay cached), drops the panel
    // manager and releases the resource manager.
    static void OnRelease();
};
