/*
 * Forwards key and axis registrations to the InputModule. The public calls go through Module
 * first, which yields null after a warning, so they test the pointer before passing their
 * arguments on unchanged.
 */
#include "core/InputManager.h"

#include "core/InputModule.h"
#include "core/Logger.h"
#include "core/RootServices.h"

InputManager* InputManager::Instance() {
    static InputManager instance;
    return &instance;
}

// The raw pointer stays valid because _inputModule shares ownership until the next lookup; a
// failed lookup empties the member too. caller only names the method in the warning.
InputModule* InputManager::Module(const char* caller) {
    _inputModule = RootServices::FindModule<InputModule>("InputModule");
    if (!_inputModule) Logger::Warning(std::string("InputManager.") + caller + ": no InputModule is registered");
    return _inputModule.get();
}

void InputManager::RegisterKey(const std::string& key, const std::string& luaEvtID) {
    if (InputModule* m = Module("RegisterKey")) m->RegisterKey(key, luaEvtID);
}

void InputManager::RemoveKey(const std::string& key, const std::string& luaEvtID) {
    if (InputModule* m = Module("RemoveKey")) m->RemoveKey(key, luaEvtID);
}

void InputManager::RegisterInputAxis(const std::string& key, const std::string& luaEvtID) {
    if (InputModule* m = Module("RegisterInputAxis")) m->ListenInputAxis(key, luaEvtID);
}

void InputManager::RemoveInputAxis(const std::string& key, const std::string& luaEvtID) {
    if (InputModule* m = Module("RemoveInputAxis")) m->RemoveInputAxis(key, luaEvtID);
}
