/*
 * Keeps a pointer to one console component, claimed by the first to awake and cleared when that
 * same component is destroyed. A namespace-scope constant registers the type with the component
 * factory during static initialization.
 */
#include "engine/DebugConsole.h"

#include <nlohmann/json.hpp>

#include "engine/ComponentFactory.h"

namespace engine {
namespace {

DebugConsoleManager*& Current() {
    static DebugConsoleManager* current = nullptr;
    return current;
}

}  // namespace

DebugConsoleManager::~DebugConsoleManager() {
    // Covers deletion without OnDestroy, which would leave Instance() dangling.
    if (Current() == this) Current() = nullptr;
}

void DebugConsoleManager::Deserialize(const nlohmann::json& fields, TemplateContext& context) {
    context.Read(fields, "logWindowVisible", visible_);
}

DebugConsoleManager* DebugConsoleManager::Instance() { return Current(); }

void DebugConsoleManager::Awake() {
    // A later component does not displace the holder.
    if (Current() == nullptr) Current() = this;
}

void DebugConsoleManager::OnDestroy() {
    if (Current() == this) Current() = nullptr;
}

void RegisterDebugConsoleComponents() { ComponentFactory::Register<DebugConsoleManager>("DebugConsoleManager"); }

namespace {
const bool kRegistered = (RegisterDebugConsoleComponents(), true);
}  // namespace

}  // namespace engine
