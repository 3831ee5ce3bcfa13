#include "engine/Object.h"

#include <atomic>

namespace engine {
namespace {
std::atomic<int> g_nextInstanceId{1};
}

Object::Object() : instanceId_(g_nextInstanceId.fetch_add(1)) {}
Object::Object(std::string name) : instanceId_(g_nextInstanceId.fetch_add(1)), name_(std::move(name)) {}
Object::~Object() = default;

}  // namespace engine
