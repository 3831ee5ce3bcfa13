#pragma once
// Registers the component types of the animation and small-effect components with the engine's
// component factory, so that templates can carry them: the tween player and its configuration
// cache, the material-property animator, frame animations, the skeletal list, the small effect
// components and the tween development-scene components. Safe to call more than once.
void RegisterAnimationComponents();
