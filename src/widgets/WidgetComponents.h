#pragma once
// Registers this area's small components (real-time animation, press feedback, dragging,
// scroll scaling, depth offsets, sparks, the console guard, lines, the guide mask and the
// screen blur) with the engine's component factory under their type names, so templates carry
// them and GameObject::AddComponent(name) makes them. Repeating it does nothing new; it also
// runs when the program starts.

void RegisterWidgetComponents();
