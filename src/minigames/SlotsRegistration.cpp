// The slot component types, and the reels' events for the widget event relay.

#include <stdexcept>

#include "engine/ComponentFactory.h"
#include "engine/GameObject.h"
#include "minigames/SceneObjectPool.h"
#include "minigames/Slots.h"
#include "minigames/Theme2Slots.h"
#include "ui/UIEventHandle.h"

namespace {

using Undo = std::function<void()>;

template <class C, class Ev, class H>
Undo Subscribe(const std::shared_ptr<C>& source, Ev C::*event, H handler) {
    auto token = ((*source).*event).Add(std::move(handler));
    std::weak_ptr<engine::Object> ref = source->weak_from_this();
    C* raw = source.get();
    return [ref, raw, event, token] {
        if (auto alive = ref.lock()) (raw->*event).Remove(token);
    };
}

template <class C>
std::shared_ptr<C> Need(engine::GameObject& go, const std::string& evtStr, const char* typeName) {
    auto c = go.GetComponent<C>();
    if (!c) {
        throw std::runtime_error("[UITools.AddEvtArg] the event " + evtStr + " needs a " + typeName +
                                 " on GameObject \"" + go.name() + "\"");
    }
    return c;
}

void RegisterReelEvent(const char* evtStr, engine::Multicast<engine::GameObject*> SlotsReel::*event) {
    UIEventHandle::RegisterSource(evtStr, [evtStr, event](engine::GameObject& go, const UIEventHandle::Sink& sink) {
        auto reel = Need<SlotsReel>(go, evtStr, "SlotsReel");
        return Subscribe(reel, event, sink.go);
    });
}

}  // namespace

void RegisterSlotsComponents() {
    engine::ComponentFactory::Register<SceneObjectPool>("SceneObjectPool");
    engine::ComponentFactory::Register<SlotsController>("SlotsController");
    engine::ComponentFactory::Register<SlotsReel>("SlotsReel");
    engine::ComponentFactory::Register<SlotsCell>("SlotsCell");
    engine::ComponentFactory::Register<SlotsSpeed>("SlotsSpeed");
    engine::ComponentFactory::Register<Theme2SlotsReel>("Theme2SlotsReel");
    engine::ComponentFactory::Register<Theme2SlotsCell>("Theme2SlotsCell");
    UIEventHandle::RegisterSource("SlotSpinEnd", [](engine::GameObject& go, const UIEventHandle::Sink& sink) {
        auto controller = Need<SlotsController>(go, "SlotSpinEnd", "SlotsController");
        return Subscribe(controller, &SlotsController::spinEndCallBack, sink.none);
    });
    RegisterReelEvent("SlotReelInit", &SlotsReel::initCallBack);
    RegisterReelEvent("SlotSetSprite", &SlotsReel::onSetSprite);
    RegisterReelEvent("SlotReelEndSpin", &SlotsReel::stopedCallBack);
    RegisterReelEvent("InstanceSymbol", &SlotsReel::instanceSymbolCallBack);
    RegisterReelEvent("StartDamping", &SlotsReel::startDampingCallBack);
    RegisterReelEvent("ResetSlotsBoard", &SlotsReel::resetBoardCallBack);
}
