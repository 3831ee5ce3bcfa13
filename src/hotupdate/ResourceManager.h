#pragma once
// The script-facing loader of built-in resources and of the app's own bundles.
// Completed by the hot-update work: only the members used so far.

class ResourceManager {
public:
    static ResourceManager& getInstance();

    // Unloads the bundles queued for unloading; the root object calls it every frame.
    void Update();

private:
    ResourceManager() = default;
};
