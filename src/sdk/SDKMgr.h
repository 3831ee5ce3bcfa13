#pragma once
// The receiver of the platform's results and the scripts' door to the script event registry:
// the scripts register and remove their handler ids under an event type here, and the native
// module calls "LuaAPI.Native.OnNotify" once for every id registered under an event's name.
// Built whole by the platform-bridges work (the scene object "SDKMgr" with the Java layer's
// results and picked images); here only the two members the scripts call. Main thread only.

#include <string>

class SDKMgr {
public:
    SDKMgr() = delete;

    // RegisterOperationType / RemoveOperationType of the module registered as "NativeModule"
    // on the root object (with their warnings for a repeated or unknown id); nothing while
    // there is no such module.
    static void RegisterOperateType(const std::string& type, const std::string& id);
    static void RemoveOperateType(const std::string& type, const std::string& id);
};
