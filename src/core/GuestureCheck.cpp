#include "core/GuestureCheck.h"

#include "engine/GameObject.h"

void GuestureCheck::Start() {
    if (listening()) return;
    pressToken_ = ToolkitNotifications::onPress.Add([this](engine::GameObject* go, bool state) { onPress(go, state); });
    dragStartToken_ = ToolkitNotifications::onDragStart.Add([this](engine::GameObject* go) { onDragStart(go); });
    dragEndToken_ = ToolkitNotifications::onDragEnd.Add([this](engine::GameObject* go) { OnDragEnd(go); });
}

void GuestureCheck::OnDestroy() {
    ToolkitNotifications::onPress.Remove(pressToken_);
    ToolkitNotifications::onDragStart.Remove(dragStartToken_);
    ToolkitNotifications::onDragEnd.Remove(dragEndToken_);
    pressToken_ = dragStartToken_ = dragEndToken_ = 0;
}

void GuestureCheck::onPress(engine::GameObject* go, bool state) {
    if (pressNotify) pressNotify(kOnPress, state, go);
}

void GuestureCheck::onDragStart(engine::GameObject* go) {
    if (dragNotify) dragNotify(kOnDragStart, go);
}

void GuestureCheck::OnDragEnd(engine::GameObject* go) {
    if (dragNotify) dragNotify(kOnDragEnd, go);
}
