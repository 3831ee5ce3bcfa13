/*
 * Reads environment variables through a layer of overrides that is consulted before the process
 * environment. A name has three states there: no entry falls through to the real variable, a value
 * replaces it, and an empty optional hides it.
 */
#include "engine/Environment.h"

#include <cstdlib>
#include <map>

#include "engine/Engine.h"

namespace engine {

namespace {

// A test's values: a value, or nothing for a hidden variable.
std::map<std::string, std::optional<std::string>>& Overrides() {
    static std::map<std::string, std::optional<std::string>> overrides;
    // Being static, the listener is added once, on first use; it drops the overrides at engine
    // shutdown.
    static const int listener = Engine::AddShutdownListener([] { overrides.clear(); });
    static_cast<void>(listener);
    return overrides;
}

}  // namespace

std::optional<std::string> Environment::Get(const std::string& name) {
    auto& overrides = Overrides();
    // A hidden variable returns its empty optional here, without reaching getenv.
    if (auto it = overrides.find(name); it != overrides.end()) return it->second;
    if (const char* value = std::getenv(name.c_str())) return std::string(value);
    return std::nullopt;
}

void Environment::Set(const std::string& name, std::string value) { Overrides()[name] = std::move(value); }

void Environment::Unset(const std::string& name) { Overrides()[name] = std::nullopt; }

void Environment::Reset() { Overrides().clear(); }

}  // namespace engine
