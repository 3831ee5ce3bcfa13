#pragma once
// What the engine does with the app's first scene: put the root object RadavClient into it.

#include <string>

// The device language as the platform reports it: on Android the platform SDK's answer (the
// Java layer's code, "in" for Indonesian), elsewhere the engine's ISO code. Both read the one
// set of device facts. CreateRootObject installs it as the localisation's language source.
std::string PlatformSystemLanguage();

// Creates the scene object "RadavClient" with its RadavClient component in the active scene.
// The player calls it once, on the first frame, before the start phase of that frame, so the
// root object's start step runs in the same frame. A second call while a root object exists
// does nothing.
void CreateRootObject();

// Fills what the foundation reaches of the parts above it through installed calls: the root's
// start-up failure handler, the Lua host's wiring (binding list, handler hook-ups, script
// readers), the log uploads' transport (HTTP client, telemetry uploader) and localisation's
// asset sources (version manager, resource manager, UI root). CreateRootObject and the root
// object's start step call it, and so does RegisterAppComponentTypes, which tools and tests use
// without a root object. Installing again installs the same.
void InstallRootServices();

// Registers every component type of the app with the engine's component factory (what the
// built-in templates carry and what scripts can add), after InstallRootServices. CreateRootObject
// does it first; tools that need the types without a root object call it themselves.
// Registering again replaces nothing that differs.
void RegisterAppComponentTypes();
