#pragma once
// Object templates: a tree of scene objects described in JSON (docs/formats.md, "Templates"),
// built into a GameObject tree outside any scene. Instantiate (engine/Scene.h) makes scene
// objects from it.
//
// Components are created by type name through the ComponentFactory and read their serialised
// fields in Component::Deserialize(fields, context). The context resolves the references a
// template holds: to objects and components of the same template, and to assets by resource
// path. All objects and components exist before the first Deserialize, so a reference may
// point forward in the file.
//
// References from a component to objects of its own tree are raw pointers into that tree; a
// component holding such pointers implements ReferenceHolder, so that a copy made by
// Instantiate points at the copies instead of the originals.

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/AnimationClip.h"
#include "engine/Assets.h"
#include "engine/GameObject.h"

namespace engine {

// Finds an asset named by a template: nothing when there is none; a malformed asset throws
// ResourceError. The built-in resources use Resources::Load; a bundle uses its own assets.
using AssetResolver = std::function<std::shared_ptr<Object>(std::string_view path, ResourceType type)>;

class Template {
public:
    // Builds the template in the JSON text. `name` is the root's name unless the file gives one;
    // `source` names the file in error messages. Throws ResourceError for malformed JSON, a
    // member of the wrong type, an unknown component type, a duplicate local id, a reference
    // that names nothing and an asset that is absent or malformed.
    static std::shared_ptr<GameObject> Parse(std::string_view text, std::string name, const std::string& source,
                                             const AssetResolver& assets);
    // The same from parsed JSON.
    static std::shared_ptr<GameObject> Build(const nlohmann::json& root, std::string name, const std::string& source,
                                             const AssetResolver& assets);
};

// What Component::Deserialize gets besides its fields: reference resolution and typed reads
// with errors that name the file and the JSON position of the field.
class TemplateContext {
public:
    // The template file, for messages.
    const std::string& source() const { return source_; }
    // The JSON pointer of the fields being read ("/children/0/components/1/fields").
    const std::string& location() const { return location_; }
    // The object whose component is being read.
    GameObject& owner() const { return *owner_; }

    // The object a reference names: null gives nullptr; {"$ref": "a/b"} is the object at that
    // child path from the template root ("" the root itself); {"$ref": 7} the object with
    // local id 7. Anything else, or a reference that names nothing, throws ResourceError.
    GameObject* ResolveObject(const nlohmann::json& ref) const;
    // A component: {"$ref": 7} with a component's local id, or {"$ref": path or object id,
    // "component": "TypeName"} for the first component of that type name on that object.
    // Throws ResourceError also when it is not a T.
    template <class T = Component>
    T* ResolveComponent(const nlohmann::json& ref) const {
        Component* c = ResolveComponentBase(ref);
        if (c == nullptr) return nullptr;
        T* t = dynamic_cast<T*>(c);
        if (t == nullptr) FailAt(ref, "the referenced component (" + c->TypeName() + ") has the wrong type");
        return t;
    }
    // An asset: {"$asset": "Textures/Icon"} with an optional "type" ("GameObject",
    // "DataObject", "Texture2D", "AudioClip", "TextAsset"); null gives nothing. An absent or
    // malformed asset, or one of another type than T, throws ResourceError.
    template <class T = Object>
    std::shared_ptr<T> ResolveAsset(const nlohmann::json& ref) const {
        std::shared_ptr<Object> o = ResolveAssetBase(ref);
        if (!o) return nullptr;
        auto t = std::dynamic_pointer_cast<T>(o);
        if (!t) FailAt(ref, "the referenced asset (" + o->TypeName() + ") has the wrong type");
        return t;
    }

    // Reads a plain field of `fields` into `out` when present (as DataObject::ReadField:
    // bool, int, std::int64_t, float, double, std::string, std::vector of those, json);
    // a value of another type throws ResourceError naming the field.
    template <class T>
    void Read(const nlohmann::json& fields, std::string_view field, T& out) const {
        auto it = fields.find(std::string(field));
        if (it == fields.end()) return;
        detail::ReadJsonValue(*it, out, source_, PointerOf(*it));
    }

    // A curve field: a list of keys [time, value, inTangent, outTangent] in rising time order,
    // into `out` when present (null leaves a curve without keys). A key of another shape, or
    // times that do not rise, throw ResourceError naming the field.
    void ReadCurve(const nlohmann::json& fields, std::string_view field, AnimationCurve& out) const;

    // Throws a ResourceError for `field` of the component being read.
    [[noreturn]] void Fail(std::string_view field, std::string_view message) const;
    // Throws a ResourceError for a value inside the fields being read (its JSON pointer is found
    // when it is part of them).
    [[noreturn]] void FailAt(const nlohmann::json& value, std::string_view message) const;
    // The JSON pointer of a value inside the fields being read (the fields' own location when
    // it is not part of them).
    std::string PointerOf(const nlohmann::json& value) const;

private:
    friend class TemplateBuilder;
    TemplateContext() = default;
    Component* ResolveComponentBase(const nlohmann::json& ref) const;
    std::shared_ptr<Object> ResolveAssetBase(const nlohmann::json& ref) const;

    std::string source_;
    std::string location_;
    GameObject* owner_ = nullptr;
    GameObject* root_ = nullptr;
    const std::map<long long, Object*>* ids_ = nullptr;
    const nlohmann::json* fields_ = nullptr;
    const AssetResolver* assets_ = nullptr;
};

// The originals of a copied tree and their copies.
class InstanceMap {
public:
    void Add(const Object* original, Object* copy) { map_[original] = copy; }
    // The copy of `original` when it belongs to the copied tree, otherwise `original` itself
    // (a reference out of the tree keeps pointing where it did).
    template <class T>
    T* Map(T* original) const {
        auto it = map_.find(original);
        if (it == map_.end()) return original;
        return dynamic_cast<T*>(it->second);
    }
    size_t size() const { return map_.size(); }

private:
    std::map<const Object*, Object*> map_;
};

// Implemented by components that hold pointers to objects or components of their tree.
class ReferenceHolder {
public:
    virtual ~ReferenceHolder() = default;
    // Replace every such pointer p by map.Map(p).
    virtual void RemapReferences(const InstanceMap& map) = 0;
};

// After a deep copy: pairs the objects and components of `original` with those of `copy`
// (same shape: children and components in the same order) and calls RemapReferences on every
// ReferenceHolder component of the copy. Instantiate calls it once all copies exist and before
// any of them wakes. Throws std::invalid_argument when the two trees differ in shape.
void RemapCopiedReferences(const GameObject& original, GameObject& copy);

}  // namespace engine
