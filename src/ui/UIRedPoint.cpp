/*
 * Shows and hides red dots according to a count, either as a plain mark or as a number. A
 * UIRedPoint registers a node and a callback with the shared RedPointManager in InitUI, and the
 * callback drives RefreshUI; a UISimpleRedPoint uses no manager and is refreshed directly by its
 * caller. RedPointBinder collects the dots below its object and initialises or removes the static
 * ones together. Copies first share the original's part references, and RemapReferences then
 * redirects them.
 */
#include "ui/UIRedPoint.h"

#include <fmt/format.h>

#include "engine/ComponentFactory.h"
#include "engine/Debug.h"
#include "uikit/Widgets.h"

namespace RedPointSystem {

namespace {

// Finds the parts the template left unset: "Normal", "Number" and "Number/CountText".
void FindParts(engine::GameObject& owner, SceneRef<engine::GameObject>& normal, SceneRef<engine::GameObject>& number,
               SceneRef<uikit::UILabel>& label) {
    // Only empty references are filled, so parts named by the template win over the child names,
    // and repeated calls keep what was found before.
    if (!normal) normal.set(owner.FindChild("Normal"));
    if (!number) number.set(owner.FindChild("Number"));
    if (!label) {
        // When the child or its label component is missing, the reference stays empty and the
        // refresh methods skip the text.
        if (engine::GameObject* text = owner.FindChild("Number/CountText")) label.set(text->GetComponent<uikit::UILabel>().get());
    }
}

// The parts a template references: "normalObj", "numberObj" (objects) and "countText" (a label).
void ReadParts(const nlohmann::json& fields, engine::TemplateContext& context, SceneRef<engine::GameObject>& normal,
               SceneRef<engine::GameObject>& number, SceneRef<uikit::UILabel>& label) {
    if (auto it = fields.find("normalObj"); it != fields.end()) normal.set(context.ResolveObject(*it));
    if (auto it = fields.find("numberObj"); it != fields.end()) number.set(context.ResolveObject(*it));
    if (auto it = fields.find("countText"); it != fields.end()) label.set(context.ResolveComponent<uikit::UILabel>(*it));
}

// A copy's parts are the copies of the original's parts.
void RemapParts(const engine::InstanceMap& map, SceneRef<engine::GameObject>& normal, SceneRef<engine::GameObject>& number,
                SceneRef<uikit::UILabel>& label) {
    normal.set(map.Map(normal.get()));
    number.set(map.Map(number.get()));
    label.set(map.Map(label.get()));
}

// An empty reference is ignored, so a dot may lack either part.
void SetActive(const SceneRef<engine::GameObject>& ref, bool on) {
    if (engine::GameObject* o = ref.get()) o->SetActive(on);
}

// The number a dot shows: the cap and "+" past it.
std::string CountTextOf(int val, int cap, bool capped) {
    // With a cap of 99, a count of 120 gives "99+" while 99 itself still gives "99".
    return capped && cap < val ? std::to_string(cap) + "+" : std::to_string(val);
}

}  // namespace

// ---- UIRedPoint ----

std::shared_ptr<engine::Component> UIRedPoint::Clone() const {
    // isInit is not carried over: the original's node and callback do not belong to the copy,
    // which needs its own InitUI.
    auto copy = std::make_shared<UIRedPoint>();
    copy->redPointType = redPointType;
    copy->isDynamic = isDynamic;
    copy->parentIDList = parentIDList;
    copy->id = id;
    copy->simpleNum = simpleNum;
    // The referenced parts; RemapReferences turns them into the copy's own.
    copy->normalObj = normalObj;
    copy->numberObj = numberObj;
    copy->countText = countText;
    return copy;
}

void UIRedPoint::RemapReferences(const engine::InstanceMap& map) { RemapParts(map, normalObj, numberObj, countText); }

void UIRedPoint::Deserialize(const nlohmann::json& fields, engine::TemplateContext& context) {
    int type = 0;
    context.Read(fields, "redPointType", type);
    // Checked while still an int, because the cast to the enumeration would accept any number.
    if (type != 0 && type != 1) context.Fail("redPointType", "must be 0 (Normal) or 1 (Number)");
    redPointType = static_cast<E_RedPointType>(type);
    context.Read(fields, "isDynamic", isDynamic);
    context.Read(fields, "parentIDList", parentIDList);
    context.Read(fields, "id", id);
    ReadParts(fields, context, normalObj, numberObj, countText);
}

// One call registers all three component types, so templates can use them only after it has run.
void UIRedPoint::RegisterComponent() {
    engine::ComponentFactory::Register<UIRedPoint>(std::string(kTypeName));
    engine::ComponentFactory::Register<UISimpleRedPoint>(std::string(UISimpleRedPoint::kTypeName));
    engine::ComponentFactory::Register<RedPointBinder>(std::string(RedPointBinder::kTypeName));
}

// Later calls return at once, so a dot registers once and a dynamic dot keeps the id it drew.
void UIRedPoint::InitUI() {
    if (isInit) return;
    // A dynamic dot's id is replaced by the next value of the shared counter. This has to come
    // before the node is created, since node and callback are both filed under the id.
    if (isDynamic) id = static_cast<int>(RedPointManager::dynamicID++);
    if (gameObject()) FindParts(*gameObject(), normalObj, numberObj, countText);
    RedPointManager& manager = RedPointManager::Instance();
    manager.CreateTreeNode(id, this);
    // The callback holds a scene reference instead of a plain this, and does nothing once the
    // reference is empty.
    manager.AddNodeCallback(id, this, [self = SceneRef<UIRedPoint>(this)](int val) {
        if (UIRedPoint* dot = self.get()) dot->RefreshUI(val);
    });
    // -1 stands for no cap. A cap set before InitUI is lost here, so it has to be set afterwards.
    simpleNum = -1;
    isInit = true;
}

void UIRedPoint::RefreshUI(int val) {
    engine::GameObject* owner = gameObject();
    if (owner == nullptr || !engine::Object::IsAlive(owner)) return;
    // A count of zero or less hides the whole object, and the parts below keep their state until
    // the next positive count.
    owner->SetActive(val > 0);
    if (val <= 0) return;
    if (redPointType == E_RedPointType::Normal) {
        SetActive(normalObj, true);
        SetActive(numberObj, false);
        return;
    }
    SetActive(normalObj, false);
    SetActive(numberObj, true);
    if (uikit::UILabel* label = countText.get()) {
        if (label->gameObject()) label->gameObject()->SetActive(true);
        label->set_text(CountTextOf(val, simpleNum, simpleNum != -1));
    }
}

std::string UIRedPoint::GetFullPath(const engine::GameObject* obj) {
    std::string path;
    for (const engine::GameObject* o = obj; o != nullptr; o = o->parent()) {
        // Built from the leaf upwards by putting each parent in front: "Dot", then "Bag/Dot", then
        // "Main/Bag/Dot". A null object gives an empty path.
        path = path.empty() ? o->name() : o->name() + "/" + path;
    }
    return path;
}

void UIRedPoint::OnDestroy() {
    // A dot that was never initialised owns no node, and its id may belong to another dot's node,
    // so isInit is checked first. The tolerant removal is used because RedPointBinder may already
    // have removed the node.
    if (isInit && RedPointManager::HasInstance()) RedPointManager::Instance().RemoveTreeNodeIfExist(id);
    isInit = false;
}

// ---- UISimpleRedPoint ----

std::shared_ptr<engine::Component> UISimpleRedPoint::Clone() const {
    auto copy = std::make_shared<UISimpleRedPoint>();
    copy->simpleNum_ = simpleNum_;
    copy->normalObj = normalObj;
    copy->numberObj = numberObj;
    copy->countText = countText;
    return copy;
}

void UISimpleRedPoint::Deserialize(const nlohmann::json& fields, engine::TemplateContext& context) {
    ReadParts(fields, context, normalObj, numberObj, countText);
}

void UISimpleRedPoint::RemapReferences(const engine::InstanceMap& map) { RemapParts(map, normalObj, numberObj, countText); }

void UISimpleRedPoint::FindParts() {
    // The qualified name is needed: inside the class, plain FindParts means this member and hides
    // the free function.
    if (gameObject()) RedPointSystem::FindParts(*gameObject(), normalObj, numberObj, countText);
}

// Needs no earlier setup, as the parts are looked up on every call. The caller chooses mark or
// number each time.
void UISimpleRedPoint::Refresh(int val, bool isNumber) {
    FindParts();
    engine::GameObject* owner = gameObject();
    if (owner == nullptr) return;
    owner->SetActive(val > 0);
    if (val <= 0) return;
    SetActive(normalObj, !isNumber);
    SetActive(numberObj, isNumber);
    if (!isNumber) return;
    if (uikit::UILabel* label = countText.get()) {
        if (label->gameObject()) label->gameObject()->SetActive(true);
        // Here any cap of zero or less means no cap, whereas UIRedPoint reserves -1 for that.
        label->set_text(CountTextOf(val, simpleNum_, simpleNum_ > 0));
    }
}

// ---- RedPointBinder ----

std::shared_ptr<engine::Component> RedPointBinder::Clone() const { return engine::CloneOf(*this); }

// A missing list leaves the binder empty, and InitRedPoint then searches the children instead.
void RedPointBinder::Deserialize(const nlohmann::json& fields, engine::TemplateContext& context) {
    const auto found = fields.find("staticRedPointsDic");
    if (found == fields.end()) return;
    if (!found->is_array()) context.Fail("staticRedPointsDic", "must be a list of items");
    for (const auto& entry : *found) {
        if (!entry.is_object() || !entry.contains("id")) context.FailAt(entry, "an item needs an id");
        RedPointBinderItem item;
        item.id = entry["id"].get<int>();
        if (const auto path = entry.find("path"); path != entry.end()) {
            if (!path->is_string()) context.FailAt(*path, "the path must be a text");
            item.path = path->get_ref<const std::string&>();
        }
        if (entry.contains("dot")) {
            UIRedPoint* dot = context.ResolveComponent<UIRedPoint>(entry["dot"]);
            item.uiRedPoint.set(dot);
            // Taken from the dot itself so that both references agree; an unresolved dot leaves
            // both empty.
            item.gameObject.set(dot ? dot->gameObject() : nullptr);
        }
        // A repeated id overwrites the earlier item, unlike AddRedPoint, which keeps the first.
        staticRedPointsDic_[item.id] = std::move(item);
    }
}

void RedPointBinder::RemapReferences(const engine::InstanceMap& map) {
    for (auto& [id, item] : staticRedPointsDic_) {
        item.uiRedPoint.set(map.Map(item.uiRedPoint.get()));
        item.gameObject.set(map.Map(item.gameObject.get()));
    }
    for (auto& item : dynamicPointsList_) {
        item.uiRedPoint.set(map.Map(item.uiRedPoint.get()));
        item.gameObject.set(map.Map(item.gameObject.get()));
    }
}

// Records the id and path as they are now. A dynamic dot listed before its InitUI is stored with
// the id it had then. The dot must not be null.
RedPointBinderItem RedPointBinder::ItemOf(UIRedPoint* dot) {
    RedPointBinderItem item;
    item.id = dot->id;
    item.path = UIRedPoint::GetFullPath(dot->gameObject());
    item.gameObject.set(dot->gameObject());
    item.uiRedPoint.set(dot);
    return item;
}

void RedPointBinder::InitRedPoint() {
    if (staticRedPointsDic_.empty() && gameObject()) {
        for (const auto& dot : gameObject()->GetComponentsInChildren<UIRedPoint>(true)) {
            // Dynamic dots get their real id only in InitUI, so they cannot be keyed by id here.
            if (dot->isDynamic) continue;
            if (staticRedPointsDic_.count(dot->id)) {
                engine::Debug::LogError(fmt::format("绑定静态红点失败：存在重复的节点ID{0}！", dot->id));
                // A duplicate id ends the method before any dot has been initialised by this call.
                return;
            }
            staticRedPointsDic_.emplace(dot->id, ItemOf(dot.get()));
        }
    }
    for (auto& [id, item] : staticRedPointsDic_) {
        if (UIRedPoint* dot = item.uiRedPoint.get()) dot->InitUI();
    }
}

// Uses each dot's current id and leaves the binder's own list intact. Items whose dot is gone are
// skipped.
void RedPointBinder::RemoveRedPoint() {
    if (!RedPointManager::HasInstance()) return;
    for (auto& [id, item] : staticRedPointsDic_) {
        if (UIRedPoint* dot = item.uiRedPoint.get()) RedPointManager::Instance().RemoveTreeNode(dot->id);
    }
}

// Rebuilds both lists from scratch, so calling it twice adds no duplicates. It only records the
// dots; InitRedPoint makes the static ones live.
void RedPointBinder::BindRedPoints() {
    RemoveAllRedPoint();
    if (!gameObject()) return;
    for (const auto& dot : gameObject()->GetComponentsInChildren<UIRedPoint>(true)) AddRedPoint(dot.get());
}

void RedPointBinder::AddRedPoint(UIRedPoint* dot) {
    if (dot == nullptr) return;
    if (dot->isDynamic) {
        dynamicPointsList_.push_back(ItemOf(dot));
        return;
    }
    // The first dot with an id stays and the later one is logged and left out, so InitRedPoint
    // will not initialise it.
    if (staticRedPointsDic_.count(dot->id)) {
        engine::Debug::LogError(fmt::format("绑定静态红点失败：存在重复的节点ID{0}！", dot->id));
        return;
    }
    staticRedPointsDic_.emplace(dot->id, ItemOf(dot));
}

// Empties the lists only; nodes in the manager remain. RemoveRedPoint walks the static list, so it
// must run before this if the nodes are to go too.
void RedPointBinder::RemoveAllRedPoint() {
    staticRedPointsDic_.clear();
    dynamicPointsList_.clear();
}

}  // namespace RedPointSystem
