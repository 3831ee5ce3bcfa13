#pragma once
// The UI panels that the system creates from templates, keyed by template path: a panel is
// created once, shown again when asked for again, and destroyed on request. A scene panel is
// destroyed only while another scene panel is registered, so the screen always keeps one; until
// then it waits, registered and on screen, and the next scene panel to be registered ends it.
// Panel objects are destroyed with the engine's deferred destruction. Main thread only.

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace engine {
class GameObject;
class Object;
}  // namespace engine

// The record of one panel.
struct PanelVo {
    PanelVo(std::string path, engine::GameObject* go, bool scene);
    std::string id;
    engine::GameObject* panelGo = nullptr;
    bool isScene = false;
    // The panel's object while it lives.
    engine::GameObject* liveObject() const;

private:
    std::weak_ptr<engine::Object> goRef_;
};

class PanelManager {
public:
    // The singleton, created on first use (empty map and list).
    static PanelManager& getInstance();
    // Drops the singleton without destroying any panel object; the next getInstance makes a
    // new, empty one.
    static void OnRelease();

    // `parent` while it lives, else IMO::UIRoot() (stored into `parent`).
    engine::GameObject* Parent();

    // A registered path: its object is activated (a waiting scene panel stops waiting). Otherwise
    // the template is loaded and instantiated below Parent() at local position 0 and scale 1,
    // activated and registered. A template that cannot be loaded throws; nothing is registered.
    // The name is not used.
    void CreatePanel(const std::string& path, const std::string& name, bool isScene);
    // Registers go under path; a path already registered keeps its panel and go is destroyed
    // (with the message "已存在Gameobject=" + path). A new scene panel ends the waiting ones.
    void AddPanel(const std::string& path, engine::GameObject* go, bool isScene);
    // Destroys the panel of path at once, or lets the only scene panel wait for the next.
    void Destroy(const std::string& path);
    // Destroys the panel's object and unregisters the path.
    void DestroyPanel(const std::string& path);
    void DestroyPanel(const std::shared_ptr<PanelVo>& vo);
    // Destroys every waiting panel and empties the wait list.
    void DestroywaitPanel();

    // ---- state, for readers ----
    const std::unordered_map<std::string, std::shared_ptr<PanelVo>>& panelDic() const { return panelDic_; }
    const std::vector<std::shared_ptr<PanelVo>>& waitDestroyPanel() const { return waitDestroyPanel_; }
    std::shared_ptr<PanelVo> Find(const std::string& path) const;

    PanelManager(const PanelManager&) = delete;
    PanelManager& operator=(const PanelManager&) = delete;

private:
    PanelManager() = default;
    void StopWaiting(const std::shared_ptr<PanelVo>& vo);

    std::weak_ptr<engine::Object> parent_;
    std::unordered_map<std::string, std::shared_ptr<PanelVo>> panelDic_;
    std::vector<std::shared_ptr<PanelVo>> waitDestroyPanel_;
};
