// The slot component types, and the reels' events for the widget event relay.

#include "engine/ComponentFactory.h"
#include "engine/GameObject.h"
#include "minigames/SceneObjectPool.h"
#include "minigames/Slots.h"
#include "minigames/Theme2Slots.h"
#include "ui/UIEventHandle.h"

namespace {

// Registers one reel event under a relay name. The lambda outlives this call and keeps only the
// pointer evtStr, so the name must stay valid for as long as the registration; the string literals
// passed below do.
void RegisterReelEvent(const char* evtStr, engine::Multicast<engine::GameObject*> SlotsReel::*event) {
    UIEventHandle::RegisterSource(evtStr, [evtStr, event](engine::GameObject& go, const UIEventHandle::Sink& sink) {
        auto reel = UIEventHandle::NeedSource<SlotsReel>(go, evtStr, "SlotsReel");
        // Uses the sink that takes a GameObject, matching the argument of the reel events.
        return UIEventHandle::Subscribe(reel, event, sink.go);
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
    // Written out because spinEndCallBack sits on the controller and has no argument, so it needs
    // sink.none and does not fit RegisterReelEvent.
    UIEventHandle::RegisterSource("SlotSpinEnd", [](engine::GameObject& go, const UIEventHandle::Sink& sink) {
        auto controller = UIEventHandle::NeedSource<SlotsController>(go, "SlotSpinEnd", "SlotsController");
        return UIEventHandle::Subscribe(controller, &SlotsController::spinEndCallBack, sink.none);
    });
    // Relay names and member names differ, as with SlotReelEndSpin for stopedCallBack, so renaming
    // a member leaves the name used by listeners unchanged.
    RegisterReelEvent("SlotReelInit", &SlotsReel::initCallBack);
    RegisterReelEvent("SlotSetSprite", &SlotsReel::onSetSprite);
    RegisterReelEvent("SlotReelEndSpin", &SlotsReel::stopedCallBack);
    RegisterReelEvent("InstanceSymbol", &SlotsReel::instanceSymbolCallBack);
    RegisterReelEvent("StartDamping", &SlotsReel::startDampingCallBack);
    RegisterReelEvent("ResetSlotsBoard", &SlotsReel::resetBoardCallBack);
}
