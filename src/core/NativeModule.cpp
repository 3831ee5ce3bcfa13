/*
 * Turns results that arrive as JSON text, named payloads, records or textures into script events.
 * The JSON forms take their event name from MethodOf, the others receive it as an argument; the
 * payload then goes to Execute with the static delegate that fits its kind.
 */
#include "core/NativeModule.h"

#include <nlohmann/json.hpp>

#include "core/Logger.h"
#include "engine/Assets.h"
#include "fmt/format.h"

namespace {

// The "Method" entry of a JSON object as text; false when the text is not a JSON object (the
// failure is logged without the content) or has no such entry.
bool MethodOf(const std::string& jsonData, const char* caller, bool textEntriesOnly, std::string& method) {
    // The last argument turns exceptions off, so malformed text comes back as a discarded value
    // that the next line can test.
    nlohmann::json parsed = nlohmann::json::parse(jsonData, nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object()) {
        Logger::Error(fmt::format("[{0}] dropped a result that is not a JSON object ({1} bytes)", caller, jsonData.size()));
        return false;
    }
    // One entry of another kind drops the whole result: {"Method":"Pay","code":1} is refused here,
    // while NativeModule, which passes false, still dispatches it.
    if (textEntriesOnly) {
        for (const auto& [key, value] : parsed.items()) {
            if (!value.is_string()) {
                Logger::Error(fmt::format("[{0}] dropped a result whose entry \"{1}\" is not a text", caller, key));
                return false;
            }
        }
    }
    auto it = parsed.find("Method");
    if (it == parsed.end()) return false;
    // A name that is not a text is used in its JSON spelling, so 5 becomes "5" and null becomes
    // "null".
    method = it->is_string() ? it->get<std::string>() : it->dump();
    return true;
}

}  // namespace

void NativeModule::NotifyHandle(const std::string& jsonData) {
    std::string method;
    if (!MethodOf(jsonData, "NativeModule.NotifyHandle", false, method)) return;
    Execute(StringCallBack, method, jsonData);
}

void NativeModule::NotifyHandle(const std::string& evtType, const std::string& argsJsonData) {
    if (evtType.empty()) return;
    Execute(StringCallBack, evtType, argsJsonData);
}

void NativeModule::NotifyHandle(const std::string& csID, const ScriptObject& data) {
    if (csID.empty()) return;
    Execute(ObjectNotify, csID, data);
}

void NativeModule::NotifyHandle(const std::string& csID, engine::Texture2D* tex) {
    if (!engine::Object::IsAlive(tex)) return;
    Execute(ObjectNotify, csID, ScriptObject(static_cast<engine::Object*>(tex)));
}

void SDKModule::NotifyHandle(const std::string& jsonData) {
    std::string method;
    if (!MethodOf(jsonData, "SDKModule.NotifyHandle", true, method)) return;
    Execute(CallBackNotify, method, jsonData);
}
