#pragma once
// Components: what scene objects are made of.
//
//   Component      data attached to a GameObject (owned by it).
//   Behaviour      a component with an enabled flag.
//   GameBehaviour  a behaviour with lifecycle hooks and routines.
//
// Hooks of a GameBehaviour, all empty by default, all called on the main thread:
//   Awake              once, when the component first sits on an active object of a loaded
//                      scene: inside AddComponent / Instantiate / SetActive(true).
//   OnEnable/OnDisable when the component starts or stops being enabled on an active object.
//   Start              once, before the first Update (in the start phase of a frame).
//   FixedUpdate        once per fixed step (Time::fixedDeltaTime), before Update; a frame runs
//                      as many steps as its scaled time holds (0, 1 or more).
//   Update, LateUpdate, OnGUI   once per frame while enabled on an active object.
//   OnApplicationPause(bool), OnApplicationFocus(bool), OnApplicationQuit
//   OnDestroy          once, when the component or its object is destroyed (if Awake ran);
//                      the sibling components are still in place.
//   OnMessage          SendMessage to the object.
//   OnObjectMessage    SendObjectMessage to the object: a message with an object argument.
//   OnTransformChildrenChanged   a child was added to, moved away from or destroyed below the
//                      object (live behaviours of that object only).
//   OnTransformParentChanged     the object, or an object above it, got another parent (live
//                      behaviours of the moved object and everything below it).
//   OnWillRenderObject once per camera in the render pass, for each visible renderer of the
//                      object (engine/Rendering.h).
// An exception escaping a hook is logged (Debug::LogException) and the engine goes on.
//
// FixedUpdate, Update, LateUpdate and OnGUI cost nothing for a behaviour that does not override them: the
// base versions, which subclasses cannot call, tell the engine to stop calling them.
//
// Instantiate copies components with Clone(): a copyable component overrides it, usually as
//   std::shared_ptr<engine::Component> Clone() const override { return engine::CloneOf(*this); }
// which copy-constructs it (the engine parts of the copy start fresh: new instance id, no
// object, not awake, no routines).

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "engine/Coroutine.h"
#include "engine/Object.h"

namespace engine {

class GameObject;
class Renderer;
class TemplateContext;

namespace detail {
class Lifecycle;
}

class Component : public Object {
public:
    ~Component() override;

    // The object that owns this component; nullptr before it is added and after it is destroyed.
    GameObject* gameObject() const { return gameObject_; }
    std::string TypeName() const override { return "Component"; }

    // A copy of this component for Instantiate. The default throws std::logic_error naming the type.
    virtual std::shared_ptr<Component> Clone() const;
    // Reads the component's serialised fields from a template. The default reads nothing.
    virtual void Deserialize(const nlohmann::json& fields, TemplateContext& context);
    // The component as a renderer (engine/Rendering.h), nullptr for any other kind: a cast that
    // hierarchy walks can afford on every component.
    virtual Renderer* AsRenderer() { return nullptr; }
    virtual const Renderer* AsRenderer() const { return nullptr; }

protected:
    Component() = default;
    Component(const Component& other);

private:
    friend class GameObject;
    friend class detail::Lifecycle;
    GameObject* gameObject_ = nullptr;
    bool destroyQueued_ = false;
};

// Copy-constructs a component for Clone().
template <class T>
std::shared_ptr<Component> CloneOf(const T& component) {
    return std::make_shared<T>(component);
}

class Behaviour : public Component {
public:
    bool enabled() const { return enabled_; }
    void set_enabled(bool enabled);
    // Enabled, and its object is active in a loaded scene.
    bool isActiveAndEnabled() const;
    std::string TypeName() const override { return "Behaviour"; }

protected:
    Behaviour() = default;
    Behaviour(const Behaviour& other) = default;

private:
    friend class detail::Lifecycle;
    bool enabled_ = true;
};

class GameBehaviour : public Behaviour {
public:
    ~GameBehaviour() override;
    std::string TypeName() const override { return "GameBehaviour"; }

    // Starts a routine hosted by this behaviour and runs its first step now. The exception of
    // that step reaches the caller (the routine is then over). On a behaviour whose object is
    // not active in a loaded scene (or that was destroyed) nothing runs: the error is logged and
    // the returned handle is already done.
    std::shared_ptr<Coroutine> StartCoroutine(Routine routine);
    // Stops a routine of this behaviour (a handle of another host, or none, is ignored).
    void StopCoroutine(const std::shared_ptr<Coroutine>& routine);
    void StopAllCoroutines();

protected:
    GameBehaviour() = default;
    GameBehaviour(const GameBehaviour& other);

    virtual void Awake() {}
    virtual void OnEnable() {}
    virtual void OnDisable() {}
    virtual void Start() {}
    virtual void OnApplicationPause(bool paused) { static_cast<void>(paused); }
    virtual void OnApplicationFocus(bool focused) { static_cast<void>(focused); }
    virtual void OnApplicationQuit() {}
    virtual void OnDestroy() {}
    virtual void OnMessage(std::string_view method, const std::string& arg) {
        static_cast<void>(method);
        static_cast<void>(arg);
    }
    virtual void OnObjectMessage(std::string_view method, Object* arg) {
        static_cast<void>(method);
        static_cast<void>(arg);
    }
    virtual void OnTransformChildrenChanged() {}
    virtual void OnTransformParentChanged() {}
    virtual void OnWillRenderObject() {}

private:
    // Per-frame hooks; the base versions mark the hook unused (see above).
    virtual void Update();
    virtual void LateUpdate();
    virtual void OnGUI();
    virtual void FixedUpdate();

    friend class detail::Lifecycle;
    friend class detail::Scheduler;
    friend class Coroutine;

    enum : std::uint16_t {
        kAwake = 1 << 0,         // Awake has run
        kLive = 1 << 1,          // OnEnable has run without a later OnDisable
        kStarted = 1 << 2,       // Start has run
        kStartQueued = 1 << 3,   // waiting in the start queue
        kNoUpdate = 1 << 4,      // Update not overridden
        kNoLateUpdate = 1 << 5,  // LateUpdate not overridden
        kNoGUI = 1 << 6,         // OnGUI not overridden
        kDestroyed = 1 << 7,     // OnDestroy has run (or is running)
        kDying = 1 << 8,         // being destroyed
        kNoFixedUpdate = 1 << 9, // FixedUpdate not overridden
    };
    std::uint16_t state_ = 0;
    int slots_[4] = {-1, -1, -1, -1};  // positions in the engine's per-frame lists
    Coroutine* routines_ = nullptr;  // the first of the routines it runs, linked through them
};

}  // namespace engine
