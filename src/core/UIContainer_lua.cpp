/*
 * Copies a container's references into script tables and shows the container classes to the
 * scripts. Both FillProperty forms end in FillItemsProperty, which writes one level and calls
 * itself with a new table for each group. Bind offers these functions to scripts and adds the
 * range check that a mold arriving as a plain integer needs.
 */
#include "core/UIContainer_lua.h"

#include <algorithm>
#include <cctype>
#include <stdexcept>
#include <string>

#include "engine/GameObject.h"
#include "lua/Class.h"
#include "lua/State.h"

namespace UIContainerLua {

namespace {

using Mold = ContainerItemBase::Mold;

// True for the empty text too. The unsigned char parameter matters: std::isspace is undefined for
// negative values other than EOF, which UTF-8 bytes above 0x7F can become as plain char.
bool IsBlank(const std::string& s) {
    return std::all_of(s.begin(), s.end(), [](unsigned char c) { return std::isspace(c) != 0; });
}

engine::GameObject* SceneObjectOf(engine::Object* object) {
    if (!engine::Object::IsAlive(object)) return nullptr;
    if (auto* go = dynamic_cast<engine::GameObject*>(object)) return go;
    if (auto* c = dynamic_cast<engine::Component*>(object)) return c->gameObject();
    return nullptr;
}

// A destroyed reference reaches the scripts as nil.
engine::Object* Live(engine::Object* object) { return engine::Object::IsAlive(object) ? object : nullptr; }

}  // namespace

void FillProperty(const lua::Table& luaTable) {
    if (!luaTable.valid()) return;
    FillProperty(SceneObjectOf(luaTable.Get<engine::Object*>("gameObject")), luaTable);
}

void FillProperty(engine::GameObject* gameObject, const lua::Table& luaTable) {
    if (!engine::Object::IsAlive(gameObject) || !luaTable.valid()) return;
    auto container = gameObject->GetComponent<UIContainer>();
    if (!container) return;
    // The container's own list has no mold; passing Table makes its single references go in by
    // name.
    FillItemsProperty({container->items.begin(), container->items.end()}, luaTable, Mold::Table);
}

void FillItemsProperty(const std::vector<std::shared_ptr<ContainerItemBase>>& items, const lua::Table& luaTable,
                       Mold mold) {
    // Numbers start at 1, as Lua arrays do. In an Array level holding A, an empty place and B, A
    // goes to 1 and B to 3. A group also uses up a number, though it is stored under its name.
    int position = 0;
    for (const auto& item : items) {
        ++position;  // every entry counts, empty places and groups included
        if (!item) continue;
        if (item->mold == Mold::Table || item->mold == Mold::Array) {
            lua::Table group = lua::Table::New(luaTable.state());
            luaTable.Set(item->name, group);
            // The new table is already in its parent, and Lua tables are references, so what is
            // filled in now shows there. The group's own mold, not this level's, decides how its
            // children are keyed.
            FillItemsProperty(item->Client(), group, item->mold);
            continue;
        }
        if (mold == Mold::Array) {
            luaTable.Set(position, Live(item->type));
        } else if (!item->name.empty() && !IsBlank(item->name)) {
            luaTable.Set(item->name, Live(item->type));
        }
    }
}

void Bind(lua::State& state) {
    using Items = std::vector<std::shared_ptr<ContainerItemBase>>;
    // The entries as the template set them, read-only: what FillItemsProperty takes.
    lua::Class<ContainerItemBase>(state, "ContainerItemBase")
        .Property("name", [](ContainerItemBase& i) { return i.name; })
        .Property("type", [](ContainerItemBase& i) { return Live(i.type); })
        .Property("gameObject", [](ContainerItemBase& i) { return static_cast<engine::GameObject*>(Live(i.gameObject)); })
        .Property("mold", [](ContainerItemBase& i) { return static_cast<int>(i.mold); })
        .Property("Client", [](ContainerItemBase& i) { return i.Client(); });
    lua::Class<ContainerItem, ContainerItemBase>(state, "ContainerItem");
    lua::Class<ContainerItem2, ContainerItemBase>(state, "ContainerItem2");
    lua::Class<UIContainer, engine::Component>(state, "UIContainer")
        .Static("FillProperty", [](const lua::Table& t) { FillProperty(t); })
        .Static("FillProperty", [](engine::GameObject* go, const lua::Table& t) { FillProperty(go, t); })
        .Static("FillItemsProperty",
                [](const Items& items, const lua::Table& t, int mold) {
                    // A cast alone would accept 3, and the fill would then work by name, since it
                    // tests only for Array. For the same reason 0 and 1 give the same result.
                    if (mold < static_cast<int>(Mold::Single) || mold > static_cast<int>(Mold::Array)) {
                        throw std::invalid_argument("UIContainer.FillItemsProperty: mold must be 0, 1 or 2");
                    }
                    // FillItemsProperty does not check the table itself, so an invalid one is
                    // stopped here.
                    if (t.valid()) FillItemsProperty(items, t, static_cast<Mold>(mold));
                })
        .Property("items", [](UIContainer& c) { return Items(c.items.begin(), c.items.end()); })
        .Method("TryGetGameObjectByName",
                [](UIContainer& c, const std::string& name) { return c.TryGetGameObjectByName(name); });
}

}  // namespace UIContainerLua
