#pragma once
// A component a UI template carries to hand its important objects to the scripts in one step:
// the template lists named references (widgets, components, other objects) and groups of them;
// UIContainer.FillProperty (UIContainer_lua.h) copies every listed reference into a script
// table, groups as nested tables. Main thread only.
//
// Template fields: "items", a list of entries
//   {"name": text, "mold": 0 | 1 | 2, "type": reference, "gameObject": reference,
//    "client": [entries of the second level]}
// where a reference is an object reference ({"$ref": path or id}) or a component reference
// ({"$ref": ..., "component": "TypeName"}).

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/Component.h"
#include "engine/Template.h"

namespace engine {
class GameObject;
class Object;
}  // namespace engine

struct ContainerItemBase {
    enum class Mold : std::int32_t { Single = 0, Table = 1, Array = 2 };

    virtual ~ContainerItemBase() = default;

    std::string name;
    engine::Object* type = nullptr;         // the reference handed to the scripts
    engine::GameObject* gameObject = nullptr;  // its scene object, for name searches
    Mold mold = Mold::Single;
    bool _isShowName = true;
    bool _isShowGameObject = false;

    // The entries of a group (empty for a single reference).
    virtual std::vector<std::shared_ptr<ContainerItemBase>> Client() const = 0;
};

// A second-level entry; its Client is a plain list, empty in templates.
struct ContainerItem2 : ContainerItemBase {
    std::vector<std::shared_ptr<ContainerItemBase>> client;
    std::vector<std::shared_ptr<ContainerItemBase>> Client() const override { return client; }
};

// A first-level entry with its second-level children.
struct ContainerItem : ContainerItemBase {
    std::vector<std::shared_ptr<ContainerItem2>> client;
    std::vector<std::shared_ptr<ContainerItemBase>> Client() const override;
    // Keeps only the ContainerItem2 entries; the others become empty places.
    void SetClient(const std::vector<std::shared_ptr<ContainerItemBase>>& entries);
};

class UIContainer : public engine::GameBehaviour, public engine::ReferenceHolder {
public:
    static constexpr std::string_view kTypeName = "UIContainer";
    std::string TypeName() const override { return std::string(kTypeName); }
    std::shared_ptr<engine::Component> Clone() const override;
    void Deserialize(const nlohmann::json& fields, engine::TemplateContext& context) override;
    void RemapReferences(const engine::InstanceMap& map) override;

    std::vector<std::shared_ptr<ContainerItem>> items;

    // The scene object of the first single reference whose name contains `name`, searching the
    // first-level entries in order and, inside a group, its children in order; nullptr when
    // nothing matches.
    engine::GameObject* TryGetGameObjectByName(std::string_view name) const;

    // Registers the component type with the factory (templates name it "UIContainer").
    static void RegisterType();
};
