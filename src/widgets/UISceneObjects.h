#pragma once
// The well-known scene objects of the UI, found by name and cached: the UI root "UIRoot" and the
// cameras "UICamera", "ChildCamera", "EFCamera" and "3DCamera". A cached object that is absent or
// destroyed is searched for again (an active scene object with that exact name) on every access
// until it is found. The UI's IMO hands these out to the scripts. Main thread only.

namespace engine {
class GameObject;
}

class UISceneObjects {
public:
    UISceneObjects() = delete;

    static engine::GameObject* UIRoot();
    static engine::GameObject* guiCamera();
    static engine::GameObject* ChildCamera();
    static engine::GameObject* EFCamera();
    static engine::GameObject* SceneCamera();
    // Forgets the cached UI root and GUI camera (the other three stay cached).
    static void ForgetRootAndGuiCamera();
};
