#pragma once
// The UI functions the scripts call on the scene objects of their screens: lookups by child
// path, resolution of object arguments, showing and hiding, parenting, names and layers, enable
// switches, cloning, panel and widget depth, render queue, size and alpha, and the binding of
// widget events to the scripts (UIEventHandle). Main thread only.
//
// Object arguments typed engine::Object* resolve as GetGameObject(obj): nothing for nothing, a
// component gives its scene object, a scene object itself, anything else nothing. Child paths
// are names of direct children separated by "/", matched exactly, inactive children included;
// an empty name matches only a child with an empty name.
//
// Errors raised to the calling script are C++ exceptions (std::invalid_argument for an absent
// object where one is needed, std::runtime_error for a binding whose source is missing).

#include <cstdint>
#include <cstdlib>
#include <cxxabi.h>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <typeinfo>
#include <vector>

#include "core/Logger.h"
#include "engine/GameObject.h"
#include "engine/Object.h"
#include "uikit/Events.h"

namespace uikit {
class UIPanel;
}
namespace skeleton {
class TrackEntry;
}

class UIEventHandle;

// The record of one binding of a widget event to the scripts.
struct EvtData {
    EvtData(engine::GameObject* gameObject, std::string eventName, UIEventHandle* handle);

    UIEventHandle* evtHandle = nullptr;
    std::string evtStr;
    engine::GameObject* go = nullptr;
    // The event-list entry the binding added (list-based events only).
    uikit::EventList::Entry evtDel;

    // The relay and the object while they live (nullptr once destroyed).
    UIEventHandle* liveHandle() const;
    engine::GameObject* liveObject() const;
    // Undoes the connection on the source the binding used (empty when nothing was connected).
    std::function<void()> disconnect;

private:
    std::weak_ptr<engine::Object> handleRef_;
    std::weak_ptr<engine::Object> goRef_;
};

class UITools {
public:
    UITools() = delete;

    // ---- lookups ----
    // An empty path gives fromRoot; a path that names nothing logs the path error and gives
    // nothing. An absent root throws.
    static engine::GameObject* GetGameObject(const std::string& cascadePath, engine::GameObject* fromRoot);
    static engine::GameObject* GetChildObject(const std::string& name, engine::GameObject* go);
    // The first T on the object at the path (an empty path looks for a child with an empty
    // name); the path error, or "Component {0} doesn't  found in GameObject  \"{1}\"", and nothing.
    template <class T>
    static T* GetUIComponent(const std::string& cascadePath, engine::GameObject* fromRoot);
    static engine::GameObject* GetGameObject(engine::Object* obj);
    // The names from the topmost ancestor below the UI root (or the GUI camera object) down to
    // obj, joined by "/"; the flag changes nothing.
    static std::string GetGameObjectPath(engine::GameObject* obj, bool includeUIRoot);

    // ---- showing, parenting, names, layers, switches ----
    static void ShowHide(engine::Object* obj, bool state);
    static engine::GameObject* SetParentNoReset(engine::Object* parentObj, engine::Object* subObj);
    static engine::GameObject* SetParent(engine::Object* parentObj, engine::Object* subObj);
    static void SetGameObjectName(engine::Object* obj, const std::string& name);
    static void SetGameObjectLayer(engine::Object* obj, const std::string& layerName);
    static void SetGameObjectLayer(engine::Object* obj, std::int32_t layer);
    static void SetComponentEnable(engine::Object* obj, bool value);
    static engine::GameObject* CloneGameObject(engine::Object* srcObj, engine::Object* rootObj, const std::string& name);

    // ---- depth, render queue, size, alpha ----
    static std::vector<uikit::UIPanel*> GetPanelList(engine::GameObject* go);
    static std::int32_t ChangePanelDepth(engine::GameObject* go, std::int32_t depth);
    static std::int32_t ChangePanelRenderQueue(engine::GameObject* go, std::int32_t renderQueue);
    static void SetWidgetDepth(engine::Object* obj, std::int32_t depth);
    static void AddUIDepth(engine::GameObject* go, std::int32_t value);
    static void SetUIWidgetSize(engine::GameObject* go, std::int32_t width, std::int32_t height);
    static void SetAlphaVal(engine::Object* obj, float alpha);

    // ---- widget events ----
    // Binds at the path under root (an empty path: root itself); 0 when nothing was bound.
    static std::int32_t AddEvtArg(engine::GameObject* root, const std::string& path, const std::string& id,
                                  const std::string& evtStr);
    // Binds event evtStr of go; returns the event id (the relay's instance id). A name that
    // is not an event binds nothing and still returns the id. A source component that is
    // missing throws, and then nothing stays bound.
    static std::int32_t AddEvtArg(engine::GameObject* go, const std::string& id, const std::string& evtStr);
    // Ends the binding with that event id; an unknown id does nothing.
    static void DelEvtArg(std::int32_t id);
    // Ends every binding whose relay sits enabled on go (not its children).
    static void DelGameEvtArg(engine::GameObject* go);
    // The live bindings by event id.
    static std::map<std::int32_t, std::shared_ptr<EvtData>>& UIEventHandleMap();

    // ---- skeletal animation and number rolls ----
    // On the object's skeletal animation (its state built when missing): the skeleton back to its
    // set-up pose, every track cleared, the named animation set on the track with the loop flag
    // and applied at once (the state advanced by 0 s). Nothing without a skeletal animation or
    // without a state; an animation the skeleton lacks throws std::invalid_argument.
    static std::shared_ptr<skeleton::TrackEntry> PlaySkeletonAnim(engine::Object* obj, int trackIndex,
                                                                  const std::string& animationName, bool loop);
    // Queues the named animation on the track after its current one, with the delay. Nothing
    // without a skeletal animation or without a state.
    static std::shared_ptr<skeleton::TrackEntry> AddSkeletonAnim(engine::Object* obj, int trackIndex,
                                                                 const std::string& animationName, bool loop,
                                                                 float delay);
    // The object's NumberLabelChange (added when missing) rolls its label to num over time s.
    static void NumLabelChange(engine::Object* obj, std::int32_t num, float time);

    // The object at the path, or nullptr (no message); the path must not be empty.
    static engine::GameObject* WalkPath(std::string_view cascadePath, engine::GameObject& fromRoot);
    // "Cascade Name  \"{0}\"  is  an  invalid node path."
    static std::string PathError(std::string_view cascadePath);

private:
    template <class T>
    static std::string ShortTypeName() {
        int status = 0;
        char* demangled = abi::__cxa_demangle(typeid(T).name(), nullptr, nullptr, &status);
        std::string name = status == 0 && demangled != nullptr ? demangled : typeid(T).name();
        std::free(demangled);
        const auto colon = name.rfind("::");
        return colon == std::string::npos ? name : name.substr(colon + 2);
    }
};

template <class T>
T* UITools::GetUIComponent(const std::string& cascadePath, engine::GameObject* fromRoot) {
    if (!engine::Object::IsAlive(fromRoot)) throw std::invalid_argument("UITools.GetUIComponent: the root object is absent");
    engine::GameObject* go = WalkPath(cascadePath, *fromRoot);
    if (go == nullptr) {
        Logger::Error(PathError(cascadePath));
        return nullptr;
    }
    auto component = go->GetComponent<T>();
    if (!component) {
        Logger::Error("Component " + ShortTypeName<T>() + " doesn't  found in GameObject  \"" + go->name() + "\"");
        return nullptr;
    }
    return component.get();
}
