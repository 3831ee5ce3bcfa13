#include "engine/Object.h"

#include <atomic>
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

Collectors& TheCollectors() {
    static Collectors collectors;
    return collectors;
}
}  // namespace

Object::Object() : instanceId_(g_nextInstanceId.fetch_add(1)) { g_liveObjects.fetch_add(1, std::memory_order_relaxed); }
Object::Object(std::string name) : instanceId_(g_nextInstanceId.fetch_add(1)), name_(std::move(name)) {
    g_liveObjects.fetch_add(1, std::memory_order_relaxed);
}
Object::~Object() { g_liveObjects.fetch_sub(1, std::memory_order_relaxed); }

bool IsAsset(const Object& object) {
    return dynamic_cast<const GameObject*>(&object) == nullptr && dynamic_cast<const Component*>(&object) == nullptr;
}

int LiveObjectCount() { return g_liveObjects.load(std::memory_order_relaxed); }

int AddReferenceCollector(std::function<void()> collector) {
    Collectors& c = TheCollectors();
    const int id = c.nextId++;
    c.list.emplace_back(id, std::move(collector));
    return id;
}

void RemoveReferenceCollector(int id) {
    std::erase_if(TheCollectors().list, [id](const auto& entry) { return entry.first == id; });
}

void CollectReferences() {
    Collectors& collectors = TheCollectors();
    if (collectors.running) return;
    // A copy: a collector may add or remove collectors (a state closed by a finaliser).
    const auto list = collectors.list;
    collectors.running = true;
    struct Done {
        bool& flag;
        ~Done() { flag = false; }
    } done{collectors.running};
    for (const auto& entry : list) entry.second();
}

}  // namespace engine
