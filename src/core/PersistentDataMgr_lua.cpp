/*
 * Exposes the persistent store to Lua as one class: the prefix and the three key names become
 * readable and writable properties, the rest static functions. Each getter is registered twice,
 * with and without a default value, because C++ default arguments are not part of a function
 * pointer. With nothing stored, GetInt(key) gives 0 and GetInt(key, 5) gives 5.
 */
#include <cstdint>
#include <string>

#include "core/PersistentDataMgr.h"
#include "core/Util_lua.h"
#include "lua/Class.h"
#include "lua/State.h"

void BindPersistentDataMgrLua(lua::State& state) {
    using P = PersistentDataMgr;
    // The getter lambdas deduce a plain std::string as their return type, which drops the
    // reference, so a script receives a copy and not a view of the shared names.
    lua::Class<P>(state, "PersistentDataMgr")
        .StaticProperty(
            "Version", [] { return P::Version(); }, [](std::string v) { P::SetVersion(std::move(v)); })
        .StaticProperty(
            "autoTypeKey", [] { return P::autoTypeKey(); }, [](std::string v) { P::set_autoTypeKey(std::move(v)); })
        .StaticProperty(
            "accountKey", [] { return P::accountKey(); }, [](std::string v) { P::set_accountKey(std::move(v)); })
        .StaticProperty(
            "passwordKey", [] { return P::passwordKey(); }, [](std::string v) { P::set_passwordKey(std::move(v)); })
        .Static("GetInt", [](const std::string& key) { return P::GetInt(key); })
        .Static("GetInt", [](const std::string& key, std::int32_t defaultValue) { return P::GetInt(key, defaultValue); })
        .Static("GetFloat", [](const std::string& key) { return P::GetFloat(key); })
        .Static("GetFloat", [](const std::string& key, float defaultValue) { return P::GetFloat(key, defaultValue); })
        .Static("GetString", [](const std::string& key) { return P::GetString(key); })
        .Static("GetString",
                [](const std::string& key, const std::string& defaultValue) { return P::GetString(key, defaultValue); })
        .Static<&P::SetInt>("SetInt")
        .Static<&P::SetFloat>("SetFloat")
        .Static<&P::SetString>("SetString")
        .Static<&P::HasKey>("HasKey")
        .Static<&P::DeleteKey>("DeleteKey")
        .Static<&P::DeleteAll>("DeleteAll")
        .Static<&P::Save>("Save");
}
