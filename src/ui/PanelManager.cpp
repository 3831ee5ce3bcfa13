/*
 * Keeps one record per template path and decides when each panel's object is destroyed.
 * CreatePanel either shows the registered panel again or instantiates the template and passes the
 * object to AddPanel, which records it. Destroy removes an ordinary panel at once but may put a
 * scene panel on a wait list, which the next scene panel's registration empties. Removals end in
 * the DestroyPanel overload that takes a record, which keeps the map and the wait list in step.
 */
#include "ui/PanelManager.h"

#include <algorithm>
#include <memory>
#include <stdexcept>

#include "engine/Debug.h"
#include "engine/GameObject.h"
#include "engine/Scene.h"
#include "hotupdate/ResourceManager.h"
#include "ui/IMO.h"

namespace {

std::unique_ptr<PanelManager>& Slot() {
    static std::unique_ptr<PanelManager> instance;
    return instance;
}

}  // namespace

PanelVo::PanelVo(std::string path, engine::GameObject* go, bool scene) : id(std::move(path)), panelGo(go), isScene(scene) {
    if (go != nullptr) goRef_ = go->weak_from_this();
}

// The engine destroys objects late, so a lock that succeeds is not enough: an object already
// marked destroyed counts as gone too.
engine::GameObject* PanelVo::liveObject() const {
    auto o = goRef_.lock();
    if (!o || o->IsDestroyed()) return nullptr;
    return panelGo;
}

PanelManager& PanelManager::getInstance() {
    auto& slot = Slot();
    if (!slot) slot.reset(new PanelManager());
    return *slot;
}

void PanelManager::OnRelease() { Slot().reset(); }

// The cast holds because parent_ is assigned only here, from a GameObject. With no UI root the
// cache stays empty and the next call asks again.
engine::GameObject* PanelManager::Parent() {
    if (auto p = parent_.lock(); p && !p->IsDestroyed()) return static_cast<engine::GameObject*>(p.get());
    engine::GameObject* root = IMO::UIRoot();
    parent_ = root ? root->weak_from_this() : std::weak_ptr<engine::Object>();
    return root;
}

std::shared_ptr<PanelVo> PanelManager::Find(const std::string& path) const {
    auto it = panelDic_.find(path);
    return it == panelDic_.end() ? nullptr : it->second;
}

void PanelManager::StopWaiting(const std::shared_ptr<PanelVo>& vo) {
    waitDestroyPanel_.erase(std::remove(waitDestroyPanel_.begin(), waitDestroyPanel_.end(), vo), waitDestroyPanel_.end());
}

void PanelManager::CreatePanel(const std::string& path, const std::string& /*name*/, bool isScene) {
    if (auto vo = Find(path)) {
        // Asked for again: shown, and no longer waiting to be ended by the next scene panel.
        StopWaiting(vo);
        if (engine::GameObject* go = vo->liveObject()) go->SetActive(true);
        return;
    }
    std::shared_ptr<engine::GameObject> tmpl = ResourceManager::getInstance().Load(path);
    if (!tmpl) throw std::runtime_error("PanelManager.CreatePanel: no template at \"" + path + "\"");
    std::shared_ptr<engine::GameObject> instance = engine::Instantiate(*tmpl, Parent());
    instance->localPosition = engine::Vector3::zero();
    instance->localScale = engine::Vector3::one();
    instance->SetActive(true);
    AddPanel(path, instance.get(), isScene);
}

void PanelManager::AddPanel(const std::string& path, engine::GameObject* go, bool isScene) {
    if (panelDic_.count(path) != 0) {
        engine::Debug::LogError("已存在Gameobject=" + path);
        engine::Destroy(go);
        return;
    }
    // The new record goes in before the waiting panels are ended, so a scene panel is registered
    // throughout the change.
    panelDic_[path] = std::make_shared<PanelVo>(path, go, isScene);
    if (isScene) DestroywaitPanel();
}

void PanelManager::Destroy(const std::string& path) {
    auto vo = Find(path);
    if (!vo) return;
    if (!vo->isScene) {
        DestroyPanel(vo);
        return;
    }
    // With scene panels A and B, Destroy("A") finds B and removes A at once; a following
    // Destroy("B") finds no other and makes B wait.
    const bool anotherScene = std::any_of(panelDic_.begin(), panelDic_.end(), [&](const auto& entry) {
        return entry.first != path && entry.second->isScene;
    });
    if (anotherScene) {
        DestroyPanel(vo);
        return;
    }
    if (std::find(waitDestroyPanel_.begin(), waitDestroyPanel_.end(), vo) == waitDestroyPanel_.end()) {
        waitDestroyPanel_.push_back(vo);
    }
}

void PanelManager::DestroyPanel(const std::string& path) {
    if (auto vo = Find(path)) DestroyPanel(vo);
}

void PanelManager::DestroyPanel(const std::shared_ptr<PanelVo>& vo) {
    if (!vo) return;
    if (engine::GameObject* go = vo->liveObject()) engine::Destroy(go);
    // Only this record leaves: a later panel registered under the same path stays.
    if (auto it = panelDic_.find(vo->id); it != panelDic_.end() && it->second == vo) panelDic_.erase(it);
    StopWaiting(vo);
}

void PanelManager::DestroywaitPanel() {
    std::vector<std::shared_ptr<PanelVo>> waiting;
    // DestroyPanel edits waitDestroyPanel_ through StopWaiting, so the loop runs over a
    // swapped-out list whose iterators stay valid.
    waiting.swap(waitDestroyPanel_);
    for (const auto& vo : waiting) {
        if (Find(vo->id) == vo) DestroyPanel(vo);
    }
}
