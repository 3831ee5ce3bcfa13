#pragma once
// How voice-room and chat results reach the scripts: one JSON object per event, its keys in the
// order they were added ("Method" first), written compactly, handed to the native module's
// NotifyHandle. Text from peers may hold invalid UTF-8: such bytes are written as U+FFFD, so a
// peer can never make the writer throw inside a service callback. Without a native module the
// event is dropped.

#include <memory>
#include <string>

#include <nlohmann/json.hpp>

class NativeModule;

namespace VoiceEvents {

using Event = nlohmann::ordered_json;

// The compact text of an event (invalid UTF-8 replaced).
std::string Text(const Event& event);
// The root object's module "NativeModule", or nullptr.
std::shared_ptr<NativeModule> FindNativeModule();
// Text(event) to native->NotifyHandle; nothing without a module.
void Send(const std::shared_ptr<NativeModule>& native, const Event& event);
// A JSON array as text, for the events whose "data" entry is a text holding an array.
std::string ArrayText(const nlohmann::ordered_json& array);

}  // namespace VoiceEvents
