/*
 * Reads a template's two-level list of named references into shared entry objects, copies them for
 * instances and finds scene objects by name. Deserialize resolves the references through the
 * template context. Clone gives a copy its own entries, which still point at the source's objects
 * until RemapReferences replaces those pointers in place. Remapping must therefore follow the deep
 * copy, or the source's entries would change with it.
 */
#include "core/UIContainer.h"

#include <nlohmann/json.hpp>

#include "engine/ComponentFactory.h"
#include "engine/GameObject.h"

namespace {

using Mold = ContainerItemBase::Mold;

bool IsGroup(const ContainerItemBase& item) { return item.mold == Mold::Table || item.mold == Mold::Array; }

engine::Object* ResolveReference(const nlohmann::json& ref, engine::TemplateContext& context) {
    if (ref.is_null()) return nullptr;
    if (ref.is_object() && ref.contains("component")) return context.ResolveComponent(ref);
    return context.ResolveObject(ref);
}

template <class Item>
std::shared_ptr<Item> ReadItem(const nlohmann::json& entry, engine::TemplateContext& context) {
    if (!entry.is_object()) context.FailAt(entry, "a container entry must be an object");
    auto item = std::make_shared<Item>();
    context.Read(entry, "name", item->name);
    int mold = 0;
    context.Read(entry, "mold", mold);
    // Checked before the cast, since an enum class takes whatever integer it is given: 3 would go
    // through IsGroup as a single reference.
    if (mold < 0 || mold > 2) context.FailAt(entry, "mold must be 0 (single), 1 (table) or 2 (array)");
    item->mold = static_cast<Mold>(mold);
    if (auto it = entry.find("type"); it != entry.end()) item->type = ResolveReference(*it, context);
    if (auto it = entry.find("gameObject"); it != entry.end()) item->gameObject = context.ResolveObject(*it);
    // An explicit gameObject wins. Without one it is derived from type, so a component is found
    // under the object that carries it.
    if (item->gameObject == nullptr && item->type != nullptr) {
        if (auto* go = dynamic_cast<engine::GameObject*>(item->type)) {
            item->gameObject = go;
        } else if (auto* c = dynamic_cast<engine::Component*>(item->type)) {
            item->gameObject = c->gameObject();
        }
    }
    return item;
}

void Remap(ContainerItemBase& item, const engine::InstanceMap& map) {
    item.type = map.Map(item.type);
    item.gameObject = map.Map(item.gameObject);
}

}  // namespace

std::vector<std::shared_ptr<ContainerItemBase>> ContainerItem::Client() const {
    return {client.begin(), client.end()};
}

void ContainerItem::SetClient(const std::vector<std::shared_ptr<ContainerItemBase>>& entries) {
    client.clear();
    for (const auto& e : entries) client.push_back(std::dynamic_pointer_cast<ContainerItem2>(e));
}

std::shared_ptr<engine::Component> UIContainer::Clone() const {
    // A deep copy of the entries, so that remapping the copy leaves the original alone.
    auto copy = std::static_pointer_cast<UIContainer>(engine::CloneOf(*this));
    copy->items.clear();
    for (const auto& item : items) {
        if (!item) {
            copy->items.push_back(nullptr);
            continue;
        }
        // This copies the child pointers, not the children; until the loop below replaces them,
        // both lists share the same ContainerItem2 objects.
        auto first = std::make_shared<ContainerItem>(*item);
        for (auto& child : first->client) {
            if (child) child = std::make_shared<ContainerItem2>(*child);
        }
        copy->items.push_back(first);
    }
    return copy;
}

void UIContainer::Deserialize(const nlohmann::json& fields, engine::TemplateContext& context) {
    items.clear();
    auto it = fields.find("items");
    if (it == fields.end()) return;
    if (!it->is_array()) context.Fail("items", "must be a list of entries");
    for (const auto& entry : *it) {
        auto item = ReadItem<ContainerItem>(entry, context);
        if (auto c = entry.find("client"); c != entry.end()) {
            if (!c->is_array()) context.FailAt(*c, "client must be a list of entries");
            // A "client" field inside a child is not looked at, so nesting ends at the second
            // level.
            for (const auto& child : *c) item->client.push_back(ReadItem<ContainerItem2>(child, context));
        }
        items.push_back(std::move(item));
    }
}

void UIContainer::RemapReferences(const engine::InstanceMap& map) {
    for (auto& item : items) {
        if (!item) continue;
        Remap(*item, map);
        for (auto& child : item->client) {
            if (child) Remap(*child, map);
        }
    }
}

// Matching is by case-sensitive substring: "Close" finds "btnClose", and an empty name matches the
// first single reference. Group names are not compared, and a child that is itself a group is
// passed over. The first match ends the search even when its gameObject is null.
engine::GameObject* UIContainer::TryGetGameObjectByName(std::string_view name) const {
    auto matches = [name](const ContainerItemBase& item) {
        return !IsGroup(item) && item.name.find(name) != std::string::npos;
    };
    for (const auto& item : items) {
        if (!item) continue;
        if (!IsGroup(*item)) {
            if (matches(*item)) return item->gameObject;
            continue;
        }
        for (const auto& child : item->Client()) {
            if (child && matches(*child)) return child->gameObject;
        }
    }
    return nullptr;
}

// Runs while globals are initialized, through kRegistered below, so it must not lean on globals of
// other source files, whose initialization order is not fixed.
void UIContainer::RegisterType() { engine::ComponentFactory::Register<UIContainer>(std::string(kTypeName)); }

namespace {
// Templates name the type: registered with the component factory when the program starts.
const bool kRegistered = (UIContainer::RegisterType(), true);
}  // namespace
