#pragma once
// Shows MultiLanguageUtil (and its label data) to the scripts.

namespace lua {
class State;
}

void BindMultiLanguageUtil(lua::State& state);
