#include "core/InputModule.h"

#include <algorithm>

#include "core/NativeModule.h"
#include "engine/Input.h"

namespace {
void AddOnce(std::vector<std::string>& list, const std::string& name) {
    if (std::find(list.begin(), list.end(), name) == list.end()) list.push_back(name);
}
}  // namespace

bool InputModule::Initialize(Corlanix::IGameModuleManager&) { return true; }

void InputModule::OnRelease() {
    keyListenerList_.clear();
    inputAxisKeyList_.clear();
}

void InputModule::OnUpdate(float, float) {
    // Each walk covers the names held when it begins; changes made by handlers count from the
    // next frame.
    const std::vector<std::string> keys = keyListenerList_;
    for (const auto& key : keys) {
        if (engine::Input::GetKeyUp(key)) Execute(NativeModule::NullCallBack, key);
    }
    const std::vector<std::string> axes = inputAxisKeyList_;
    for (const auto& axis : axes) {
        float value = engine::Input::GetAxis(axis);
        if (value != 0.0f) Execute(NativeModule::FloatCallBack, axis, value);
    }
}

void InputModule::RegisterKey(const std::string& key, const std::string& luaEvtID) {
    AddOnce(keyListenerList_, key);
    RegisterOperationType(key, luaEvtID);
}

void InputModule::RemoveKey(const std::string& key, const std::string& luaEvtID) {
    RemoveOperationType(key, luaEvtID);
    StopPollingWhenUnheard(keyListenerList_, key);
}

void InputModule::ListenInputAxis(const std::string& key, const std::string& luaEvtID) {
    AddOnce(inputAxisKeyList_, key);
    RegisterOperationType(key, luaEvtID);
}

void InputModule::RemoveInputAxis(const std::string& key, const std::string& luaEvtID) {
    RemoveOperationType(key, luaEvtID);
    StopPollingWhenUnheard(inputAxisKeyList_, key);
}

void InputModule::StopPollingWhenUnheard(std::vector<std::string>& list, const std::string& key) {
    // During a dispatch the removal is held back, so the id still counts until it applies; a
    // name polled without ids dispatches nothing.
    auto it = registerTypeMap().find(key);
    bool heard = it != registerTypeMap().end() && !it->second.empty();
    if (heard) return;
    list.erase(std::remove(list.begin(), list.end(), key), list.end());
}
