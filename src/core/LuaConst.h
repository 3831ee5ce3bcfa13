#pragma once
// The script search folders. The system reads neither osDir nor openLuaSocket ("socket.core" is
// opened in any case).

class LuaConst {
public:
    LuaConst() = delete;
    // The binding layer's own scripts.
    static constexpr const char* bindingLuaDir = "Assets/ScriptFramework/Lua";
    // The game scripts.
    static constexpr const char* gameLuaDir = "Assets/Scripts_lua";
    // The slot-machine scripts.
    static constexpr const char* slotsDir = "Assets/Slots";
    static constexpr const char* osDir = "Android";
    static constexpr bool openLuaSocket = true;
};
