#pragma once
// Passes the widget toolkit's global press and drag notifications (uikit::UICamera::onPress,
// onDragStart, onDragEnd) to the scripts under fixed event ids. The scripts create it when they
// want it (GuestureCheck.Instance); it lives on a scene object kept across scene loads. The Lua
// host hooks its handlers onto the two delegates below while it is initialised. Main thread
// only.

#include <string>
#include <string_view>

#include "core/SceneSingleton.h"
#include "core/YarrowhallDelegates.h"
#include "engine/Multicast.h"

namespace engine {
class GameObject;
}

class GuestureCheck : public Corlanix::SceneSingleton<GuestureCheck> {
public:
    static constexpr std::string_view kTypeName = "GuestureCheck";
    std::string TypeName() const override { return std::string(kTypeName); }

    static constexpr const char* kOnPress = "GuestureEvent.OnPress";
    static constexpr const char* kOnDragStart = "GuestureEvent.OnDragStart";
    static constexpr const char* kOnDragEnd = "GuestureEvent.OnDragEnd";

    // Id, pressed flag, scene object.
    static inline YarrowhallDelegates::BoolGameObjectDelegate pressNotify;
    // Id, scene object.
    static inline YarrowhallDelegates::GameObjectDelegate dragNotify;

    // The relays (raise the script delegates when they have handlers).
    void onPress(engine::GameObject* go, bool state);
    void onDragStart(engine::GameObject* go);
    void OnDragEnd(engine::GameObject* go);

    // Whether the component currently listens to the toolkit.
    bool listening() const { return pressToken_ != 0; }

protected:
    void Initialize() override {}
    void Start() override;
    // Removes the three handlers. Replaces the base's destruction hook: the singleton slot is not
    // emptied, but Instance() treats the destroyed component as absent.
    void OnDestroy() override;

private:
    engine::Multicast<engine::GameObject*, bool>::Token pressToken_ = 0;
    engine::Multicast<engine::GameObject*>::Token dragStartToken_ = 0;
    engine::Multicast<engine::GameObject*>::Token dragEndToken_ = 0;
};
