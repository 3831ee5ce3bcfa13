#pragma once
// The scripts' side of UIContainer: filling a script table from a template's container.

#include <memory>
#include <vector>

#include "core/UIContainer.h"
#include "lua/Stack.h"

namespace lua {
class State;
}

namespace UIContainerLua {

// Takes the scene object from the table's member "gameObject" (a component stands for its
// object) and fills the table from that object's UIContainer; nothing when it has none.
void FillProperty(const lua::Table& luaTable);
// The same with the scene object given.
void FillProperty(engine::GameObject* gameObject, const lua::Table& luaTable);
// Fills one level: single references under their names (by position in an Array level),
// groups as new tables under their names, filled with the group's own mold.
void FillItemsProperty(const std::vector<std::shared_ptr<ContainerItemBase>>& items, const lua::Table& luaTable,
                       ContainerItemBase::Mold mold);

// Shows UIContainer to the scripts (UIContainer.FillProperty, UIContainer.FillItemsProperty with
// a container's items, read-only entries ContainerItemBase).
void Bind(lua::State& state);

}  // namespace UIContainerLua
