/*
 * Turns a JSON description into a tree of game objects with components, and repairs references
 * when such a tree is copied. Template::Build guards against templates that need themselves, then
 * the builder creates the tree and hands each component its fields along with a TemplateContext.
 * Through that context a component resolves references to objects, components and assets. Failures
 * found here are thrown as ResourceError with the source and a JSON pointer to the place, except
 * for a copy whose shape differs, which is an invalid argument.
 */
#include "engine/Template.h"

#include <set>
#include <stdexcept>

#include <fmt/format.h>

#include "engine/Component.h"
#include "engine/ComponentFactory.h"

namespace engine {

using nlohmann::json;

namespace {

// Escapes a key for use as one step of a JSON pointer, where '/' separates steps and '~' starts an
// escape: "a/b~c" becomes "a~1b~0c".
std::string EscapePointerToken(std::string_view key) {
    std::string out;
    for (char c : key) {
        if (c == '~') out += "~0";
        else if (c == '/') out += "~1";
        else out += c;
    }
    return out;
}

// Searches by address, not by equality, so target must be a node inside this very tree; a copy of
// it is never found. On success path has the steps to the target appended, such as "/items/2"; on
// failure it is back to what the caller passed in.
bool FindPointer(const json& node, const json* target, std::string& path) {
    if (&node == target) return true;
    if (node.is_object()) {
        for (auto it = node.begin(); it != node.end(); ++it) {
            size_t keep = path.size();
            path += '/';
            path += EscapePointerToken(it.key());
            if (FindPointer(it.value(), target, path)) return true;
            // Drops the step of a branch that did not hold the target before the next one is
            // tried.
            path.resize(keep);
        }
    } else if (node.is_array()) {
        for (size_t i = 0; i < node.size(); ++i) {
            size_t keep = path.size();
            path += '/';
            path += std::to_string(i);
            if (FindPointer(node[i], target, path)) return true;
            path.resize(keep);
        }
    }
    return false;
}

// Maps the type names allowed in an asset reference to resource types. "Object" accepts any type,
// and a name outside this list gives nullopt, which ResolveAssetBase reports as an error.
std::optional<ResourceType> AssetTypeFromName(std::string_view name) {
    if (name == "GameObject") return ResourceType::Template;
    if (name == "DataObject") return ResourceType::DataObject;
    if (name == "Texture2D") return ResourceType::Texture;
    if (name == "AudioClip") return ResourceType::Audio;
    if (name == "TextAsset") return ResourceType::Text;
    if (name == "AnimationClip") return ResourceType::Animation;
    if (name == "Material") return ResourceType::Material;
    if (name == "Shader") return ResourceType::Shader;
    if (name == "Object") return ResourceType::Any;
    return std::nullopt;
}

}  // namespace

// Builds a template in two passes: first every object and component (so that references may
// point anywhere in the tree), then every component's fields.
class TemplateBuilder {
public:
    // Both arguments are kept by reference and must outlive the builder.
    TemplateBuilder(const std::string& source, const AssetResolver& assets) : source_(source), assets_(assets) {}

    std::shared_ptr<GameObject> Build(const json& doc, std::string name) {
        auto root = GameObject::CreateDetached(std::move(name));
        BuildNode(doc, *root, "");
        // One context serves all components: the source, root, ids and assets stay the same, while
        // location, owner and fields are replaced before each call. It is a local that points into
        // this builder, so a component may use it only during Deserialize.
        TemplateContext context;
        context.source_ = source_;
        context.root_ = root.get();
        context.ids_ = &ids_;
        context.assets_ = &assets_;
        // Components are read in the order they were created: those of an object in listed order,
        // then those of its children. A component may therefore get a pointer to another whose
        // fields have not been read yet.
        for (const Pending& p : pending_) {
            context.location_ = p.pointer + "/fields";
            context.owner_ = p.owner;
            context.fields_ = p.fields;
            try {
                p.component->Deserialize(*p.fields, context);
            } catch (const ResourceError&) {
                // Such an error already names its source and place, so it passes unchanged; other
                // exceptions are wrapped below to gain both.
                throw;
            } catch (const std::exception& e) {
                throw ResourceError(source_, fmt::format("at {}: {} cannot read its fields: {}", context.location_,
                                                         p.component->TypeName(), e.what()));
            }
        }
        return root;
    }

private:
    // Work left for the second pass. Nothing here is owned: the component and its owner must be
    // kept alive by the tree, and fields points into the document or to the shared empty object.
    struct Pending {
        Component* component;
        const json* fields;
        GameObject* owner;
        std::string pointer;
    };

    // The root's pointer is empty and is shown as "/".
    [[noreturn]] void Fail(const std::string& pointer, const std::string& message) const {
        throw ResourceError(source_, fmt::format("at {}: {}", pointer.empty() ? "/" : pointer, message));
    }

    // Rejects members outside the allowed list, so that a misspelt "childern" is reported instead
    // of silently ignored. The node must already be known to be an object.
    void CheckMembers(const json& node, const std::string& pointer, std::initializer_list<std::string_view> allowed) const {
        for (auto it = node.begin(); it != node.end(); ++it) {
            bool known = false;
            for (auto a : allowed) known = known || it.key() == a;
            if (!known) Fail(pointer + "/" + EscapePointerToken(it.key()), fmt::format("unknown member \"{}\"", it.key()));
        }
    }

    // Only an absent member gives the fallback. One that is present, even as null, goes to
    // ReadJsonValue along with its place for error messages.
    template <class T>
    T Get(const json& node, const char* key, const std::string& pointer, T fallback) const {
        auto it = node.find(key);
        if (it == node.end()) return fallback;
        T out{};
        detail::ReadJsonValue(*it, out, source_, pointer + "/" + key);
        return out;
    }

    // An absent member gives the fallback, but a present one must have exactly three numbers: [1,
    // 2] is an error and is not filled up with a default.
    Vector3 GetVector(const json& node, const char* key, const std::string& pointer, Vector3 fallback) const {
        auto it = node.find(key);
        if (it == node.end()) return fallback;
        if (!it->is_array() || it->size() != 3 || !(*it)[0].is_number() || !(*it)[1].is_number() || !(*it)[2].is_number())
            Fail(pointer + "/" + key, fmt::format("expected an array of 3 numbers, found {}", it->dump()));
        return Vector3{(*it)[0].get<float>(), (*it)[1].get<float>(), (*it)[2].get<float>()};
    }

    // Objects and components share one id space, so an object and a component cannot both use 7.
    // The id is optional; without one the item cannot be referenced by number.
    void RecordId(const json& node, const std::string& pointer, Object* object) {
        auto it = node.find("id");
        if (it == node.end()) return;
        // Unsigned values are limited to 9007199254740992, which also keeps the conversion to long
        // long below from overflowing.
        if (!it->is_number_integer() || (it->is_number_unsigned() && it->get<unsigned long long>() > (1ull << 53)))
            Fail(pointer + "/id", "expected an integer local id, found " + JsonTypeName(*it));
        long long id = it->get<long long>();
        if (!ids_.emplace(id, object).second) Fail(pointer + "/id", fmt::format("local id {} is used twice", id));
    }

    // Fills an object that already exists, then its components, then its children, depth first.
    // The pointer grows along the way: the first component of the second child of the root is at
    // "/children/1/components/0".
    void BuildNode(const json& node, GameObject& object, const std::string& pointer) {
        if (!node.is_object()) Fail(pointer, "expected an object node, found " + JsonTypeName(node));
        CheckMembers(node, pointer,
                     {"name", "id", "active", "layer", "localPosition", "localEulerAngles", "localScale", "components",
                      "children"});
        // Without a name the object keeps the one it was created with: the name given to Build for
        // the root, "GameObject" for a child.
        if (node.contains("name")) object.set_name(Get<std::string>(node, "name", pointer, {}));
        RecordId(node, pointer, &object);
        object.layer = Get<int>(node, "layer", pointer, 0);
        object.localPosition = GetVector(node, "localPosition", pointer, Vector3{});
        object.localEulerAngles = GetVector(node, "localEulerAngles", pointer, Vector3{});
        object.localScale = GetVector(node, "localScale", pointer, Vector3{1.0f, 1.0f, 1.0f});
        if (!Get<bool>(node, "active", pointer, true)) object.SetActive(false);

        if (auto comps = node.find("components"); comps != node.end()) {
            if (!comps->is_array()) Fail(pointer + "/components", "expected an array, found " + JsonTypeName(*comps));
            for (size_t i = 0; i < comps->size(); ++i) BuildComponent((*comps)[i], object, fmt::format("{}/components/{}", pointer, i));
        }
        if (auto kids = node.find("children"); kids != node.end()) {
            if (!kids->is_array()) Fail(pointer + "/children", "expected an array, found " + JsonTypeName(*kids));
            for (size_t i = 0; i < kids->size(); ++i) {
                // The child is created under its parent first and filled afterwards.
                auto child = GameObject::Create("GameObject", &object);
                BuildNode((*kids)[i], *child, fmt::format("{}/children/{}", pointer, i));
            }
        }
    }

    // Checks the type and the shape of the fields before creating anything, then queues the
    // component. The contents of the fields are not looked at until the second pass.
    void BuildComponent(const json& node, GameObject& object, const std::string& pointer) {
        if (!node.is_object()) Fail(pointer, "expected a component object, found " + JsonTypeName(node));
        CheckMembers(node, pointer, {"type", "id", "enabled", "fields"});
        auto type = node.find("type");
        if (type == node.end() || !type->is_string() || type->get_ref<const std::string&>().empty())
            Fail(pointer + "/type", "expected the component's type name");
        const std::string& typeName = type->get_ref<const std::string&>();
        if (!ComponentFactory::IsRegistered(typeName)) Fail(pointer + "/type", fmt::format("unknown component type \"{}\"", typeName));
        // Static because the queued entry keeps its address after this method returns. A component
        // without "fields" is still deserialized, from this empty object.
        static const json kNoFields = json::object();
        const json* fields = &kNoFields;
        if (auto f = node.find("fields"); f != node.end()) {
            if (!f->is_object()) Fail(pointer + "/fields", "expected an object, found " + JsonTypeName(*f));
            fields = &*f;
        }
        std::shared_ptr<Component> component;
        try {
            component = ComponentFactory::Create(typeName, object);
        } catch (const std::exception& e) {
            Fail(pointer + "/type", fmt::format("cannot create a \"{}\": {}", typeName, e.what()));
        }
        if (!component) Fail(pointer + "/type", fmt::format("the factory of \"{}\" made nothing", typeName));
        RecordId(node, pointer, component.get());
        // The member is refused on a component that is not a Behaviour, even when its value is
        // true, as there is no flag to set.
        if (auto en = node.find("enabled"); en != node.end()) {
            auto* behaviour = dynamic_cast<Behaviour*>(component.get());
            if (behaviour == nullptr) Fail(pointer + "/enabled", fmt::format("\"{}\" has no enabled flag", typeName));
            bool enabled = true;
            detail::ReadJsonValue(*en, enabled, source_, pointer + "/enabled");
            behaviour->set_enabled(enabled);
        }
        pending_.push_back({component.get(), fields, &object, pointer});
    }

    const std::string& source_;
    const AssetResolver& assets_;
    std::map<long long, Object*> ids_;
    std::vector<Pending> pending_;
};

// The text is parsed before the check for self reference in Build, so malformed JSON is reported
// first.
std::shared_ptr<GameObject> Template::Parse(std::string_view text, std::string name, const std::string& source,
                                            const AssetResolver& assets) {
    return Build(ParseJsonAsset(text, source), std::move(name), source, assets);
}

namespace {

// Templates being built on this thread: one that (through its asset references) needs itself
// again would never finish.
thread_local std::vector<std::string> t_building;

}  // namespace

std::shared_ptr<GameObject> Template::Build(const nlohmann::json& root, std::string name, const std::string& source,
                                            const AssetResolver& assets) {
    for (const std::string& b : t_building) {
        // Templates are told apart by source string alone, so the same template must come with the
        // same string each time. With A needing B and B needing A, the list holds A and B when A
        // comes up again, and the message ends in "A -> B -> A".
        if (b == source) {
            std::string chain;
            for (const std::string& s : t_building) chain += s + " -> ";
            throw ResourceError(source, "the template references itself through its assets: " + chain + source);
        }
    }
    t_building.push_back(source);
    // Removes the entry on return and also when building throws; otherwise a failed template would
    // be taken for a cycle at its next build on this thread. It is declared after the push, so it
    // never removes an entry that was not added.
    struct Pop {
        ~Pop() { t_building.pop_back(); }
    } pop;
    TemplateBuilder builder(source, assets);
    return builder.Build(root, std::move(name));
}

// ---- TemplateContext ----

std::string TemplateContext::PointerOf(const nlohmann::json& value) const {
    std::string path;
    // A value outside the current fields, such as a copy made by the component, cannot be located,
    // so the place of the fields as a whole is given instead.
    if (fields_ != nullptr && FindPointer(*fields_, &value, path)) return location_ + path;
    return location_;
}

// An absent field leaves out as it was, while null resets it to a default curve. Otherwise each
// key is a list of four numbers: [[0, 1, 0, 0], [2, 5, 0, 0]] gives value 1 at time 0 and value 5
// at time 2.
void TemplateContext::ReadCurve(const nlohmann::json& fields, std::string_view field, AnimationCurve& out) const {
    auto it = fields.find(std::string(field));
    if (it == fields.end()) return;
    if (it->is_null()) {
        out = AnimationCurve();
        return;
    }
    if (!it->is_array()) Fail(field, "a curve is a list of [time, value, inTangent, outTangent]");
    std::vector<Keyframe> keys;
    keys.reserve(it->size());
    for (const auto& k : *it) {
        if (!k.is_array() || k.size() != 4 || !k[0].is_number() || !k[1].is_number() || !k[2].is_number() ||
            !k[3].is_number())
            Fail(field, "a curve key is [time, value, inTangent, outTangent]");
        keys.push_back({k[0].get<float>(), k[1].get<float>(), k[2].get<float>(), k[3].get<float>()});
    }
    // The curve's own objections to the keys are turned into an error that names the field. Since
    // the new curve is built before it is assigned, out keeps its old value in that case.
    try {
        out = AnimationCurve(std::move(keys));
    } catch (const std::invalid_argument& e) {
        Fail(field, e.what());
    }
}

// Names the place by field name, so it also works for a field that is absent. With the location
// "/components/0/fields" and the field "speed" the message starts "at /components/0/fields/speed".
void TemplateContext::Fail(std::string_view field, std::string_view message) const {
    throw ResourceError(source_, fmt::format("at {}/{}: {}", location_, EscapePointerToken(field), message));
}

// Finds the place from the address of value, so pass the node itself and not a copy. It always
// throws, and the resolvers below rely on that: the code after a failed check does not run.
void TemplateContext::FailAt(const nlohmann::json& value, std::string_view message) const {
    throw ResourceError(source_, fmt::format("at {}: {}", PointerOf(value), message));
}

namespace {

// Checks the shape of a reference and gives its "$ref" member.
const json& RefTarget(const TemplateContext& ctx, const json& ref, bool allowComponent) {
    if (!ref.is_object() || !ref.contains("$ref"))
        ctx.FailAt(ref, "expected a reference {\"$ref\": path or id} or null, found " + ref.dump());
    for (auto it = ref.begin(); it != ref.end(); ++it) {
        // "component" is accepted only when the caller looks for a component; in a reference to an
        // object it is an unknown member.
        if (it.key() != "$ref" && !(allowComponent && it.key() == "component"))
            ctx.FailAt(ref, fmt::format("unknown member \"{}\" in a reference", it.key()));
    }
    // The result refers into ref and lives no longer than it.
    const json& target = ref["$ref"];
    if (!target.is_string() && !target.is_number_integer())
        ctx.FailAt(ref, "\"$ref\" must be a child path or a local id, found " + JsonTypeName(target));
    return target;
}

}  // namespace

// Finds an object by path or by local id; null means no object and is not an error. Paths start at
// the root of the template, not at the object that owns the fields, and an empty path is the root
// itself. The pointer returned does not own the object.
GameObject* TemplateContext::ResolveObject(const nlohmann::json& ref) const {
    if (ref.is_null()) return nullptr;
    const json& target = RefTarget(*this, ref, false);
    if (target.is_string()) {
        const std::string& path = target.get_ref<const std::string&>();
        if (path.empty()) return root_;
        GameObject* found = root_->FindChild(path);
        if (found == nullptr) FailAt(ref, fmt::format("no object at the path \"{}\" of this template", path));
        return found;
    }
    long long id = target.get<long long>();
    auto it = ids_->find(id);
    if (it == ids_->end()) FailAt(ref, fmt::format("no object with the local id {} in this template", id));
    // The id map holds components too, so a known id can still be of the wrong kind.
    auto* object = dynamic_cast<GameObject*>(it->second);
    if (object == nullptr) FailAt(ref, fmt::format("the local id {} names a component, not an object", id));
    return object;
}

// Accepts an id that names the component directly, or an id or path that names its object along
// with the type name in "component". So {"$ref": 7} suffices if 7 is a component, while {"$ref":
// "Arm"} alone is an error. Null gives nullptr.
Component* TemplateContext::ResolveComponentBase(const nlohmann::json& ref) const {
    if (ref.is_null()) return nullptr;
    const json& target = RefTarget(*this, ref, true);
    GameObject* object = nullptr;
    if (target.is_number_integer()) {
        long long id = target.get<long long>();
        auto it = ids_->find(id);
        if (it == ids_->end()) FailAt(ref, fmt::format("nothing with the local id {} in this template", id));
        if (auto* c = dynamic_cast<Component*>(it->second)) {
            // Here the type name is optional, but if given it must equal the component's own type
            // name exactly.
            if (ref.contains("component") && ref["component"] != c->TypeName())
                FailAt(ref, fmt::format("the local id {} is a {}, not a {}", id, c->TypeName(), ref["component"].dump()));
            return c;
        }
        // The cast needs no check because RecordId is called only with objects and components, and
        // components were handled above. Recording another kind of item would break this.
        object = static_cast<GameObject*>(it->second);
    } else {
        const std::string& path = target.get_ref<const std::string&>();
        object = path.empty() ? root_ : root_->FindChild(path);
        if (object == nullptr) FailAt(ref, fmt::format("no object at the path \"{}\" of this template", path));
    }
    auto type = ref.find("component");
    if (type == ref.end() || !type->is_string())
        FailAt(ref, "a reference to a component of an object needs \"component\": the type name");
    std::shared_ptr<Component> c = object->GetComponent(type->get_ref<const std::string&>());
    if (!c) FailAt(ref, fmt::format("the object \"{}\" has no component \"{}\"", object->name(), type->get<std::string>()));
    return c.get();
}

// Loads an asset through the resolver given to the build. Null gives nullptr, but a reference that
// names an asset must yield one: a resolver that returns nothing is an error, not an empty result.
std::shared_ptr<Object> TemplateContext::ResolveAssetBase(const nlohmann::json& ref) const {
    if (ref.is_null()) return nullptr;
    if (!ref.is_object() || !ref.contains("$asset"))
        FailAt(ref, "expected an asset reference {\"$asset\": path} or null, found " + ref.dump());
    // Stays at Any unless the reference has a "type"; "Texture2D", for instance, narrows the
    // request to Texture.
    ResourceType type = ResourceType::Any;
    for (auto it = ref.begin(); it != ref.end(); ++it) {
        if (it.key() == "$asset") continue;
        if (it.key() != "type") FailAt(ref, fmt::format("unknown member \"{}\" in an asset reference", it.key()));
        auto t = it->is_string() ? AssetTypeFromName(it->get_ref<const std::string&>()) : std::nullopt;
        if (!t) FailAt(ref, "unknown asset type " + it->dump());
        type = *t;
    }
    const json& path = ref["$asset"];
    if (!path.is_string() || path.get_ref<const std::string&>().empty()) FailAt(ref, "\"$asset\" must be a resource path");
    // Covers both a missing resolver and one that holds no function, which could not be called.
    if (assets_ == nullptr || !*assets_) FailAt(ref, "assets cannot be referenced from here");
    std::shared_ptr<Object> asset;
    try {
        asset = (*assets_)(path.get_ref<const std::string&>(), type);
    } catch (const ResourceError& e) {
        // The inner message is kept inside the new one, so a failure deep in a chain of assets
        // shows each reference that led to it.
        FailAt(ref, fmt::format("the asset \"{}\" cannot be loaded: {}", path.get<std::string>(), e.what()));
    }
    if (!asset) FailAt(ref, fmt::format("no asset \"{}\" of type {}", path.get<std::string>(), ToString(type)));
    return asset;
}

// ---- copies ----

namespace {

// Walks both trees in step and pairs objects and components by index, so the copy must keep the
// original's order. Only the counts are compared, at each object before its entries are added.
// Components of the copy that hold references are gathered in holders.
void PairTrees(const GameObject& original, GameObject& copy, InstanceMap& map, std::vector<ReferenceHolder*>& holders) {
    if (original.children().size() != copy.children().size() || original.components().size() != copy.components().size())
        throw std::invalid_argument(fmt::format("the copy of \"{}\" differs in shape from its original", original.name()));
    map.Add(&original, &copy);
    for (size_t i = 0; i < copy.components().size(); ++i) {
        Component* c = copy.components()[i].get();
        map.Add(original.components()[i].get(), c);
        if (auto* h = dynamic_cast<ReferenceHolder*>(c)) holders.push_back(h);
    }
    for (size_t i = 0; i < copy.children().size(); ++i) PairTrees(*original.children()[i], *copy.children()[i], map, holders);
}

}  // namespace

// Makes the references in a copied tree point to their counterparts in the copy. The whole map is
// built before any holder is remapped, because a component may refer to an object that comes later
// in the tree.
void RemapCopiedReferences(const GameObject& original, GameObject& copy) {
    InstanceMap map;
    std::vector<ReferenceHolder*> holders;
    PairTrees(original, copy, map, holders);
    for (ReferenceHolder* h : holders) h->RemapReferences(map);
}

}  // namespace engine
