/*
 * Carries widget and component events to the script-facing delegates. Connect chooses a source by
 * the record's event name, subscribes a small closure to it and stores the reverse action in the
 * record's disconnect. When the source fires, the closure checks that its record is still the
 * current one in UITools::UIEventHandleMap and calls a Handle method, which packs the arguments
 * and raises a delegate with the event id. Events owned by other subsystems go through a shared
 * table of connectors, which must hold the name before Connect asks for it.
 */
#include "ui/UIEventHandle.h"

#include <map>
#include <stdexcept>

#include "engine/ComponentFactory.h"
#include "engine/GameObject.h"
#include "skeleton/Skeleton.h"
#include "ui/UITools.h"
#include "uikit/Widgets.h"
#include "widgets/FrameAnimPlayer.h"
#include "widgets/TargetTrace.h"
#include "widgets/TweenEventRelay.h"

namespace {

using Undo = std::function<void()>;

// Shortens the calls in Connect. The undo it returns holds the source weakly, so a binding never
// keeps a widget alive.
template <class C, class Ev, class H>
Undo On(const std::shared_ptr<C>& source, Ev C::*event, H handler) {
    return UIEventHandle::Subscribe(source, event, std::move(handler));
}

// Adds an entry to an event list of a source component; the undo takes that entry out again.
template <class C>
Undo OnList(const std::shared_ptr<C>& source, uikit::EventList C::*list, uikit::EventDelegate::Callback callback,
            EvtData& record) {
    // The same entry goes to two places: the record keeps it in evtDel, and the undo below
    // captures it to know what to remove.
    auto entry = ((*source).*list).Add(std::move(callback));
    record.evtDel = entry;
    // The weak reference is to the engine base class, so the typed raw pointer is kept beside it
    // to reach the list. It is used only after lock succeeds, which means the source still exists;
    // otherwise the undo does nothing.
    std::weak_ptr<engine::Object> ref = source->weak_from_this();
    C* raw = source.get();
    return [ref, raw, list, entry] {
        if (auto alive = ref.lock()) (raw->*list).Remove(entry);
    };
}

// The result is never null, because NeedSource throws first; callers dereference it without a
// check.
template <class C>
std::shared_ptr<C> Need(engine::GameObject& go, const std::string& evtStr, const char* typeName) {
    return UIEventHandle::NeedSource<C>(go, evtStr, typeName);
}

// A function-local static is built on first use. Connectors are registered during static
// initialisation, in no fixed order between source files, and a plain global map might not be
// constructed yet at that point.
std::map<std::string, UIEventHandle::SourceConnector>& Sources() {
    static std::map<std::string, UIEventHandle::SourceConnector> sources;
    return sources;
}

// ---- Sources of later subsystems: bound through their components once those exist ----
// "OnFrameAnimFinish" <- FrameAnimPlayer.onFinish (HandleGoCallBack) and "OnTraceAnimFinish" <-
//   TargetTrace.onFinish (HandleIntCallBack): registered below (RegisterAnimationSources).
// "PathTweenOnStart", "PathTweenOnUpdate", "PathTweenOnComplete" <- TweenEventRelay.PathTweenOnStart /
//   PathTweenOnUpdate / PathTweenOnComplete (HandleGoCallBack); the relay is added to the object when
//   missing, and looked up without adding when unbinding: registered below.
// The slot reels (minigames/SlotsRegistration.cpp, RegisterSlotsComponents): "SlotSpinEnd" <-
//   SlotsController.spinEndCallBack (HandleNonCallBack); "SlotReelInit", "SlotSetSprite", "SlotReelEndSpin",
//   "InstanceSymbol", "StartDamping", "ResetSlotsBoard" <- SlotsReel.initCallBack / onSetSprite / stopedCallBack /
//   instanceSymbolCallBack / startDampingCallBack / resetBoardCallBack (HandleGoCallBack).
// Each registers its connector with UIEventHandle::RegisterSource under the event name.
const std::map<std::string, const char*>& LaterSources() {
    // Connect consults this table before the connectors, so a name registered with RegisterSource
    // but absent here is never looked up. The component name on the right is used only in the
    // error text for a connector that is not registered.
    static const std::map<std::string, const char*> names = {
        {"OnFrameAnimFinish", "FrameAnimPlayer"}, {"OnTraceAnimFinish", "TargetTrace"},
        {"PathTweenOnStart", "TweenEventRelay"},  {"PathTweenOnUpdate", "TweenEventRelay"},
        {"PathTweenOnComplete", "TweenEventRelay"}, {"SlotSpinEnd", "SlotsController"},
        {"SlotReelInit", "SlotsReel"},            {"SlotSetSprite", "SlotsReel"},
        {"SlotReelEndSpin", "SlotsReel"},         {"InstanceSymbol", "SlotsReel"},
        {"StartDamping", "SlotsReel"},            {"ResetSlotsBoard", "SlotsReel"},
    };
    return names;
}

// Connects a sink to a multicast callback of a component found on go; the undo removes it while
// the component lives.
template <class C, class Ev, class H>
Undo Subscribe(C& source, Ev C::*event, H handler) {
    // Differs from UIEventHandle::Subscribe in its undo, which also leaves the event alone when
    // the source is still in memory but already marked destroyed.
    auto token = (source.*event).Add(std::move(handler));
    std::weak_ptr<engine::Object> ref = source.weak_from_this();
    C* raw = &source;
    return [ref, raw, event, token] {
        if (auto alive = ref.lock(); alive && !alive->IsDestroyed()) (raw->*event).Remove(token);
    };
}

// The tween relay's callbacks: the relay is added on binding when missing; unbinding looks it up
// again without adding one (it may have been removed since).
UIEventHandle::SourceConnector RelayConnector(engine::Multicast<engine::GameObject*> TweenEventRelay::*field) {
    // The member pointer selects which of the relay's callbacks is used, so one connector body
    // serves the three path tween events.
    return [field](engine::GameObject& go, const UIEventHandle::Sink& sink) -> Undo {
        auto relay = go.GetComponent<TweenEventRelay>();
        if (!relay) relay = go.AddComponent<TweenEventRelay>();
        auto token = ((*relay).*field).Add(sink.go);
        // The undo remembers the object and not the relay, since the relay can go away on its own
        // while the object lives on. It then finds no relay and has nothing to remove.
        std::weak_ptr<engine::Object> goRef = go.weak_from_this();
        engine::GameObject* raw = &go;
        return [goRef, raw, field, token] {
            auto alive = goRef.lock();
            if (!alive || alive->IsDestroyed()) return;
            if (auto found = raw->GetComponent<TweenEventRelay>()) ((*found).*field).Remove(token);
        };
    };
}

void RegisterAnimationSources() {
    UIEventHandle::RegisterSource("OnFrameAnimFinish", [](engine::GameObject& go, const UIEventHandle::Sink& sink) {
        // The shared pointer returned by Need lasts until the end of this full expression, which
        // is long enough for Subscribe to add the handler and take its weak reference.
        return Subscribe(*Need<FrameAnimPlayer>(go, "OnFrameAnimFinish", "FrameAnimPlayer"), &FrameAnimPlayer::onFinish,
                         sink.go);
    });
    UIEventHandle::RegisterSource("OnTraceAnimFinish", [](engine::GameObject& go, const UIEventHandle::Sink& sink) {
        return Subscribe(*Need<TargetTrace>(go, "OnTraceAnimFinish", "TargetTrace"), &TargetTrace::onFinish, sink.integer);
    });
    UIEventHandle::RegisterSource("PathTweenOnStart", RelayConnector(&TweenEventRelay::PathTweenOnStart));
    UIEventHandle::RegisterSource("PathTweenOnUpdate", RelayConnector(&TweenEventRelay::PathTweenOnUpdate));
    UIEventHandle::RegisterSource("PathTweenOnComplete", RelayConnector(&TweenEventRelay::PathTweenOnComplete));
}

// The comma expression runs the registration for its side effect while globals are initialised;
// the constant itself carries no information.
const bool kAnimationSources = (RegisterAnimationSources(), true);
// ---- end ----

}  // namespace

// Templates can carry relays (a collision relay wired to an event of its object).
const bool kRegistered = (engine::ComponentFactory::Register<UIEventHandle>("UIEventHandle"), true);

// ---- values ----

ScriptObject UIEventHandle::Value(bool flag) { return ScriptObject::Record(std::make_shared<bool>(flag), typeid(bool)); }
// Numbers are always stored as double, whatever type the event had, so AsNumber has a single type
// to test for.
ScriptObject UIEventHandle::Value(double number) {
    return ScriptObject::Record(std::make_shared<double>(number), typeid(double));
}
// The record is untyped, so the stored type is compared before the cast. Value(true) read with
// AsNumber gives nullptr, not 1. The pointer leads into the record and must not be used after the
// last holder of that record is gone.
const bool* UIEventHandle::AsFlag(const ScriptObject& value) {
    return value.recordType() == typeid(bool) ? static_cast<const bool*>(value.record().get()) : nullptr;
}
const double* UIEventHandle::AsNumber(const ScriptObject& value) {
    return value.recordType() == typeid(double) ? static_cast<const double*>(value.record().get()) : nullptr;
}

// ---- handlers ----

void UIEventHandle::HandleGoCallBack(engine::GameObject* go) { objectHandle(EvtID(), ScriptObject(go)); }
// The source passes no arguments, so the bound object itself is sent as the one object of the
// event.
void UIEventHandle::HandleNonCallBack() { objectHandle(EvtID(), ScriptObject(gameObject())); }
// The direction travels as its underlying integer: an enumerator equal to 2 arrives as 2.0.
// Renumbering the enumeration therefore changes what the scripts receive.
void UIEventHandle::HandleSpringDirectionCallBack(uikit::SpringDirection direction) {
    objectHandle(EvtID(), Value(static_cast<double>(static_cast<int>(direction))));
}
// The cast is required: an int converts equally well to bool and to double, so Value(value) would
// be ambiguous.
void UIEventHandle::HandleIntCallBack(int value) { objectHandle(EvtID(), Value(static_cast<double>(value))); }
// The track entry is dropped; the scripts learn which object completed an animation, but not which
// animation.
void UIEventHandle::HandleSkeletonAnimationComplete(skeleton::TrackEntry* /*entry*/) {
    objectHandle(EvtID(), ScriptObject(gameObject()));
}
// Events with a scene object and one further argument use object2Handle, where the single-object
// handlers above use objectHandle.
void UIEventHandle::HandleBoolCallBack(engine::GameObject* go, bool state) { object2Handle(EvtID(), go, Value(state)); }
void UIEventHandle::HandleFloatCallBack(engine::GameObject* go, float value) {
    object2Handle(EvtID(), go, Value(static_cast<double>(value)));
}
void UIEventHandle::HandleObjectCallBack(engine::GameObject* first, engine::GameObject* second) {
    object2Handle(EvtID(), first, ScriptObject(second));
}
void UIEventHandle::HandleKeyCodeCallBack(engine::GameObject* go, uikit::KeyCode key) {
    object2Handle(EvtID(), go, Value(static_cast<double>(static_cast<int>(key))));
}
// The event has no scene object of its own, so the bound object fills that place. The upcast
// presents the panel as an engine object.
void UIEventHandle::HandlePanelCallBack(uikit::UIPanel* panel) {
    object2Handle(EvtID(), gameObject(), ScriptObject(static_cast<engine::Object*>(panel)));
}
// The two coordinates go out as separate arguments through their own delegate, without being
// wrapped by Value.
void UIEventHandle::HandleVectorCallBack(engine::GameObject* go, engine::Vector2 position) {
    objectVector2Handle(EvtID(), go, position.x, position.y);
}
// The only handler that identifies its event by a fixed name instead of EvtID, so it works on a
// relay that was never passed to Connect.
void UIEventHandle::HandleCollisionEnter() { onCollisionEnter("OnCollisionEnter", gameObject(), nullptr); }

void UIEventHandle::OnDestroy() { UITools::DelGameEvtArg(gameObject()); }

// The message argument and any other method name are ignored without an error.
void UIEventHandle::OnMessage(std::string_view method, const std::string& /*arg*/) {
    if (method == "HandleCollisionEnter") {
        HandleCollisionEnter();
    } else if (method == "HandleNonCallBack") {
        HandleNonCallBack();
    }
}

// ---- sources ----

void UIEventHandle::RegisterSource(const std::string& evtStr, SourceConnector connector) {
    // Calling an empty std::function would throw std::bad_function_call much later, inside
    // Connect, without saying which event was at fault; refusing it here names the event.
    if (!connector) throw std::invalid_argument("UIEventHandle.RegisterSource: empty connector for " + evtStr);
    // Registering a name again replaces its connector. Bindings already connected keep the undo
    // that the earlier connector gave them.
    Sources()[evtStr] = std::move(connector);
}

// Removing an unknown name does nothing. Existing connections stay in place, but a later Connect
// for a name listed in LaterSources throws until it is registered again.
void UIEventHandle::UnregisterSource(const std::string& evtStr) { Sources().erase(evtStr); }

void UIEventHandle::ThrowMissingSource(const engine::GameObject& go, const std::string& evtStr, const char* typeName) {
    throw std::runtime_error("[UITools.AddEvtArg] the event " + evtStr + " needs a " + typeName + " on GameObject \"" +
                             go.name() + "\"");
}

// The record must not be null. If its object is already gone, the method returns quietly and
// leaves disconnect as it was.
void UIEventHandle::Connect(const std::shared_ptr<EvtData>& record) {
    engine::GameObject* goPtr = record->liveObject();
    if (goPtr == nullptr) return;
    engine::GameObject& go = *goPtr;
    const std::string& name = record->evtStr;

    // The relay, while this binding is still the one recorded under its id: a handler left on a
    // source by an earlier binding of the same id never reaches the scripts.
    const std::int32_t id = EvtID();
    // The closures are stored inside the sources, so they hold the record weakly; a strong
    // reference would keep a finished binding alive for as long as its widget.
    std::weak_ptr<EvtData> weak = record;
    auto live = [id, weak]() -> UIEventHandle* {
        auto rec = weak.lock();
        if (!rec) return nullptr;
        auto& map = UITools::UIEventHandleMap();
        auto it = map.find(id);
        // Comparing records, not just ids, matters because a relay keeps its id when it is reused.
        // Say id 7 was bound to onClick and is now bound to onPress: a leftover onClick closure
        // still finds id 7 in the map, but with a different record, so its event is dropped.
        if (it == map.end() || it->second != rec) return nullptr;
        return rec->liveHandle();
    };
    // From here on there is one closure per event shape, each capturing its own copy of live. They
    // ask for the relay at every occurrence and never store its pointer.
    auto onGo = [live](engine::GameObject* g) {
        if (auto* h = live()) h->HandleGoCallBack(g);
    };
    auto onNone = [live]() {
        if (auto* h = live()) h->HandleNonCallBack();
    };
    auto onBool = [live](engine::GameObject* g, bool b) {
        if (auto* h = live()) h->HandleBoolCallBack(g, b);
    };
    auto onFloat = [live](engine::GameObject* g, float f) {
        if (auto* h = live()) h->HandleFloatCallBack(g, f);
    };
    auto onVector = [live](engine::GameObject* g, engine::Vector2 v) {
        if (auto* h = live()) h->HandleVectorCallBack(g, v);
    };
    auto onDirection = [live](uikit::SpringDirection d) {
        if (auto* h = live()) h->HandleSpringDirectionCallBack(d);
    };

    // Assigned only after a subscription has succeeded. When a source is missing, the exception
    // leaves before the assignment and the record's disconnect is unchanged.
    Undo& undo = record->disconnect;
    using uikit::UIEventListener;

    // Widget event listener (added when missing).
    static const std::map<std::string, int> kListener = {
        {"onClick", 0},   {"onDoubleClick", 1}, {"onHover", 2},     {"onPress", 3},     {"onSelect", 4},
        {"onTooltip", 5}, {"onScroll", 6},      {"onDragStart", 7}, {"onDrag", 8},      {"onDragOver", 9},
        {"onDragOut", 10}, {"onDragEnd", 11},   {"onDrop", 12},     {"onKey", 13},
    };
    // The number found here selects the case below, so the table and the switch must be changed
    // together.
    if (auto it = kListener.find(name); it != kListener.end()) {
        auto l = UIEventListener::Get(go);
        switch (it->second) {
            case 0: undo = On(l, &UIEventListener::onClick, onGo); break;
            case 1: undo = On(l, &UIEventListener::onDoubleClick, onGo); break;
            case 2: undo = On(l, &UIEventListener::onHover, onBool); break;
            case 3: undo = On(l, &UIEventListener::onPress, onBool); break;
            case 4: undo = On(l, &UIEventListener::onSelect, onBool); break;
            case 5: undo = On(l, &UIEventListener::onTooltip, onBool); break;
            case 6: undo = On(l, &UIEventListener::onScroll, onFloat); break;
            case 7: undo = On(l, &UIEventListener::onDragStart, onVector); break;
            case 8: undo = On(l, &UIEventListener::onDrag, onVector); break;
            case 9: undo = On(l, &UIEventListener::onDragOver, onGo); break;
            case 10: undo = On(l, &UIEventListener::onDragOut, onGo); break;
            case 11: undo = On(l, &UIEventListener::onDragEnd, onGo); break;
            // Both objects matter for a drop: the first goes out as the scene object and the
            // second as its argument.
            case 12:
                undo = On(l, &UIEventListener::onDrop, [live](engine::GameObject* a, engine::GameObject* b) {
                    if (auto* h = live()) h->HandleObjectCallBack(a, b);
                });
                break;
            // Stands for number 13, onKey. A new table entry without its own case would also land
            // here and be bound as a key event.
            default:
                undo = On(l, &UIEventListener::onKey, [live](engine::GameObject* g, uikit::KeyCode k) {
                    if (auto* h = live()) h->HandleKeyCodeCallBack(g, k);
                });
                break;
        }
        return;
    }

    // Event lists of toolkit components.
    if (name == "onSubmit") {
        // Events kept in an EventList go through OnList, which also fills the record's evtDel; the
        // events further down use On and leave evtDel alone.
        undo = OnList(Need<uikit::UIInput>(go, name, "UIInput"), &uikit::UIInput::onSubmit, onNone, *record);
    } else if (name == "onInputChange") {
        undo = OnList(Need<uikit::UIInput>(go, name, "UIInput"), &uikit::UIInput::onChange, onNone, *record);
    } else if (name == "toggleOnChange") {
        undo = OnList(Need<uikit::UIToggle>(go, name, "UIToggle"), &uikit::UIToggle::onChange, onNone, *record);
    } else if (name == "onProgressBarChange") {
        undo = OnList(Need<uikit::UIProgressBar>(go, name, "UIProgressBar"), &uikit::UIProgressBar::onChange, onNone,
                      *record);
    } else if (name == "onFinished") {
        undo = OnList(Need<uikit::UITweener>(go, name, "UITweener"), &uikit::UITweener::onFinished, onNone, *record);
    }
    // Other toolkit events.
    else if (name == "onProgressBarDragFinish") {
        undo = On(Need<uikit::UIProgressBar>(go, name, "UIProgressBar"), &uikit::UIProgressBar::onDragFinished, onNone);
    } else if (name == "ScrollViewOnDragStarted") {
        undo = On(Need<uikit::UIScrollView>(go, name, "UIScrollView"), &uikit::UIScrollView::onDragStarted, onNone);
    } else if (name == "ScrollViewOnDragFinish") {
        undo = On(Need<uikit::UIScrollView>(go, name, "UIScrollView"), &uikit::UIScrollView::onDragFinished, onNone);
    } else if (name == "OnMomentumMove") {
        undo = On(Need<uikit::UIScrollView>(go, name, "UIScrollView"), &uikit::UIScrollView::onMomentumMove, onNone);
    } else if (name == "ScrollViewOnStoppedMoving") {
        undo = On(Need<uikit::UIScrollView>(go, name, "UIScrollView"), &uikit::UIScrollView::onStoppedMoving, onNone);
    } else if (name == "OnSpringDirectionNotification") {
        undo = On(Need<uikit::UIScrollView>(go, name, "UIScrollView"), &uikit::UIScrollView::onSpringDirection,
                  onDirection);
    } else if (name == "OnContentGoToEnd") {
        undo = On(Need<uikit::UIScrollView>(go, name, "UIScrollView"), &uikit::UIScrollView::onContentGoToEnd,
                  onDirection);
    } else if (name == "onCenter") {
        undo = On(Need<uikit::UICenterOnChild>(go, name, "UICenterOnChild"), &uikit::UICenterOnChild::onCenter, onGo);
    } else if (name == "CenterOnChildOnFinish") {
        undo = On(Need<uikit::UICenterOnChild>(go, name, "UICenterOnChild"), &uikit::UICenterOnChild::onFinished, onNone);
    } else if (name == "SpringPanelOnFinish") {
        undo = On(Need<uikit::SpringPanel>(go, name, "SpringPanel"), &uikit::SpringPanel::onFinished, onNone);
    } else if (name == "OnInitializeItem") {
        // The number passed with the item goes through the float closure, so the scripts receive
        // the object and a double.
        undo = On(Need<uikit::UIWrapContent>(go, name, "UIWrapContent"), &uikit::UIWrapContent::onInitializeItemGo,
                  onFloat);
    } else if (name == "OnTableReposition") {
        undo = On(Need<uikit::UITable>(go, name, "UITable"), &uikit::UITable::onReposition, onNone);
    } else if (name == "OnClipMove") {
        undo = On(Need<uikit::UIPanel>(go, name, "UIPanel"), &uikit::UIPanel::onClipMove, [live](uikit::UIPanel* p) {
            if (auto* h = live()) h->HandlePanelCallBack(p);
        });
    } else if (name == "OnScreenResize") {
        // This event is static and belongs to no component on the object, so there is no lifetime
        // to check. The handler stays subscribed until the undo runs, even after the object is
        // gone, and live then turns each call into nothing.
        auto token = uikit::UICamera::onScreenResize().Add(onNone);
        undo = [token] { uikit::UICamera::onScreenResize().Remove(token); };
    } else if (name == "SkeletonAnimationComplete") {
        // Optional source: without a skeletal animation (or without its data) nothing is bound.
        auto sa = go.GetComponent<skeleton::SkeletonAnimation>();
        if (!sa) return;
        // The animation state is read just below, so a component that has data but is not yet
        // valid is initialised first.
        if (sa->skeletonData && !sa->valid()) sa->Initialize(false);
        skeleton::AnimationState* state = sa->state();
        if (state == nullptr) return;
        auto token = state->AddCompleteHandler([live](skeleton::TrackEntry* entry) {
            if (auto* h = live()) h->HandleSkeletonAnimationComplete(entry);
        });
        std::weak_ptr<engine::Object> ref = sa->weak_from_this();
        skeleton::SkeletonAnimation* raw = sa.get();
        // The component may have changed its animation state since the binding. The token belongs
        // to the old state, so the pointer is compared with the current one first and is
        // dereferenced only when they match.
        undo = [ref, raw, state, token] {
            auto alive = ref.lock();
            if (alive && !alive->IsDestroyed() && raw->state() == state) state->RemoveCompleteHandler(token);
        };
    } else if (auto later = LaterSources().find(name); later != LaterSources().end()) {
        // A listed name without a connector is an error, unlike a wholly unknown name, because the
        // scripts asked for an event that is known to exist.
        auto connector = Sources().find(name);
        if (connector == Sources().end()) {
            throw std::runtime_error("[UITools.AddEvtArg] the event " + name + " needs a " + later->second +
                                     ", which is not available, on GameObject \"" + go.name() + "\"");
        }
        // All three closures are supplied, and the connector takes the one that fits its event:
        // OnTraceAnimFinish uses integer, for instance, and the path tween events use go.
        Sink sink;
        sink.go = onGo;
        sink.none = onNone;
        sink.integer = [live](int v) {
            if (auto* h = live()) h->HandleIntCallBack(v);
        };
        undo = connector->second(go, sink);
    }
    // Any other name: recorded as bound, nothing connected.
}
