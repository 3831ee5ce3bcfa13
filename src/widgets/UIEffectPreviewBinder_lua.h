#pragma once
// The effect binder for the scripts.

namespace lua {
class State;
}

// Binds UIEffectPreviewBinder (its settings, its operations for the scripts and the constant
// EditorPrefKeyShowFxAnchorsInHierarchy).
void BindEffectBinder(lua::State& state);
