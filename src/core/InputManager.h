#pragma once
// The scripts' facade over the input module: every call looks the module up by the name
// "InputModule" in the root object's registry and passes to it. Without a root object or an
// input module the call is logged and changes nothing. Main thread only.

#include <memory>
#include <string>

class InputModule;

class InputManager {
public:
    // The process-wide instance, created on first use.
    static InputManager* Instance();

    void RegisterKey(const std::string& key, const std::string& luaEvtID);
    void RemoveKey(const std::string& key, const std::string& luaEvtID);
    void RegisterInputAxis(const std::string& key, const std::string& luaEvtID);
    void RemoveInputAxis(const std::string& key, const std::string& luaEvtID);

private:
    // Looks the module up again (it may have been replaced) and keeps it in _inputModule.
    InputModule* Module(const char* caller);
    std::shared_ptr<InputModule> _inputModule;
};
