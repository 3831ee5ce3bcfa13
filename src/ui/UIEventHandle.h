#pragma once
// The relay of one widget-event binding: a component on the bound object whose instance id is
// the event id handed to the scripts. Its handlers, one per shape of event, forward each
// occurrence through one of four process-wide delegates, which the Lua host connects to
// "LuaAPI.UI.OnEvent" and "LuaAPI.UI.OnNotify". A disabled relay is free and is taken again by
// the next binding on its object. When its object is destroyed every binding on the object is
// undone (UITools::DelGameEvtArg). Main thread only.
//
// Values that are not engine objects (flags, numbers, key codes, directions) travel in the
// delegates' object argument as records of bool or double (Value below); the scripts receive
// them as a boolean and as numbers.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "core/YarrowhallDelegates.h"
#include "engine/Component.h"
#include "engine/GameObject.h"
#include "engine/Math.h"
#include "uikit/Controls.h"
#include "uikit/Layout.h"

namespace uikit {
class UIPanel;
}
namespace skeleton {
class TrackEntry;
}
struct EvtData;

class UIEventHandle : public engine::GameBehaviour {
public:
    UIEventHandle() = default;
    UIEventHandle(const UIEventHandle& other) : engine::GameBehaviour(other), Args(other.Args) {}
    std::string TypeName() const override { return "UIEventHandle"; }
    std::shared_ptr<engine::Component> Clone() const override { return engine::CloneOf(*this); }

    // The event id: the component's engine instance id.
    std::int32_t EvtID() const { return GetInstanceID(); }
    // Free for the scripts' use; nothing in the system reads or writes it.
    std::map<std::string, ScriptObject> Args;

    // ---- process-wide delegates ----
    // event id, one object
    static inline YarrowhallDelegates::UIObjectHandle objectHandle;
    // event id, scene object, x, y
    static inline YarrowhallDelegates::UIGameObjectVector2 objectVector2Handle;
    // event id, scene object, one argument
    static inline YarrowhallDelegates::UIObject2Handle object2Handle;
    // "OnCollisionEnter", own object, nothing
    static inline YarrowhallDelegates::UIGameObject2Handle onCollisionEnter;

    // A flag or a number as the object argument of the delegates (a record of bool or double).
    static ScriptObject Value(bool flag);
    static ScriptObject Value(double number);
    // The value such a record holds, for readers of the delegates (nullptr when it is another kind).
    static const bool* AsFlag(const ScriptObject& value);
    static const double* AsNumber(const ScriptObject& value);

    // ---- handlers ----
    void HandleGoCallBack(engine::GameObject* go);
    void HandleNonCallBack();
    void HandleSpringDirectionCallBack(uikit::SpringDirection direction);
    void HandleIntCallBack(int value);
    void HandleSkeletonAnimationComplete(skeleton::TrackEntry* entry);
    void HandleBoolCallBack(engine::GameObject* go, bool state);
    void HandleFloatCallBack(engine::GameObject* go, float value);
    void HandleObjectCallBack(engine::GameObject* first, engine::GameObject* second);
    void HandleKeyCodeCallBack(engine::GameObject* go, uikit::KeyCode key);
    void HandlePanelCallBack(uikit::UIPanel* panel);
    void HandleVectorCallBack(engine::GameObject* go, engine::Vector2 position);
    void HandleCollisionEnter();

    // ---- sources of later subsystems ----
    // What a source component calls for one binding: the handler kinds those events use.
    struct Sink {
        std::function<void(engine::GameObject*)> go;  // HandleGoCallBack
        std::function<void(int)> integer;             // HandleIntCallBack
        std::function<void()> none;                   // HandleNonCallBack
    };
    // Connects a binding to the source component on go and returns the action that undoes it;
    // throws when go lacks the component (after adding it where the event says so).
    using SourceConnector = std::function<std::function<void()>(engine::GameObject& go, const Sink& sink)>;
    // Registers the connector of one of the event names whose source belongs to another
    // subsystem (frame animations, target traces, tween relays, slot reels).
    static void RegisterSource(const std::string& evtStr, SourceConnector connector);
    static void UnregisterSource(const std::string& evtStr);

    // For connectors: subscribes handler to a multicast event of a source component; the action
    // returned removes it again while the component lives.
    template <class C, class Ev, class H>
    static std::function<void()> Subscribe(const std::shared_ptr<C>& source, Ev C::*event, H handler) {
        auto token = ((*source).*event).Add(std::move(handler));
        std::weak_ptr<engine::Object> ref = source->weak_from_this();
        C* raw = source.get();
        return [ref, raw, event, token] {
            if (auto alive = ref.lock()) (raw->*event).Remove(token);
        };
    }
    // The source component C on go; a missing one throws std::runtime_error "[UITools.AddEvtArg]
    // the event <evtStr> needs a <typeName> on GameObject "<name>"".
    template <class C>
    static std::shared_ptr<C> NeedSource(engine::GameObject& go, const std::string& evtStr, const char* typeName) {
        auto c = go.GetComponent<C>();
        if (!c) ThrowMissingSource(go, evtStr, typeName);
        return c;
    }
    [[noreturn]] static void ThrowMissingSource(const engine::GameObject& go, const std::string& evtStr, const char* typeName);

    // Connects the binding in `record` (on this relay) to the source its event name selects.
    // An unknown name connects nothing. A missing source throws std::runtime_error.
    void Connect(const std::shared_ptr<EvtData>& record);

protected:
    void OnDestroy() override;
    // Template wiring reaches the handlers that take nothing by method name ("HandleCollisionEnter",
    // "HandleNonCallBack"), as a button's click list does.
    void OnMessage(std::string_view method, const std::string& arg) override;
};
