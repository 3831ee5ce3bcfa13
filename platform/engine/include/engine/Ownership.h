#pragma once
// Who keeps an engine object alive (docs/architecture.md, "Objects"), decided once for the
// engine and everything that hands objects on (the binding layer among them):
//
//   - a scene object belongs to its scene or parent, a component to its object, and a template
//     tree to whoever loaded it; they live until they, or their scene, are destroyed;
//   - every other object is an asset (textures, render textures, materials, shaders, audio,
//     video and animation clips, fonts, text and data assets, bundles). An asset lives while
//     something uses it: a script holds it, a scene object, component or other asset refers to
//     it, or C++ holds a std::shared_ptr to it. Whatever made it (new-style construction, a
//     decoder, a download) hands it on and keeps nothing for the scripts' sake. Resources keeps
//     what it loads until UnloadUnusedAssets finds that nothing else uses it.
//   - Destroy / DestroyImmediate (engine/Scene.h) ends any object for every holder at once: it
//     reads as absent from then on, and its memory goes when the last holder lets go, never
//     under a holder.
//
// Resources::UnloadUnusedAssets first runs the reference collectors registered here (a script
// runtime collects its garbage, so what its scripts dropped is let go, and freed when nothing
// else uses it), then forgets the loads that nobody else holds. Main thread only.

#include <functional>

namespace engine {

class Object;

// Whether the object is an asset (neither a scene object nor a component).
bool IsAsset(const Object& object);

// Adds a collector that UnloadUnusedAssets runs before it looks for unused assets (not again
// from inside a collector); the id removes it. Collectors are kept across engine runs: whoever
// adds one removes it (a Lua state does when it closes).
int AddReferenceCollector(std::function<void()> collector);
void RemoveReferenceCollector(int id);
// Runs the collectors (what UnloadUnusedAssets does first).
void CollectReferences();

// Test hook: the engine objects of every kind in memory now (made and not yet freed; a
// destroyed object counts until its last holder lets go of it).
int LiveObjectCount();

}  // namespace engine
