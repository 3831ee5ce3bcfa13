/*
 * Writes events and arrays as one-line JSON and hands an event's text to the native module when
 * the caller has found one.
 */
#include "voice/VoiceEvents.h"

#include "core/NativeModule.h"
#include "core/RootServices.h"

namespace VoiceEvents {

// The default error handler would throw on invalid UTF-8; valid non-ASCII text is written as it
// is, not escaped.
std::string Text(const Event& event) { return event.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace); }

std::string ArrayText(const nlohmann::ordered_json& array) {
    return array.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::shared_ptr<NativeModule> FindNativeModule() {
    return RootServices::FindModule<NativeModule>("NativeModule");
}

void Send(const std::shared_ptr<NativeModule>& native, const Event& event) {
    if (!native) return;
    native->NotifyHandle(Text(event));
}

}  // namespace VoiceEvents
