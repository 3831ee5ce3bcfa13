#pragma once
// Base of every engine object (scene objects, components, assets): a unique instance id,
// a name and a destroyed flag that scripts and callers test before use.

#include <memory>
#include <string>

namespace engine {

class Object : public std::enable_shared_from_this<Object> {
public:
    virtual ~Object();
    Object(const Object&) = delete;
    Object& operator=(const Object&) = delete;

    int GetInstanceID() const { return instanceId_; }
    const std::string& name() const { return name_; }
    void set_name(std::string name) { name_ = std::move(name); }

    // True once the engine has destroyed the object; a destroyed object reads as absent.
    bool IsDestroyed() const { return destroyed_; }
    // The engine's "truthiness" of an object: present and not destroyed.
    static bool IsAlive(const Object* object) { return object != nullptr && !object->destroyed_; }
    static bool IsAlive(const std::shared_ptr<const Object>& object) { return IsAlive(object.get()); }

    // Name of the run-time type as scripts and templates see it (for example "Corlanix.CoroutineManager").
    virtual std::string TypeName() const { return "Object"; }

protected:
    Object();
    explicit Object(std::string name);
    void MarkDestroyed() { destroyed_ = true; }

private:
    int instanceId_;
    std::string name_;
    bool destroyed_ = false;
};

}  // namespace engine
