#pragma once
// Base of every engine object (scene objects, components, assets): a unique instance id,
// a name and a destroyed flag that scripts and callers test before use.

#include <memory>
#include <string>

namespace engine {

namespace detail {
class Lifecycle;
}

// Hide flags as the engine stores them (a bit set kept as an integer; the engine itself acts on
// none of them): 1 hidden in the hierarchy, 2 hidden in the inspector, 4 not saved in the
// editor, 8 not editable, 16 not saved in builds, 32 kept by unused-asset unloading.
struct HideFlags {
    static constexpr int None = 0;
    static constexpr int HideInHierarchy = 1;
    static constexpr int HideInInspector = 2;
    static constexpr int DontSaveInEditor = 4;
    static constexpr int NotEditable = 8;
    static constexpr int DontSaveInBuild = 16;
    static constexpr int DontUnloadUnusedAsset = 32;
};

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

    // The stored hide flags (HideFlags); any integer is kept as given.
    int hideFlags() const { return hideFlags_; }
    void set_hideFlags(int flags) { hideFlags_ = flags; }

    // Name of the run-time type as scripts and templates see it (for example "Corlanix.CoroutineManager").
    virtual std::string TypeName() const { return "Object"; }

    // ---- destroy watch (main thread) ----
    // For a part that keeps plain pointers to objects it does not own (the tween engine keeps
    // its targets so): it adds one listener for the life of the process and marks each object
    // it keeps with Watch(). Every listener then hears a watched object once: when the engine
    // destroys it, or, when it is freed without having been destroyed, from its destructor
    // (the pointer then only names the object; it must not be read). A listener must not throw;
    // it hears objects another part watches too and skips those it does not keep. At most
    // kMaxDestroyListeners listeners (one more throws std::length_error, none
    // std::invalid_argument).
    using DestroyListener = void (*)(const Object* object);
    static constexpr int kMaxDestroyListeners = 8;
    static void AddDestroyListener(DestroyListener listener);
    void Watch() { watched_ = true; }

protected:
    Object();
    explicit Object(std::string name);
    void MarkDestroyed();
    // Called once when Destroy / DestroyImmediate takes an object that is neither a scene object
    // nor a component (materials, textures, shaders): it is marked destroyed first.
    virtual void OnAssetDestroyed() {}

private:
    friend class detail::Lifecycle;
    int instanceId_;
    std::string name_;
    bool destroyed_ = false;
    bool destroyQueuedAsset_ = false;
    bool watched_ = false;
    int hideFlags_ = 0;
};

}  // namespace engine
