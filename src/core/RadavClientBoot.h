#pragma once
// What the engine does with the app's first scene: put the root object RadavClient into it.

// Creates the scene object "RadavClient" with its RadavClient component in the active scene.
// The player calls it once, on the first frame, before the start phase of that frame, so the
// root object's start step runs in the same frame. A second call while a root object exists
// does nothing.
void CreateRootObject();
