/*
 * Subscribes to three global toolkit events and forwards each to a script delegate with its event
 * id.
 */
#include "core/GuestureCheck.h"

#include "engine/GameObject.h"
#include "uikit/Controls.h"

using uikit::UICamera;

void GuestureCheck::Start() {
    // The press token stands for all three, so a repeated Start cannot subscribe twice.
    if (listening()) return;
    pressToken_ = UICamera::onPress().Add([this](engine::GameObject* go, bool state) { onPress(go, state); });
    dragStartToken_ = UICamera::onDragStart().Add([this](engine::GameObject* go) { onDragStart(go); });
    dragEndToken_ = UICamera::onDragEnd().Add([this](engine::GameObject* go) { OnDragEnd(go); });
}

// The handlers capture this, so they must be gone before the component is. Zeroed tokens make
// listening() false again.
void GuestureCheck::OnDestroy() {
    UICamera::onPress().Remove(pressToken_);
    UICamera::onDragStart().Remove(dragStartToken_);
    UICamera::onDragEnd().Remove(dragEndToken_);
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
