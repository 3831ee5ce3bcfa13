#pragma once
// The red dots: UIRedPoint (a dot in the tree, ui/RedPointManager.h), UISimpleRedPoint (a
// stand-alone dot), RedPointBinder (collects and registers a panel's dots) and
// RedPointPrefabGroup (a data asset listing templates).
//
// A dot's parts are the template's references "normalObj" (the plain dot), "numberObj" (the
// numbered dot) and "countText" (its label); parts a template does not reference are looked up
// as the children "Normal", "Number" and "Number/CountText". A copy of a dot refers to the copies
// of its parts. A dot's object is active exactly while its count is above 0. Template fields:
// UIRedPoint "redPointType" (0 plain, 1 number), "isDynamic", "parentIDList", "id" and the three
// references; UISimpleRedPoint the three references; RedPointBinder
// "staticRedPointsDic": [{"id": n, "path": "...", "dot": {"$ref": ..., "component": "UIRedPoint"}}].

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/Assets.h"
#include "engine/Component.h"
#include "engine/GameObject.h"
#include "engine/Template.h"
#include "ui/RedPointManager.h"
#include "widgets/SceneRef.h"

namespace uikit {
class UILabel;
}

namespace RedPointSystem {

class UIRedPoint : public engine::GameBehaviour, public engine::ReferenceHolder {
public:
    static constexpr std::string_view kTypeName = "UIRedPoint";
    std::string TypeName() const override { return std::string(kTypeName); }
    std::shared_ptr<engine::Component> Clone() const override;
    void Deserialize(const nlohmann::json& fields, engine::TemplateContext& context) override;
    void RemapReferences(const engine::InstanceMap& map) override;

    E_RedPointType redPointType = E_RedPointType::Normal;
    bool isDynamic = false;
    std::vector<int> parentIDList;
    int id = RedPointManager::NoneID;
    SceneRef<engine::GameObject> normalObj;
    SceneRef<engine::GameObject> numberObj;
    SceneRef<uikit::UILabel> countText;
    bool isInit = false;
    int simpleNum = -1;

    // Registers the dot in the tree (a dynamic dot takes the next dynamic id first); nothing
    // when already initialised.
    void InitUI();
    // The node's count callback: shows or hides the dot and its number.
    void RefreshUI(int val);
    void SetParentIDList(std::vector<int> ids) { parentIDList = std::move(ids); }
    // The names from the scene root down to obj, joined by "/".
    static std::string GetFullPath(const engine::GameObject* obj);

    static void RegisterComponent();

protected:
    void OnDestroy() override;
};

class UISimpleRedPoint : public engine::GameBehaviour, public engine::ReferenceHolder {
public:
    static constexpr std::string_view kTypeName = "UISimpleRedPoint";
    std::string TypeName() const override { return std::string(kTypeName); }
    std::shared_ptr<engine::Component> Clone() const override;
    void Deserialize(const nlohmann::json& fields, engine::TemplateContext& context) override;
    void RemapReferences(const engine::InstanceMap& map) override;

    SceneRef<engine::GameObject> normalObj;
    SceneRef<engine::GameObject> numberObj;
    SceneRef<uikit::UILabel> countText;

    int SimpleNum() const { return simpleNum_; }
    void SetSimpleNum(int n) { simpleNum_ = n < 0 ? 0 : n; }
    void RefreshUI(int val) { Refresh(val, false); }
    void RefreshUI(bool on) { Refresh(on ? 1 : 0, false); }
    void RefreshNormalUI(int val) { Refresh(val, false); }
    void RefreshNumberUI(int val) { Refresh(val, true); }
    void Refresh(int val, bool isNumber);

protected:
    void Awake() override { FindParts(); }

private:
    void FindParts();
    int simpleNum_ = 99;
};

struct RedPointBinderItem {
    int id = RedPointManager::NoneID;
    std::string path;
    SceneRef<engine::GameObject> gameObject;
    SceneRef<UIRedPoint> uiRedPoint;
};

class RedPointBinder : public engine::GameBehaviour, public engine::ReferenceHolder {
public:
    static constexpr std::string_view kTypeName = "RedPointBinder";
    std::string TypeName() const override { return std::string(kTypeName); }
    std::shared_ptr<engine::Component> Clone() const override;
    void Deserialize(const nlohmann::json& fields, engine::TemplateContext& context) override;
    void RemapReferences(const engine::InstanceMap& map) override;

    std::map<int, RedPointBinderItem>& StaticRedPointsDic() { return staticRedPointsDic_; }
    std::vector<RedPointBinderItem>& DynamicPointList() { return dynamicPointsList_; }

    // Collects the panel's static dots when the stored map is empty (a duplicate id is an
    // error and ends the call, initialising nothing), then initialises every stored dot.
    void InitRedPoint();
    // Removes every stored dot's node from the tree.
    void RemoveRedPoint();
    // Rebuilds both lists from the dots under the panel.
    void BindRedPoints();
    void AddRedPoint(UIRedPoint* dot);
    void RemoveAllRedPoint();

private:
    static RedPointBinderItem ItemOf(UIRedPoint* dot);
    std::map<int, RedPointBinderItem> staticRedPointsDic_;
    std::vector<RedPointBinderItem> dynamicPointsList_;
};

// A list of templates; nothing in the system reads it.
class RedPointPrefabGroup : public engine::DataObject {
public:
    std::vector<std::shared_ptr<engine::GameObject>> prefabList;
};

}  // namespace RedPointSystem
