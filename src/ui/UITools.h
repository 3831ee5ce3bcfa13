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
#include <optional>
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
class UILabel;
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
    // without a state; an animation the skeleton lacks, or a track index out of range, throws
    // std::invalid_argument before anything is reset, so the playing animation goes on.
    static std::shared_ptr<skeleton::TrackEntry> PlaySkeletonAnim(engine::Object* obj, int trackIndex,
                                                                  const std::string& animationName, bool loop);
    // Queues the named animation on the track after its current one, with the delay. Nothing
    // without a skeletal animation or without a state.
    static std::shared_ptr<skeleton::TrackEntry> AddSkeletonAnim(engine::Object* obj, int trackIndex,
                                                                 const std::string& animationName, bool loop,
                                                                 float delay);
    // The object's NumberLabelChange (added when missing) rolls its label to num over time s.
    static void NumLabelChange(engine::Object* obj, std::int32_t num, float time);

    // ---- colour states of a subtree (the object and every object below it, inactive ones
    // included; ui/UIToolsStates.cpp) ----
    // A label is a widget whose exact type is uikit::UILabel; every other widget is a non-label.
    // Colours change in red, green and blue; the alpha is kept.
    // Labels: effect none, gradient off, grey of their own luminance (0.299 r + 0.587 g +
    // 0.114 b); non-labels: (0, 0, 1), which the grey shader reads as grey.
    static void SetRootGrey(engine::GameObject* go);
    // Non-labels back to white; labels stay as they are (grey), as the screens expect.
    static void SetRootNorFromGrey(engine::GameObject* go);
    // Labels: effect alpha 0, gradient off, then colour x 0.6; non-labels: colour x 0.6.
    static void SetRootDark(engine::GameObject* go);
    // Labels: effect alpha 1, gradient on, then colour / 0.6 capped at 1; non-labels the same division.
    static void SetRootNormal(engine::GameObject* go);
    // A colour tween (uikit::TweenColor) of the object itself to (1, 1, 1, 1), respectively
    // (0.6, 0.6, 0.6, 1), over 1 second.
    static void SetRootNorFixed(engine::GameObject* go);
    static void SetRootDarkFixed(engine::GameObject* go);

    // ---- transforms (angles in degrees, times 0.017453292 into the radians Euler entry) ----
    static void SetPosition2(engine::GameObject* go, float x, float y);
    static void SetPosition(engine::GameObject* go, float x, float y, float z);
    static void SetPositionByObject(engine::GameObject* go, engine::GameObject* other);
    static void SetLocalPosition2(engine::GameObject* go, float x, float y);
    static void SetLocalPosition(engine::GameObject* go, float x, float y, float z);
    static void SetLocalPositionByObject(engine::GameObject* go, engine::GameObject* other);
    // Local scale (x, y, 1).
    static void SetScale2(engine::GameObject* go, float x, float y);
    static void SetScale(engine::GameObject* go, float x, float y, float z);
    static void SetScaleByObject(engine::GameObject* go, engine::GameObject* other);
    static void SetRotation3(engine::GameObject* go, float x, float y, float z);
    // The local rotation becomes the quaternion as given (the engine keeps it as Euler angles,
    // so it reads back as the same rotation, possibly with all four signs flipped).
    static void SetRotation(engine::GameObject* go, float x, float y, float z, float w);

    // ---- more skeletal animation (ui/UIToolsAnimation.cpp) ----
    // With a path, the skeleton data asset loaded through VersionManager::LoadScriptableObject
    // replaces the component's data (and rebuilds it) when it loaded and differs; then
    // PlaySkeletonAnim. Nothing without a skeletal animation.
    static std::shared_ptr<skeleton::TrackEntry> PlaySkeletonAnimWithSkeletonData(engine::Object* obj,
                                                                                  const std::string& skeletonDataPath,
                                                                                  int trackIndex,
                                                                                  const std::string& animationName,
                                                                                  bool loop);
    // The empty animation on the track with the mix duration, when the component and its state exist.
    static void StopSkeletonAnim(engine::Object* obj, int trackIndex, float mixDuration);
    // The entry's animation end time (its duration); 0 for no entry.
    static float SkeletonAnimTime(const skeleton::TrackEntry* entry);
    // The name of the animation on track 0 (the component's animation name before it has a
    // state); "" without a skeletal animation.
    static std::string GetSkeletonAnimName(engine::Object* obj);

    // ---- animator parameters (the engine::Animator on the object; a missing one throws) ----
    static void ModifyAnimatorParam(engine::GameObject* go, const std::string& name, bool value);
    static void ModifyAnimatorParam(engine::GameObject* go, const std::string& name, float value);
    static void ModifyAnimatorParamInt(engine::GameObject* go, const std::string& name, std::int32_t value);
    static void AnimatorTrigger(engine::GameObject* go, const std::string& name);

    // ---- small tools (ui/UIToolsSmall.cpp) ----
    // The particle system's (a component, or the first on a given object) start colour; nothing
    // for nothing.
    static void SetParticleStartColor(engine::Object* particleSystem, float r, float g, float b, float a);
    // The flip mode (0 none, 1 horizontal, 2 vertical, 3 both) of the object's sprite; nothing
    // without a sprite; another number throws.
    static void UISetFlip(engine::GameObject* go, std::int32_t flip);
    // True for no text, the empty text or white space only.
    static bool IsNullOrWhiteSpace(const std::optional<std::string>& text);
    // The number as a decimal of at most 15 significant digits (to nearest), floored (ceiled)
    // there and converted back: 2.9999999999999996 floors to 3, 123456789012345.67 to
    // 123456789012346. NaN, infinities and magnitudes above a decimal's range (7.9e28) throw
    // std::domain_error.
    static double EngineMathFloor(double value);
    static double EngineMathCeil(double value);
    // The last debug text handed over by the scripts ("" at first).
    static std::string& debugString();
    // Stores the text, then puts GetDebugData("IP") into the frame-rate overlay's region text.
    static void UIDebugStringUpdate(const std::string& text);
    // The first match in debugString of "<key>":<blanks>"<value>" (the value without double
    // quotes); the value, or "" without a match. The key is matched as it is written, each
    // character standing for itself, in one pass whose memory and stack do not grow with the
    // text or the key.
    static std::string GetDebugData(const std::string& dataKey);
    // GridCurve::Execute of the object's curved list; nothing without the object or the component.
    static void ExecuteGridCurve(engine::GameObject* go);
    // The object's wrap content re-sorts its items; nothing without the object, a missing wrap content throws.
    static void ResetWrapContent(engine::GameObject* go);
    // AtomicObjectDragger::SnapNow of the object's dragger; nothing without the object, a
    // missing dragger throws.
    static void SnapAtomicDragger(engine::GameObject* go);
    // The link under the toolkit camera's last touch when it begins (ignoring case) with an
    // allowed prefix and parses as an absolute https address; "" otherwise (and for no label).
    static std::string IsAllowedJumpUrl(uikit::UILabel* label);
    // The allowed link prefixes, filled on first use from the built-in settings
    // ("Data/AppSettings": "ChatGroupLinkPrefix", "ChatDirectLinkPrefix"; the built-in values
    // when a key is missing). Only "https://" prefixes ending in "/" are taken: another is
    // refused with an error log, since it would let links to other hosts pass.
    static const std::vector<std::string>& includeUrlSet();
    static void SetIncludeUrlSet(const std::vector<std::string>& prefixes);
    static bool IsHasUserMicrophoneAuthorization();
    // Runs the text as a chunk of the running Lua state (LuaModule::EditorTryDoString, chunk
    // name "EditorGMWindow"); a missing state, an empty chunk or a script error is logged as an
    // error and goes no further (nothing is raised to the caller).
    static void HotLoadLua(const std::string& luaStr);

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
