#pragma once
// What the engine does with the app's first scene: put the root object RadavClient into it.

// Creates the scene object "RadavClient" with its RadavClient component in the active scene.
// The player calls it once, on the first frame, before the start phase of that frame, so the
// root object's start step runs in the same frame. A second call while a root object exists
// does nothing.
void CreateRootObject();

// Registers every component type of the app with the engine's component factory (what the
// built-in templates carry and what scripts can add). CreateRootObject does it first; tools that
// need the types without a root object call it themselves. Registering again replaces nothing
// that differs.
void RegisterAppComponentTypes();
