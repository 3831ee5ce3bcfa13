/*
 * Carries out scene-object operations for callers that hold either an object or one of its
 * components, and keeps the process-wide table of event bindings. Loosely typed arguments are
 * mostly resolved by GetGameObject first; an absent object is then thrown by Require, logged or
 * passed over in silence, depending on the function. AddEvtArg picks a relay component on the
 * object, records the binding under the relay's id and connects it; DelEvtArg takes that id and
 * undoes the same steps. A relay's enabled flag doubles as its in-use mark, so code that toggles
 * it elsewhere changes which relays count as free.
 */
#include "ui/UITools.h"

#include <algorithm>
#include <stdexcept>
#include <typeinfo>

#include "engine/Debug.h"
#include "engine/Physics.h"
#include "engine/Scene.h"
#include "hotupdate/morvane/AssetManager.h"
#include "ui/IMO.h"
#include "ui/UIEventHandle.h"
#include "uikit/Widgets.h"

namespace {

// A lock can succeed on an object that is already destroyed but still referenced somewhere, so
// both conditions are tested. The result is a plain pointer that keeps nothing alive.
engine::GameObject* LiveOf(const std::weak_ptr<engine::Object>& ref) {
    auto o = ref.lock();
    if (!o || o->IsDestroyed()) return nullptr;
    return dynamic_cast<engine::GameObject*>(o.get());
}

// Hands its argument back so that the check can wrap an expression; the function name only goes
// into the message.
engine::GameObject* Require(engine::GameObject* go, const char* function) {
    if (!engine::Object::IsAlive(go)) throw std::invalid_argument(std::string("UITools.") + function + ": the object is absent");
    return go;
}

void SetLayerRecursively(engine::GameObject& go, int layer) {
    go.layer = layer;
    for (const auto& c : go.children()) SetLayerRecursively(*c, layer);
}

// The engine's layer names.
// Completed by the engine work: only the built-in layers, until the engine names its layers.
int NameToLayer(const std::string& layerName) {
    static const std::map<std::string, int> kLayers = {
        {"Default", 0}, {"TransparentFX", 1}, {"Ignore Raycast", 2}, {"Water", 4}, {"UI", 5},
    };
    // The match is exact: "UI" gives 5, "ui" gives -1, which SetGameObjectLayer turns into an
    // exception.
    auto it = kLayers.find(layerName);
    return it == kLayers.end() ? -1 : it->second;
}

}  // namespace

// ---- EvtData ----

EvtData::EvtData(engine::GameObject* gameObject, std::string eventName, UIEventHandle* handle)
    : evtHandle(handle), evtStr(std::move(eventName)), go(gameObject) {
    // The weak references let a record outlive the relay and the object. The raw pointers beside
    // them can dangle, so liveness is asked through liveHandle and liveObject.
    if (handle != nullptr) handleRef_ = handle->weak_from_this();
    if (gameObject != nullptr) goRef_ = gameObject->weak_from_this();
}

UIEventHandle* EvtData::liveHandle() const {
    auto o = handleRef_.lock();
    if (!o || o->IsDestroyed()) return nullptr;
    // Once the weak reference proves the relay alive, the stored pointer already has the right
    // type and needs no cast.
    return evtHandle;
}

engine::GameObject* EvtData::liveObject() const { return LiveOf(goRef_); }

// ---- lookups ----

std::string UITools::PathError(std::string_view cascadePath) {
    return "Cascade Name  \"" + std::string(cascadePath) + "\"  is  an  invalid node path.";
}

// Takes one name per round and descends to the first child that bears it, without backtracking.
// With two siblings "A" of which only the second has a child "B", "A/B" gives nullptr.
engine::GameObject* UITools::WalkPath(std::string_view cascadePath, engine::GameObject& fromRoot) {
    engine::GameObject* current = &fromRoot;
    while (true) {
        const auto slash = cascadePath.find('/');
        // Without a slash the position is npos, and substr then yields the whole remainder, which
        // is the last name.
        const std::string_view part = cascadePath.substr(0, slash);
        engine::GameObject* next = nullptr;
        for (const auto& child : current->children()) {
            if (child->name() == part) {
                next = child.get();
                break;
            }
        }
        if (next == nullptr) return nullptr;
        if (slash == std::string_view::npos) return next;
        current = next;
        // Skips the name and its slash: "A/B/C" becomes "B/C". A trailing slash leaves an empty
        // name for the next round, so "A/" does not mean "A".
        cascadePath.remove_prefix(slash + 1);
    }
}

engine::GameObject* UITools::GetGameObject(const std::string& cascadePath, engine::GameObject* fromRoot) {
    if (!engine::Object::IsAlive(fromRoot)) throw std::invalid_argument("UITools.GetGameObject: the root object is absent");
    if (cascadePath.empty()) return fromRoot;
    engine::GameObject* go = WalkPath(cascadePath, *fromRoot);
    if (go == nullptr) Logger::Error(PathError(cascadePath));
    return go;
}

engine::GameObject* UITools::GetChildObject(const std::string& name, engine::GameObject* go) {
    Require(go, "GetChildObject");
    for (const auto& child : go->children()) {
        if (child->name() == name) return child.get();
    }
    return nullptr;
}

engine::GameObject* UITools::GetGameObject(engine::Object* obj) {
    if (!engine::Object::IsAlive(obj)) return nullptr;
    if (auto* go = dynamic_cast<engine::GameObject*>(obj)) return go;
    if (auto* c = dynamic_cast<engine::Component*>(obj)) return c->gameObject();
    return nullptr;
}

// Builds the path from the bottom up by prepending parent names. For "Buy" under "Shop" under the
// UI root it gives "Shop/Buy".
std::string UITools::GetGameObjectPath(engine::GameObject* obj, bool /*includeUIRoot*/) {
    Require(obj, "GetGameObjectPath");
    engine::GameObject* uiRoot = IMO::UIRoot();
    engine::GameObject* camera = IMO::guiCamera();
    std::string path = obj->name();
    for (engine::GameObject* o = obj; o->parent() != nullptr; o = o->parent()) {
        engine::GameObject* p = o->parent();
        // The parent is never null here, so a null UI root or camera matches nothing and the path
        // runs up to the scene root.
        if (p == uiRoot || p == camera) break;
        path = p->name() + "/" + path;
    }
    return path;
}

// ---- showing, parenting, names, layers, switches ----

void UITools::ShowHide(engine::Object* obj, bool state) {
    if (engine::GameObject* go = GetGameObject(obj)) uikit::UIToolkit::SetActive(go, state);
}

// The parent's layer goes to the moved object alone; its children keep theirs, unlike with
// SetGameObjectLayer.
engine::GameObject* UITools::SetParentNoReset(engine::Object* parentObj, engine::Object* subObj) {
    engine::GameObject* parent = Require(GetGameObject(parentObj), "SetParentNoReset");
    engine::GameObject* sub = Require(GetGameObject(subObj), "SetParentNoReset");
    sub->SetParent(parent, true);
    sub->layer = parent->layer;
    return sub;
}

engine::GameObject* UITools::SetParent(engine::Object* parentObj, engine::Object* subObj) {
    engine::GameObject* sub = SetParentNoReset(parentObj, subObj);
    // The local values are reset after the parenting, so they are relative to the new parent.
    sub->localPosition = engine::Vector3::zero();
    sub->localEulerAngles = engine::Vector3::zero();
    sub->localScale = engine::Vector3::one();
    return sub;
}

// Components are not resolved to their object here: passing one ends in the warning and renames
// nothing.
void UITools::SetGameObjectName(engine::Object* obj, const std::string& name) {
    auto* go = engine::Object::IsAlive(obj) ? dynamic_cast<engine::GameObject*>(obj) : nullptr;
    if (go == nullptr) {
        engine::Debug::LogWarning("[SetGameObjectName]   obj is not GameObject  ");
        return;
    }
    go->set_name(name);
}

void UITools::SetGameObjectLayer(engine::Object* obj, const std::string& layerName) {
    // The name is looked up before the object is examined, so an unknown layer name throws even
    // when the object is absent.
    const int layer = NameToLayer(layerName);
    if (layer < 0) throw std::invalid_argument("UITools.SetGameObjectLayer: no layer is named \"" + layerName + "\"");
    SetGameObjectLayer(obj, static_cast<std::int32_t>(layer));
}

void UITools::SetGameObjectLayer(engine::Object* obj, std::int32_t layer) {
    engine::GameObject* go = GetGameObject(obj);
    if (go == nullptr) {
        Logger::Warning("SetGameObjectLayer go is null, layer = " + std::to_string(layer));
        return;
    }
    SetLayerRecursively(*go, layer);
}

// Acts on the component passed in, without resolving it; a scene object is neither of the two
// accepted kinds and only gets the warning.
void UITools::SetComponentEnable(engine::Object* obj, bool value) {
    if (auto* b = engine::Object::IsAlive(obj) ? dynamic_cast<engine::Behaviour*>(obj) : nullptr) {
        b->set_enabled(value);
        return;
    }
    // A box collider (that exact type) is not a behaviour but has an enabled flag of its own.
    if (engine::Object::IsAlive(obj) && typeid(*obj) == typeid(engine::BoxCollider)) {
        static_cast<engine::BoxCollider*>(obj)->enabled = value;
        return;
    }
    engine::Debug::LogWarning(std::string("obj can not  set Enable ") + (value ? "True" : "False"));
}

// The source must exist, but the root is optional: without one the copy is given no parent and
// keeps its copied transform.
engine::GameObject* UITools::CloneGameObject(engine::Object* srcObj, engine::Object* rootObj, const std::string& name) {
    engine::GameObject* src = Require(GetGameObject(srcObj), "CloneGameObject");
    engine::GameObject* root = GetGameObject(rootObj);
    std::shared_ptr<engine::GameObject> copy = engine::Instantiate(*src);
    copy->set_name(name);
    // The copy is switched on whatever the state of the source, so a hidden object can serve as a
    // template.
    copy->SetActive(true);
    // Each asset marker releases its asset when its object goes: the copy takes its own reference.
    for (const auto& marker : copy->GetComponentsInChildren<morvane::Scripts::DestroyBehaviour>(true)) {
        morvane::Scripts::AssetManager::Instance().LoadAsset(marker->assetPath, engine::AssetType::Any);
    }
    if (root != nullptr) {
        // Position and scale are reset under the new parent, while the rotation is not, which
        // differs from SetParent.
        copy->SetParent(root, true);
        copy->localPosition = engine::Vector3::zero();
        copy->localScale = engine::Vector3::one();
    }
    return copy.get();
}

// ---- depth, render queue, size, alpha ----

std::vector<uikit::UIPanel*> UITools::GetPanelList(engine::GameObject* go) {
    Require(go, "GetPanelList");
    std::vector<uikit::UIPanel*> panels;
    for (const auto& p : go->GetComponentsInChildren<uikit::UIPanel>(true)) panels.push_back(p.get());
    return panels;
}

// The argument is an offset, not a target: panels at 3 and 7 with an offset of 10 end at 13 and
// 17, and 17 is returned. The maximum starts at 0, so no panels, or only negative depths, give 0.
std::int32_t UITools::ChangePanelDepth(engine::GameObject* go, std::int32_t depth) {
    std::int32_t greatest = 0;
    for (uikit::UIPanel* p : GetPanelList(Require(go, "ChangePanelDepth"))) {
        p->set_depth(p->depth() + depth);
        greatest = std::max(greatest, p->depth());
    }
    return greatest;
}

// Numbers other than 1 and 2 select Automatic. The return value is the number of the mode applied,
// not the argument.
std::int32_t UITools::ChangePanelRenderQueue(engine::GameObject* go, std::int32_t renderQueue) {
    uikit::RenderQueue mode = uikit::RenderQueue::Automatic;
    if (renderQueue == 1) mode = uikit::RenderQueue::StartAt;
    if (renderQueue == 2) mode = uikit::RenderQueue::Explicit;
    for (uikit::UIPanel* p : GetPanelList(Require(go, "ChangePanelRenderQueue"))) p->set_renderQueue(mode);
    return static_cast<std::int32_t>(mode);
}

// Sets an absolute depth on the one widget that GetComponent returns; AddUIDepth instead shifts
// the widgets of a subtree by an amount.
void UITools::SetWidgetDepth(engine::Object* obj, std::int32_t depth) {
    engine::GameObject* go = GetGameObject(obj);
    auto widget = go ? go->GetComponent<uikit::UIWidget>() : nullptr;
    if (!widget) {
        Logger::Warning("[UITools.SetWidgetDepth]The obj has not UIWidget Component!!");
        return;
    }
    widget->set_depth(depth);
}

void UITools::AddUIDepth(engine::GameObject* go, std::int32_t value) {
    if (!engine::Object::IsAlive(go)) {
        Logger::Warning("AddUIDepth object is null");
        return;
    }
    // Adding the same value to each widget keeps their order relative to one another.
    for (const auto& w : go->GetComponentsInChildren<uikit::UIWidget>(true)) w->set_depth(w->depth() + value);
}

void UITools::SetUIWidgetSize(engine::GameObject* go, std::int32_t width, std::int32_t height) {
    for (const auto& w : Require(go, "SetUIWidgetSize")->GetComponents<uikit::UIWidget>()) {
        w->set_width(width);
        w->set_height(height);
    }
}

// Alpha is set, not multiplied, so a widget reached by both loops ends with the same value.
void UITools::SetAlphaVal(engine::Object* obj, float alpha) {
    engine::GameObject* go = GetGameObject(obj);
    if (go == nullptr) return;
    for (const auto& w : go->GetComponents<uikit::UIWidget>()) w->set_alpha(alpha);
    for (const auto& w : go->GetComponentsInChildren<uikit::UIWidget>(true)) w->set_alpha(alpha);
}

// ---- widget events ----

std::map<std::int32_t, std::shared_ptr<EvtData>>& UITools::UIEventHandleMap() {
    static std::map<std::int32_t, std::shared_ptr<EvtData>> map;
    return map;
}

// Resolves the path, then leaves the binding to the overload below. GetGameObject has already
// logged a bad path; the second message adds the event id.
std::int32_t UITools::AddEvtArg(engine::GameObject* root, const std::string& path, const std::string& id,
                                const std::string& evtStr) {
    if (!engine::Object::IsAlive(root)) {
        std::string message = "[UITools.AddEvtArg]，GameObject is null, Event ID = " + id;
        if (!path.empty()) message += "Path = " + path;
        Logger::Error(message);
        return 0;
    }
    engine::GameObject* go = root;
    if (!path.empty()) {
        go = GetGameObject(path, root);
        if (go == nullptr) {
            Logger::Error("[UITools.AddEvtArg] the Path is not found! Event ID = " + id + " Path = " + path);
            return 0;
        }
    }
    return AddEvtArg(go, id, evtStr);
}

std::int32_t UITools::AddEvtArg(engine::GameObject* go, const std::string& id, const std::string& evtStr) {
    if (!engine::Object::IsAlive(go)) {
        Logger::Error("[UITools.AddEvtArg]，GameObject is null, Event ID = " + id);
        return 0;
    }
    // A disabled relay is free and is taken before a new one is added, so an object has as many
    // relays as it had bindings at one time. A reused relay brings its old id along: an id kept
    // after DelEvtArg may later name a different binding.
    std::shared_ptr<UIEventHandle> relay;
    for (const auto& h : go->GetComponents<UIEventHandle>()) {
        if (!h->enabled()) {
            relay = h;
            break;
        }
    }
    if (!relay) relay = go->AddComponent<UIEventHandle>();
    const std::int32_t evtId = relay->EvtID();
    auto& map = UIEventHandleMap();
    // A free relay can still have a record when it was disabled by other means than DelEvtArg.
    // That binding is ended first, or its connection would stay behind unrecorded.
    if (map.count(evtId) != 0) {
        engine::Debug::LogWarning("(UIToools.AddEvtArg)repeat id =" + id + "!");
        DelEvtArg(evtId);
    }
    // Must come after DelEvtArg, which disables this same relay.
    relay->set_enabled(true);
    auto record = std::make_shared<EvtData>(go, evtStr, relay.get());
    // The record is in the table before Connect runs, so the id can already be looked up during
    // the connection; the catch block takes it out again.
    map[evtId] = record;
    try {
        relay->Connect(record);
    } catch (...) {
        // Nothing stays half made: the relay is free again and the id is not recorded.
        if (auto it = map.find(evtId); it != map.end() && it->second == record) map.erase(it);
        if (!relay->IsDestroyed()) relay->set_enabled(false);
        throw;
    }
    return evtId;
}

void UITools::DelEvtArg(std::int32_t id) {
    auto& map = UIEventHandleMap();
    auto it = map.find(id);
    if (it == map.end()) return;
    // This copy keeps the record alive to the end of the function, even if the undo step removes
    // it from the table.
    std::shared_ptr<EvtData> record = it->second;
    UIEventHandle* relay = record->liveHandle();
    const bool alive = relay != nullptr && record->liveObject() != nullptr;
    if (alive) {
        relay->set_enabled(false);
    } else {
        engine::Debug::Log("(UITools.DelEvtArg) the uieventhandler is nulll! id = " + std::to_string(id));
    }
    // The handler leaves its source in both cases: a source that outlives the relay (the
    // process-wide screen-resize event) keeps no handler of a binding that is gone.
    if (record->disconnect) {
        // The undo function is moved out and the member cleared before the call, so a nested
        // DelEvtArg for the same id cannot run it twice.
        auto undo = std::move(record->disconnect);
        record->disconnect = nullptr;
        undo();
    }
    // The undo step may have changed the table, so the id is looked up afresh, and the entry is
    // erased only if it still holds this record and not a newer binding.
    auto again = map.find(id);
    if (again != map.end() && again->second == record) map.erase(again);
}

void UITools::DelGameEvtArg(engine::GameObject* go) {
    if (!engine::Object::IsAlive(go)) return;
    for (const auto& h : go->GetComponents<UIEventHandle>()) {
        // Disabled relays are free and have nothing to end. DelEvtArg disables a relay without
        // removing the component, which leaves it for AddEvtArg to reuse.
        if (h->enabled()) DelEvtArg(h->EvtID());
    }
}
