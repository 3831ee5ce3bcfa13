/*
 * Hands out instance ids, counts live objects, announces the destruction of watched objects and
 * runs registered reference collectors. An object is announced once, by MarkDestroyed or by its
 * destructor, whichever comes first. The two counters are atomic, but the listener and collector
 * lists are not, so their callers must not overlap.
 */
#include "engine/Object.h"

#include <array>
#include <atomic>
#include <stdexcept>
#include <utility>
#include <vector>

#include "engine/Component.h"
#include "engine/GameObject.h"
#include "engine/Ownership.h"

namespace engine {
namespace {
std::atomic<int> g_nextInstanceId{1};
std::atomic<int> g_liveObjects{0};

struct Collectors {
    std::vector<std::pair<int, std::function<void()>>> list;
    int nextId = 1;
    bool running = false;
};

// Plain function pointers in a fixed array: nothing to tear down, so an object freed late in
// the process's exit still finds the list intact.
struct DestroyListeners {
    std::array<Object::DestroyListener, Object::kMaxDestroyListeners> list{};
    int count = 0;
};
constinit DestroyListeners g_destroyListeners;

void TellDestroyed(const Object* object) {
    // Calls in order of registration and rereads count, so a listener added during the loop is
    // called too.
    for (int i = 0; i < g_destroyListeners.count; ++i) g_destroyListeners.list[static_cast<size_t>(i)](object);
}

Collectors& TheCollectors() {
    static Collectors collectors;
    return collectors;
}
}  // namespace

// Relaxed order is enough because the count guards no other data.
Object::Object() : instanceId_(g_nextInstanceId.fetch_add(1)) { g_liveObjects.fetch_add(1, std::memory_order_relaxed); }
Object::Object(std::string name) : instanceId_(g_nextInstanceId.fetch_add(1)), name_(std::move(name)) {
    g_liveObjects.fetch_add(1, std::memory_order_relaxed);
}
Object::~Object() {
    // Derived parts are already gone here, so a listener may use the pointer only as a plain
    // Object.
    if (watched_ && !destroyed_) TellDestroyed(this);
    g_liveObjects.fetch_sub(1, std::memory_order_relaxed);
}

void Object::MarkDestroyed() {
    if (destroyed_) return;
    // Set before the listeners run, so a listener that calls MarkDestroyed again returns at once.
    destroyed_ = true;
    if (watched_) TellDestroyed(this);
}

void Object::AddDestroyListener(DestroyListener listener) {
    if (listener == nullptr) throw std::invalid_argument("Object.AddDestroyListener: no listener given");
    if (g_destroyListeners.count == kMaxDestroyListeners) throw std::length_error("Object.AddDestroyListener: no room for another listener");
    g_destroyListeners.list[static_cast<size_t>(g_destroyListeners.count++)] = listener;
}

bool IsAsset(const Object& object) {
    return dynamic_cast<const GameObject*>(&object) == nullptr && dynamic_cast<const Component*>(&object) == nullptr;
}

int LiveObjectCount() { return g_liveObjects.load(std::memory_order_relaxed); }

int AddReferenceCollector(std::function<void()> collector) {
    Collectors& c = TheCollectors();
    // Ids are not reused, so removing an old id cannot drop a newer collector.
    const int id = c.nextId++;
    c.list.emplace_back(id, std::move(collector));
    return id;
}

void RemoveReferenceCollector(int id) {
    std::erase_if(TheCollectors().list, [id](const auto& entry) { return entry.first == id; });
}

void CollectReferences() {
    Collectors& collectors = TheCollectors();
    // A collector that calls back into this function gets an immediate return instead of endless
    // recursion.
    if (collectors.running) return;
    // A copy: a collector may add or remove collectors (a state closed by a finaliser).
    const auto list = collectors.list;
    collectors.running = true;
    // Clears the flag even if a collector throws; otherwise later calls would do nothing.
    struct Done {
        bool& flag;
        ~Done() { flag = false; }
    } done{collectors.running};
    for (const auto& entry : list) entry.second();
}

}  // namespace engine
