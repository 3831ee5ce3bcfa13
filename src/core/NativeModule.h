#pragma once
// The module that receives platform and outside-service results and hands them to the scripts
// as named events: each result is dispatched to every script handler id registered under its
// event name, through the process-wide delegates below, onto which the Lua host hooks its
// handlers. Main thread only.

#include <string>

#include "core/ToolBaseModule.h"
#include "core/YarrowhallDelegates.h"

namespace engine {
class Texture2D;
}

class NativeModule : public ToolBaseModule {
public:
    std::string Name() const override { return "NativeModule"; }

    // Process-wide delegates, in this order.
    static inline YarrowhallDelegates::ObjectDelegate ObjectNotify;
    static inline YarrowhallDelegates::NullDelegate NullCallBack;
    static inline YarrowhallDelegates::StringDelegate StringCallBack;
    static inline YarrowhallDelegates::FloatDelegate FloatCallBack;

    // A JSON object whose "Method" entry names the event: dispatched with StringCallBack under
    // that name (as text), with the whole text unchanged. Without "Method": nothing. A text that
    // is not a JSON object is logged (by its length, the content may hold account data) and
    // dropped.
    void NotifyHandle(const std::string& jsonData);
    // Dispatched with StringCallBack under evtType, with argsJsonData; nothing for an empty type.
    void NotifyHandle(const std::string& evtType, const std::string& argsJsonData);
    // A record (the recorded-voice record): dispatched with ObjectNotify under csID; nothing for
    // an empty id.
    void NotifyHandle(const std::string& csID, const ScriptObject& data);
    // A picked image: dispatched with ObjectNotify under csID when tex is a live texture.
    void NotifyHandle(const std::string& csID, engine::Texture2D* tex);
};

// Like NativeModule for results read as a map of texts; the system never creates it.
class SDKModule : public ToolBaseModule {
public:
    std::string Name() const override { return "SDKModule"; }

    static inline YarrowhallDelegates::StringDelegate CallBackNotify;

    // A JSON object of text entries whose "Method" names the event: dispatched with
    // CallBackNotify. Without "Method": nothing. Other text is logged and dropped.
    void NotifyHandle(const std::string& jsonData);
};
