#pragma once
// Registration of the components that place effects into the widget toolkit's order: the
// invisible placeholders, the render-queue followers, the clip feeders, the particle clip
// shader swappers, the effect-hosting widgets and the skeleton panel clip.

// Registers each with the engine's component factory under its class name; repeating it does
// nothing new.
void RegisterUIEffectComponents();
