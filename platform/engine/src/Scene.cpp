/*
 * Drives the life of game objects and their components: waking, enabling, starting, per-frame
 * hooks, moves in the hierarchy, copying and destruction, and the scenes that hold the root
 * objects. Flag bits in each behaviour record how far it has come, and the engine state shared by
 * these methods holds the start queue, hook lists, destroy queue and graveyard. An object becoming
 * live is woken and enabled at once, while Start and the frame hooks follow from the queue and
 * lists. Hooks can re-enter this code, so flags are set before a hook is called and conditions are
 * tested again after it.
 */
#include "engine/Scene.h"

#include <algorithm>
#include <stdexcept>
#include <type_traits>

#include "EngineInternal.h"
#include "engine/Application.h"
#include "engine/Debug.h"
#include "engine/Template.h"
#include "engine/ProfilerRecorder.h"

namespace engine {
namespace detail {

namespace {

// For each hook list, the state bit that keeps a behaviour out of it. The order follows HookList,
// as do the hook names in RunList.
constexpr std::uint16_t kNoHook[kHookLists] = {0x10, 0x20, 0x40, 0x200};
static_assert(kNoHook[kUpdateList] == 1 << 4 && kNoHook[kGUIList] == 1 << 6 && kNoHook[kFixedUpdateList] == 1 << 9,
              "flags of GameBehaviour");

GameBehaviour* AsMono(Component* c) { return dynamic_cast<GameBehaviour*>(c); }

// An exception from a hook is logged and goes no further, so the step around it still completes: a
// behaviour whose Awake throws is still enabled afterwards.
template <class Call>
void Guard(Component& component, const char* hook, Call&& call) {
    try {
        call();
    } catch (...) {
        LogHookException(std::current_exception(), component, hook);
    }
}

// Destroyed objects are freed at the end of the frame (or of the next one when destroyed between
// frames), never while a hook of theirs may still be running.
void Keep(const std::shared_ptr<Object>& object) {
    // Without an engine state there is no graveyard, and the object goes with its last shared
    // pointer.
    if (EngineState* s = State(); s != nullptr) s->graveyard.push_back(object);
}

// Lists parents before their children. The shared pointers keep the objects alive while hooks take
// the hierarchy apart.
void CollectTree(GameObject& top, std::vector<std::shared_ptr<GameObject>>& out) {
    out.push_back(std::static_pointer_cast<GameObject>(top.shared_from_this()));
    for (const auto& child : top.children()) CollectTree(*child, out);
}

}  // namespace

// ---- hooks ----

void Lifecycle::Attach(GameObject& object, const std::shared_ptr<Component>& component) {
    if (!component) throw std::invalid_argument("AddComponent: no component");
    if (object.IsDestroyed() || object.dying_) {
        throw std::logic_error("Cannot add a component to the destroyed object '" + object.name() + "'");
    }
    if (component->gameObject_ != nullptr || component->IsDestroyed()) {
        throw std::logic_error("The component " + component->TypeName() + " already belongs to an object");
    }
    // Both links are made before Awake runs, so the hook can already reach its object and the
    // component is found on it.
    component->gameObject_ = &object;
    object.components_.push_back(component);
    // On an object that is not live the component just waits; Refresh wakes it when the object
    // becomes live.
    if (!IsLive(object)) return;
    if (GameBehaviour* b = AsMono(component.get())) {
        Wake(*b);
        // Awake may have disabled the behaviour, deactivated its object or removed it, so the
        // conditions are read again.
        if (b->enabled_ && IsLive(object) && b->gameObject_ == &object) Enable(*b);
    }
}

// Runs Awake at most once, whether or not the behaviour is enabled. The flag goes up before the
// call, so an activation from inside Awake does not run it a second time.
void Lifecycle::Wake(GameBehaviour& b) {
    if ((b.state_ & (GameBehaviour::kAwake | GameBehaviour::kDying)) != 0) return;
    b.state_ |= GameBehaviour::kAwake;
    Guard(b, "Awake", [&] { b.Awake(); });
}

// Does nothing unless the behaviour is awake, enabled and on a live object, so callers may ask
// freely. A behaviour that has already started rejoins the frame lists directly; a new one goes
// through the start queue first.
void Lifecycle::Enable(GameBehaviour& b) {
    if ((b.state_ & (GameBehaviour::kLive | GameBehaviour::kDying)) != 0) return;
    if ((b.state_ & GameBehaviour::kAwake) == 0 || !b.enabled_ || b.gameObject_ == nullptr || !IsLive(*b.gameObject_)) return;
    b.state_ |= GameBehaviour::kLive;
    Guard(b, "OnEnable", [&] { b.OnEnable(); });
    if ((b.state_ & GameBehaviour::kLive) == 0) return;  // disabled again inside OnEnable
    if ((b.state_ & GameBehaviour::kStarted) != 0) {
        // If OnEnable disabled and enabled the behaviour again, the nested call has already listed
        // it, and occupied slots are passed over here.
        AddToLists(b);
    } else if ((b.state_ & GameBehaviour::kStartQueued) == 0) {
        // The flag allows one queue entry: enable, disable and enable again before the queue runs
        // leaves a single entry and gives a single Start.
        b.state_ |= GameBehaviour::kStartQueued;
        RequireState().startQueue.push_back(std::static_pointer_cast<GameBehaviour>(b.shared_from_this()));
    }
}

// Leaves the lists before OnDisable runs, so the frame's loop no longer finds the behaviour.
// Routines are not stopped here; callers that end them do so themselves, and SetEnabled lets them
// go on.
void Lifecycle::Disable(GameBehaviour& b) {
    if ((b.state_ & GameBehaviour::kLive) == 0) return;
    b.state_ &= static_cast<std::uint16_t>(~GameBehaviour::kLive);
    RemoveFromLists(b);
    Guard(b, "OnDisable", [&] { b.OnDisable(); });
}

void Lifecycle::SetEnabled(Behaviour& behaviour, bool enabled) {
    if (behaviour.enabled_ == enabled) return;
    // Stored before Enable, which tests it. On an inactive object Enable does nothing, and the
    // stored value takes effect when Refresh finds the object live.
    behaviour.enabled_ = enabled;
    GameBehaviour* b = dynamic_cast<GameBehaviour*>(&behaviour);
    if (b == nullptr) return;
    if (enabled) {
        Enable(*b);
    } else {
        Disable(*b);
    }
}

// A slot holds the behaviour's index in that list, or a negative value when it is absent.
// Behaviours run in the order they were added.
void Lifecycle::AddToLists(GameBehaviour& b) {
    EngineState& s = RequireState();
    for (int i = 0; i < kHookLists; ++i) {
        if ((b.state_ & kNoHook[i]) != 0 || b.slots_[i] >= 0) continue;
        b.slots_[i] = static_cast<int>(s.lists[i].size());
        s.lists[i].push_back(&b);
    }
}

void Lifecycle::RemoveFromList(GameBehaviour& b, HookList list) {
    if (b.slots_[list] < 0) return;
    if (EngineState* s = State(); s != nullptr) {
        // The place is emptied rather than erased because RunList may be walking the list and
        // other behaviours' slots must stay right: taking B out of A, B, C leaves A, null, C, with
        // C still at 2.
        s->lists[list][static_cast<std::size_t>(b.slots_[list])] = nullptr;
        ++s->holes[list];
    }
    b.slots_[list] = -1;
}

void Lifecycle::RemoveFromLists(GameBehaviour& b) {
    for (int i = 0; i < kHookLists; ++i) RemoveFromList(b, static_cast<HookList>(i));
}

void Lifecycle::BaseHookRan(GameBehaviour& b, HookList list) {
    const std::uint16_t flag = kNoHook[list];
    if ((b.state_ & flag) != 0) return;
    // The bit stays set, so later enables do not put the behaviour back in this list.
    b.state_ |= flag;
    // Only the frame's loop calls a base hook: the behaviour leaves the list at once, as a
    // destroy during the hook would, and the loop skips the emptied place.
    RemoveFromList(b, list);
}

void Lifecycle::RunStartQueue(EngineState& s) {
    while (!s.startQueue.empty()) {
        s.startBatch.clear();
        // The queue is swapped out so that behaviours enabled by a Start land in a fresh queue;
        // the outer loop then starts them within this same call.
        std::swap(s.startBatch, s.startQueue);
        for (auto& b : s.startBatch) {
            // Cleared before the test below, so a behaviour skipped because it is disabled can be
            // queued again by its next enable.
            b->state_ &= static_cast<std::uint16_t>(~GameBehaviour::kStartQueued);
            // Passes only when, of the three bits, live alone is set: one disabled since it was
            // queued, already started or being destroyed is skipped.
            if ((b->state_ & (GameBehaviour::kLive | GameBehaviour::kStarted | GameBehaviour::kDying)) != GameBehaviour::kLive) continue;
            // Set before the call: if Start disables and enables its own behaviour, Enable sees it
            // as started and lists it instead of queueing it again.
            b->state_ |= GameBehaviour::kStarted;
            Guard(*b, "Start", [&] { b->Start(); });
            // Start may have disabled or destroyed the behaviour, which must then stay out of the
            // lists.
            if ((b->state_ & GameBehaviour::kLive) != 0) AddToLists(*b);
        }
    }
    s.startBatch.clear();
}

namespace {
constexpr std::size_t kPrefetchAhead = 16;
}  // namespace

void Lifecycle::RunList(EngineState& s, HookList list) {
    // One loop per list, each with its hook's call fixed, so that the loop around a call costs
    // little more than the call itself. A call may empty places (a destroy, a disable, a base
    // hook) or append behaviours (an enable), which this frame's loop then runs too: the list
    // is read again after every call.
    auto run = [&s](auto which, auto call) {
        constexpr HookList kList = decltype(which)::value;
        auto& v = s.lists[kList];
        auto once = [&v, call](std::size_t i) {
            // The pointer is copied first because the call may append to the list and move its
            // storage.
            GameBehaviour* b = v[i];
            if (b == nullptr) return;
            try {
                call(b);
            } catch (...) {
                static const char* names[] = {"Update", "LateUpdate", "OnGUI", "FixedUpdate"};
                // The behaviour can be named here even if its own call destroyed it, since Keep
                // put a reference to it in the graveyard.
                LogHookException(std::current_exception(), *b, names[kList]);
            }
        };
        std::size_t i = 0;
        // Each behaviour has a line of memory of its own, and a scene's worth of them does not
        // stay in the nearer caches from frame to frame: each call would first wait for its
        // object. Ask for the object a few places ahead (its start, where the call's table is)
        // while this one runs. An emptied place asks for nothing (a prefetch of null is no access).
        for (; i + kPrefetchAhead < v.size(); ++i) {
            __builtin_prefetch(v[i + kPrefetchAhead]);
            once(i);
        }
        for (; i < v.size(); ++i) once(i);
    };
    switch (list) {
        case kUpdateList:
            run(std::integral_constant<HookList, kUpdateList>{}, [](GameBehaviour* b) { b->Update(); });
            break;
        case kLateUpdateList:
            run(std::integral_constant<HookList, kLateUpdateList>{}, [](GameBehaviour* b) { b->LateUpdate(); });
            break;
        case kGUIList:
            run(std::integral_constant<HookList, kGUIList>{}, [](GameBehaviour* b) { b->OnGUI(); });
            break;
        case kFixedUpdateList:
            run(std::integral_constant<HookList, kFixedUpdateList>{}, [](GameBehaviour* b) { b->FixedUpdate(); });
            break;
        case kHookLists: return;
    }
    auto& v = s.lists[list];
    // Emptied places are closed up only after the walk, when no index is in use. The order is kept
    // and each moved behaviour learns its new slot: A, null, C becomes A, C, and C's slot goes
    // from 2 to 1.
    if (s.holes[list] != 0) {
        std::size_t w = 0;
        for (std::size_t i = 0; i < v.size(); ++i) {
            if (v[i] == nullptr) continue;
            v[w] = v[i];
            v[w]->slots_[list] = static_cast<int>(w);
            ++w;
        }
        v.resize(w);
        s.holes[list] = 0;
    }
}

// ---- activity ----

void Lifecycle::Refresh(GameObject& top, Scene* topScene) {
    struct Change {
        std::shared_ptr<GameObject> object;
        bool live;
    };
    // The walk first brings the whole subtree up to date and only notes which objects changed;
    // hooks run afterwards. A hook therefore sees settled activity and scene values throughout the
    // subtree.
    std::vector<Change> changes;
    struct Walk {
        static void Visit(GameObject& o, Scene* scene, bool parentActive, std::vector<Change>& out) {
            const bool wasLive = IsLive(o);
            o.scene_ = scene;
            // An object with its own switch on is still inactive under an inactive parent, and it
            // passes that on to its children.
            o.activeInHierarchy_ = o.activeSelf_ && parentActive;
            const bool nowLive = IsLive(o);
            if (wasLive != nowLive) out.push_back({std::static_pointer_cast<GameObject>(o.shared_from_this()), nowLive});
            for (const auto& child : o.children_) Visit(*child, scene, o.activeInHierarchy_, out);
        }
    };
    // A root has no parent to hold it back, so it counts as having an active one.
    const bool parentActive = top.parent_ == nullptr || top.parent_->activeInHierarchy_;
    Walk::Visit(top, topScene, parentActive, changes);
    if (changes.empty()) return;
    std::vector<std::shared_ptr<Component>> components;
    for (auto& change : changes) {
        GameObject& o = *change.object;
        // A copy, because hooks may add or remove components. One added to a live object meanwhile
        // is woken by Attach, so leaving it out of the copy loses nothing.
        components = o.components_;
        if (change.live) {
            for (auto& c : components) {
                GameBehaviour* b = AsMono(c.get());
                // An earlier hook may have deactivated the object again or removed this component.
                if (b == nullptr || b->gameObject_ != &o || !IsLive(o)) continue;
                Wake(*b);
                if (b->enabled_ && IsLive(o) && b->gameObject_ == &o) Enable(*b);
            }
        } else {
            for (auto& c : components) {
                GameBehaviour* b = AsMono(c.get());
                if (b == nullptr || b->gameObject_ != &o) continue;
                Disable(*b);
                // Deactivating an object ends its routines, even those of a behaviour that was
                // already disabled and for which Disable does nothing.
                Scheduler::StopAll(*b);
            }
        }
    }
}

// ---- hierarchy ----

std::shared_ptr<GameObject> Lifecycle::Detach(GameObject& object) {
    // Taken first, since the owner's list may hold the last reference to the object.
    auto self = std::static_pointer_cast<GameObject>(object.shared_from_this());
    std::vector<std::shared_ptr<GameObject>>* owner = nullptr;
    if (object.parent_ != nullptr) {
        owner = &object.parent_->children_;
    } else if (object.scene_ != nullptr) {
        owner = &object.scene_->roots_;
    }
    if (owner != nullptr) {
        auto it = std::find(owner->begin(), owner->end(), self);
        if (it != owner->end()) owner->erase(it);
    }
    // The scene pointer is left as it is: Place reads it to decide where a root goes. Activity is
    // not recomputed until then.
    object.parent_ = nullptr;
    return self;
}

// Expects an object that is in no list, such as one fresh from Detach or CopyTree, because it
// appends without looking for an earlier entry.
void Lifecycle::Place(const std::shared_ptr<GameObject>& object, GameObject* parent) {
    Scene* scene = nullptr;
    if (parent != nullptr) {
        object->parent_ = parent;
        parent->children_.push_back(object);
        scene = parent->scene_;
    } else {
        // A root stays in the scene it names and goes to the active scene only if it names none.
        // Instantiate and DontDestroyOnLoad set that pointer beforehand to choose the target.
        scene = object->scene_;
        if (scene == nullptr) scene = RequireState().active.get();
        object->parent_ = nullptr;
        scene->roots_.push_back(object);
    }
    // Last, because this is where hooks run, and they should find the object already in place.
    Refresh(*object, scene);
}

// Builds the copy by setting fields directly, so no hook runs on it here. It belongs to no
// hierarchy until Place inserts it.
std::shared_ptr<GameObject> Lifecycle::CopyTree(const GameObject& original) {
    auto copy = GameObject::CreateDetached(original.name());
    copy->layer = original.layer;
    copy->localPosition = original.localPosition;
    copy->localEulerAngles = original.localEulerAngles;
    copy->localScale = original.localScale;
    copy->activeSelf_ = original.activeSelf_;
    copy->activeInHierarchy_ = original.activeSelf_;
    for (const auto& c : original.components_) {
        std::shared_ptr<Component> clone = c->Clone();
        // A clone that already names an object would end up in two component lists, so it is
        // refused.
        if (!clone || clone->gameObject_ != nullptr) {
            throw std::logic_error("Clone of " + c->TypeName() + " did not give a new, unattached component");
        }
        clone->gameObject_ = copy.get();
        copy->components_.push_back(std::move(clone));
    }
    for (const auto& child : original.children_) {
        auto childCopy = CopyTree(*child);
        childCopy->parent_ = copy.get();
        childCopy->activeInHierarchy_ = childCopy->activeSelf_ && copy->activeInHierarchy_;
        copy->children_.push_back(std::move(childCopy));
    }
    return copy;
}

// ---- destroy ----

void Lifecycle::DestroyAssetNow(Object& object) {
    if (object.destroyed_) return;
    // Marked before the callback, so a second destroy from inside it returns at once. The memory
    // stays until the last shared pointer goes.
    object.MarkDestroyed();
    object.OnAssetDestroyed();
}

namespace {
// Collects the targets before calling the first one, because a hook may change the component list.
// Each is tested again just before its call, as an earlier hook may have changed its flags or
// taken it off the object.
template <class F>
void ForLiveBehaviours(GameObject& o, F&& f) {
    if (!Lifecycle::IsLive(o)) return;
    std::vector<std::shared_ptr<GameBehaviour>> targets;
    for (const auto& c : o.components()) {
        if (GameBehaviour* b = AsMono(c.get()); b != nullptr && (Lifecycle::Flags(*b) & 0x2) != 0) {
            // Shares ownership with the component while pointing at the behaviour, so the target
            // stays alive during the calls.
            targets.push_back(std::shared_ptr<GameBehaviour>(c, b));
        }
    }
    for (auto& b : targets) {
        if ((Lifecycle::Flags(*b) & 0x2) == 0 || b->gameObject() != &o) continue;
        f(*b);
    }
}
}  // namespace

void Lifecycle::NotifyChildrenChanged(GameObject* parent) {
    // A parent being destroyed along with its children is not told about each loss.
    if (parent == nullptr || parent->dying_) return;
    ForLiveBehaviours(*parent, [](GameBehaviour& b) {
        Guard(b, "OnTransformChildrenChanged", [&] { b.OnTransformChildrenChanged(); });
    });
}

void Lifecycle::NotifyParentChanged(GameObject& moved) {
    // The tree is listed before the first hook, so objects moved by a hook do not change who is
    // told.
    std::vector<std::shared_ptr<GameObject>> tree;
    CollectTree(moved, tree);
    for (auto& o : tree) {
        ForLiveBehaviours(*o, [](GameBehaviour& b) {
            Guard(b, "OnTransformParentChanged", [&] { b.OnTransformParentChanged(); });
        });
    }
}

void Lifecycle::NotifyWillRender(GameObject& object) {
    ForLiveBehaviours(object, [](GameBehaviour& b) { Guard(b, "OnWillRenderObject", [&] { b.OnWillRenderObject(); }); });
}

// While playing, the object is only queued and stays live until RunDestroyQueue; the queue's
// shared pointer keeps it in memory. A queued flag makes repeated requests harmless. Without an
// engine state there is no queue, and the destroy happens at once.
void Lifecycle::QueueDestroy(Object& object) {
    EngineState* s = State();
    if (!Application::isPlaying() && s != nullptr) {
        // Editing: destroys act at once.
        if (auto* o = dynamic_cast<GameObject*>(&object)) {
            DestroyObjectNow(*o);
        } else if (auto* c = dynamic_cast<Component*>(&object)) {
            DestroyComponentNow(*c);
        } else {
            DestroyAssetNow(object);
        }
        return;
    }
    if (auto* o = dynamic_cast<GameObject*>(&object)) {
        if (o->IsDestroyed() || o->destroyQueued_) return;
        if (s == nullptr) {
            DestroyObjectNow(*o);
            return;
        }
        o->destroyQueued_ = true;
        s->destroyQueue.push_back(o->shared_from_this());
    } else if (auto* c = dynamic_cast<Component*>(&object)) {
        if (c->IsDestroyed() || c->destroyQueued_) return;
        if (s == nullptr) {
            DestroyComponentNow(*c);
            return;
        }
        c->destroyQueued_ = true;
        s->destroyQueue.push_back(c->shared_from_this());
    } else {
        if (object.destroyed_ || object.destroyQueuedAsset_) return;
        if (s == nullptr) {
            DestroyAssetNow(object);
            return;
        }
        object.destroyQueuedAsset_ = true;
        s->destroyQueue.push_back(object.shared_from_this());
    }
}

void Lifecycle::DestroyObjectNow(GameObject& object) {
    // Ends the recursion when a hook below destroys this object, or one of its descendants, again.
    if (object.IsDestroyed() || object.dying_) return;
    std::vector<std::shared_ptr<GameObject>> tree;
    CollectTree(object, tree);
    // 1. Nothing new starts on these objects; the enabled behaviours are disabled and every
    //    routine they host ends.
    for (auto& o : tree) {
        // The whole tree is marked before the first hook: Attach refuses a dying object, and Wake
        // and Enable pass over dying behaviours, so an OnDisable cannot revive a neighbour.
        o->dying_ = true;
        for (auto& c : o->components_) {
            if (GameBehaviour* b = AsMono(c.get())) b->state_ |= GameBehaviour::kDying;
        }
    }
    // A loop of its own, so that OnDisable has run throughout the tree before the first OnDestroy.
    for (auto& o : tree) {
        auto components = o->components_;
        for (auto& c : components) {
            if (GameBehaviour* b = AsMono(c.get())) {
                Disable(*b);
                Scheduler::StopAll(*b);
            }
        }
    }
    // 2. OnDestroy, with every component still in place.
    for (auto& o : tree) {
        auto components = o->components_;
        for (auto& c : components) {
            GameBehaviour* b = AsMono(c.get());
            // A behaviour that was never woken, such as one on an object that was never active,
            // gets no OnDestroy.
            if (b == nullptr || (b->state_ & GameBehaviour::kAwake) == 0 || (b->state_ & GameBehaviour::kDestroyed) != 0) continue;
            b->state_ |= GameBehaviour::kDestroyed;
            Guard(*b, "OnDestroy", [&] { b->OnDestroy(); });
            Scheduler::StopAll(*b);  // routines started from OnDestroy do not outlive it
        }
    }
    // 3. Taken apart: out of the hierarchy, marked destroyed, freed once nothing holds them.
    GameObject* formerParent = object.parent_;
    auto self = Detach(object);
    for (auto& o : tree) {
        for (auto& c : o->components_) {
            // The lists hold plain pointers, so a behaviour still listed would dangle once it is
            // freed.
            if (GameBehaviour* b = AsMono(c.get())) RemoveFromLists(*b);
            c->MarkDestroyed();
            c->gameObject_ = nullptr;
            Keep(c);
        }
        o->components_.clear();
        o->MarkDestroyed();
        Keep(o);
    }
    for (auto& o : tree) {
        // Links are cut in both directions, so a child that a script still holds does not point to
        // a parent already freed.
        o->children_.clear();
        o->parent_ = nullptr;
        o->scene_ = nullptr;
        o->activeInHierarchy_ = false;
    }
    NotifyChildrenChanged(formerParent);
}

void Lifecycle::DestroyComponentNow(Component& component) {
    if (component.IsDestroyed()) return;
    // Keeps the component alive after its object's list lets go of it below.
    auto self = component.shared_from_this();
    if (GameBehaviour* b = AsMono(&component)) {
        // Already being destroyed, either by a call further up or with its whole object, and that
        // call does the rest.
        if ((b->state_ & GameBehaviour::kDying) != 0) return;
        b->state_ |= GameBehaviour::kDying;
        Disable(*b);
        Scheduler::StopAll(*b);
        if ((b->state_ & GameBehaviour::kAwake) != 0 && (b->state_ & GameBehaviour::kDestroyed) == 0) {
            b->state_ |= GameBehaviour::kDestroyed;
            Guard(*b, "OnDestroy", [&] { b->OnDestroy(); });
            Scheduler::StopAll(*b);
        }
        RemoveFromLists(*b);
    }
    if (GameObject* o = component.gameObject_) {
        auto& list = o->components_;
        auto it = std::find_if(list.begin(), list.end(), [&](const auto& p) { return p.get() == &component; });
        if (it != list.end()) list.erase(it);
    }
    component.MarkDestroyed();
    component.gameObject_ = nullptr;
    Keep(self);
}

void Lifecycle::RunDestroyQueue(EngineState& s) {
    // What is queued while the queue runs goes in the same pass.
    auto drain = [&s] {
        // Indexed, with the size read each time, because hooks append to the queue while it is
        // walked. The pointer is copied out since an append may move the storage.
        for (std::size_t i = 0; i < s.destroyQueue.size(); ++i) {
            std::shared_ptr<Object> o = s.destroyQueue[i];
            if (auto* g = dynamic_cast<GameObject*>(o.get())) {
                DestroyObjectNow(*g);
            } else if (auto* c = dynamic_cast<Component*>(o.get())) {
                DestroyComponentNow(*c);
            } else if (o) {
                DestroyAssetNow(*o);
            }
        }
        s.destroyQueue.clear();
    };
    // Runs before the retired scenes, so objects queued individually go first.
    drain();
    // Scenes replaced by LoadScene go with everything still in them.
    while (!s.retired.empty()) {
        // Taken out of the list before its hooks run: a hook may call LoadScene, which adds
        // another retired scene for this loop to handle.
        std::unique_ptr<Scene> scene = std::move(s.retired.front());
        s.retired.erase(s.retired.begin());
        while (!scene->roots_.empty()) {
            auto root = scene->roots_.front();
            DestroyObjectNow(*root);
            // DestroyObjectNow returns early for a root already destroyed or dying and leaves it
            // in the list. Erasing it here keeps the loop moving.
            if (!scene->roots_.empty() && scene->roots_.front() == root) scene->roots_.erase(scene->roots_.begin());
        }
        // Handles what the scene's hooks queued while the scene itself still exists.
        drain();
    }
}

void Lifecycle::DestroyEverything(EngineState& s) {
    const bool wasInFrame = s.inFrame;
    s.inFrame = true;  // keep freed objects in the graveyard until the end
    // Hooks run here may create objects, queue destroys or load a scene, so rounds repeat until
    // one finds nothing left, with 100 as the limit.
    for (int round = 0; round < 100; ++round) {
        bool any = false;
        for (Scene* scene : {s.active.get(), s.kept.get()}) {
            while (scene != nullptr && !scene->roots_.empty()) {
                any = true;
                auto root = scene->roots_.back();
                DestroyObjectNow(*root);
                if (!scene->roots_.empty() && scene->roots_.back() == root) scene->roots_.pop_back();
            }
        }
        if (!s.destroyQueue.empty() || !s.retired.empty()) {
            any = true;
            RunDestroyQueue(s);
        }
        if (!any) break;
    }
    s.inFrame = wasInFrame;
    // Drops the references kept so far, when no hook from the loop above is still running.
    s.graveyard.clear();
}

// Gathers the live behaviours first and calls them afterwards, so hooks may change the scene
// without disturbing the search. One disabled by an earlier hook is passed over.
void Lifecycle::Broadcast(AppEvent event, bool value) {
    std::vector<std::shared_ptr<GameBehaviour>> targets;
    ForEachSceneObject(true, [&](GameObject& o) {
        for (const auto& c : o.components_) {
            if (GameBehaviour* b = AsMono(c.get()); b != nullptr && (b->state_ & GameBehaviour::kLive) != 0) {
                targets.push_back(std::shared_ptr<GameBehaviour>(c, b));
            }
        }
        return true;
    });
    for (auto& b : targets) {
        if ((b->state_ & GameBehaviour::kLive) == 0) continue;
        switch (event) {
            case AppEvent::Pause: Guard(*b, "OnApplicationPause", [&] { b->OnApplicationPause(value); }); break;
            case AppEvent::Focus: Guard(*b, "OnApplicationFocus", [&] { b->OnApplicationFocus(value); }); break;
            case AppEvent::Quit: Guard(*b, "OnApplicationQuit", [&] { b->OnApplicationQuit(); }); break;
        }
    }
}

}  // namespace detail

// ---- scenes ----

Scene& SceneManager::GetActiveScene() { return *detail::RequireState().active; }
Scene& SceneManager::GetKeptScene() { return *detail::RequireState().kept; }

// The new scene starts empty. Objects of the old one keep running until RunDestroyQueue reaches
// the retired scenes; those in the kept scene are not touched.
void SceneManager::LoadScene(std::string name) {
    detail::EngineState& s = detail::RequireState();
    s.retired.push_back(std::move(s.active));
    s.active = std::make_unique<Scene>(std::move(name));
}

// The active and the kept scene exist together, so the count is two whenever the engine has a
// state.
int SceneManager::sceneCount() { return detail::State() != nullptr ? 2 : 0; }

Scene& SceneManager::GetSceneAt(int index) {
    detail::EngineState& s = detail::RequireState();
    if (index == 0) return *s.active;
    if (index == 1) return *s.kept;
    throw std::out_of_range("Scene index out of range");
}

void Destroy(Object* object) {
    if (object != nullptr) detail::Lifecycle::QueueDestroy(*object);
}

// Unlike Destroy, this runs the hooks before it returns, also while playing.
void DestroyImmediate(Object* object) {
    if (object == nullptr) return;
    if (auto* o = dynamic_cast<GameObject*>(object)) {
        detail::Lifecycle::DestroyObjectNow(*o);
    } else if (auto* c = dynamic_cast<Component*>(object)) {
        detail::Lifecycle::DestroyComponentNow(*c);
    } else {
        detail::Lifecycle::DestroyAssetNow(*object);
    }
}

void DontDestroyOnLoad(GameObject* object) {
    if (object == nullptr || object->IsDestroyed()) return;
    detail::EngineState& s = detail::RequireState();
    // Scenes list only roots, so the request moves the whole tree to which the object belongs.
    GameObject* root = object;
    while (root->parent() != nullptr) root = root->parent();
    Scene* scene = root->scene();
    if (scene == nullptr) {
        Debug::LogWarning("DontDestroyOnLoad: '" + root->name() + "' is not in a scene");
        return;
    }
    if (scene == s.kept.get()) return;
    // The order matters: Detach needs the old scene pointer to find the list that holds the root,
    // and Place then reads the new one. Refresh passes it on to the descendants.
    auto self = detail::Lifecycle::Detach(*root);
    detail::Lifecycle::SceneOf(*root) = s.kept.get();
    detail::Lifecycle::Place(self, nullptr);
}

// The copy's hooks run inside this call if it becomes live, so Awake and OnEnable are over when
// the caller gets it, while Start waits in the queue. A copy of an inactive object is not woken.
std::shared_ptr<GameObject> Instantiate(const GameObject& original, GameObject* parent) {
    ProfilerScope timed(ProfilerCategory::Loading, ProfilerMarkers::Instantiate);
    if (original.IsDestroyed()) throw std::invalid_argument("Instantiate: the original object is destroyed");
    if (parent != nullptr && parent->IsDestroyed()) throw std::invalid_argument("Instantiate: the parent is destroyed");
    if (parent == nullptr) detail::RequireState();
    auto copy = detail::Lifecycle::CopyTree(original);
    copy->set_name(original.name() + "(Clone)");
    // References inside the copy point at the copy before anything wakes.
    RemapCopiedReferences(original, *copy);
    // With no scene named, a copy without a parent goes to the active scene, even when the
    // original is in the kept one.
    detail::Lifecycle::SceneOf(*copy) = nullptr;
    detail::Lifecycle::Place(copy, parent);
    return copy;
}

}  // namespace engine
