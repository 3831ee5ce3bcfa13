#pragma once
// The Lua host module: the one owner of the Lua state and the only door through which the
// system calls into the scripts. Created as the third module (the state with its libraries,
// bindings and script routines), initialised in the run state (handlers hooked, search paths
// set, "Main.lua" and Main run), ticked once per frame ("LuaAPI.GameUpdate") and released at
// the end (handlers unhooked, state closed). Script errors surface as LuaException; those of
// "LuaAPI.GameUpdate" and of the start-up are also written to the daily logic log, at most once
// per 10 s for the same entry and message. Main thread only.
//
// This header has no Lua dependency. What the host reaches of the parts above the foundation
// (the binding list, the hook-ups of its handlers, the script readers) the composition root
// installs once at start-up as its Wiring.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/IGameModule.h"
#include "core/LuaException.h"
#include "core/YarrowhallDelegates.h"

namespace lua {
class State;
class DottedName;
}
namespace engine {
class GameObject;
class Texture2D;
}
// One argument of a call into the scripts: nil, a flag, a number, a text, bytes (a Lua string of
// exactly those bytes) or an object.
using ScriptArg = std::variant<std::nullptr_t, bool, double, std::string, std::vector<std::uint8_t>, ScriptObject>;

class LuaModule : public Corlanix::IGameModule {
public:
    // Creation: records the module as instance, creates the state, OpenLibs, registers the
    // bound classes and hosts the scripts' routines on CoroutineManager.
    LuaModule();
    ~LuaModule() override;
    LuaModule(const LuaModule&) = delete;
    LuaModule& operator=(const LuaModule&) = delete;

    std::string Name() const override { return "LuaModule"; }
    // Hooks the handlers, then InitStart; errors of InitStart pass to the caller. True.
    bool Initialize(Corlanix::IGameModuleManager& owner) override;
    // Unhooks the handlers, clears the version manager's download-state delegate, closes the
    // state, empties instance.
    void OnRelease() override;
    // Calls "LuaAPI.GameUpdate"(deltaTime, uncaleTime); a script error is recorded with
    // LogLuaException and raised again; a missing entry fails as well.
    void OnUpdate(float deltaTime, float uncaleTime) override;

    // The live module (none before creation and after release).
    static LuaModule* instance();
    // The state (nullptr after release).
    lua::State* lua() const { return lua_.get(); }

    // The error-log throttle: the last key (entry + message) and when it was written (unscaled
    // seconds, initially -10).
    static const std::string& lastLuaException();
    static float lastLuaExceptionTime();
    // Back to the start state; for tests.
    static void ResetLuaExceptionThrottle();

    // ---- script calls ----
    // Whether the dotted global name is a function; no log.
    bool HasFunction(const std::string& funcName) const;
    // Calls the dotted global function with the arguments. A missing function is logged and
    // raised as LuaException, as is a script error.
    void Call(const std::string& funcName, const std::vector<ScriptArg>& args) const;
    // The same with the arguments in place (no list made, the name not copied): the handlers'
    // per-event calls.
    void CallArgs(std::string_view funcName, std::span<const ScriptArg> args) const;
    // Calls with the id and the bytes when the function exists; nothing when it does not.
    void CallFunction(const std::string& funcName, const std::string& id, const std::vector<std::uint8_t>& bytes) const;
    // Calls with the packet's command id, error code and body; a missing function raises.
    template <class Packet>
    void CallFunction(std::string_view funcName, const Packet& packet) const {
        CallWithBytes(funcName, static_cast<double>(packet.CommandID()), static_cast<double>(packet.ErrorCode()),
                      packet.Body());
    }
    // Calls with two numbers and the bytes (a Lua string of exactly those bytes), as Call does
    // with those three arguments (a missing function is logged and raised), without making an
    // argument list or copying the bytes: the per-packet call.
    void CallWithBytes(std::string_view funcName, double first, double second, std::span<const std::uint8_t> bytes) const;
    // Calls with a code, a number and a text (the codes of "LuaAPI.Tcp.OnSocket").
    void CallFunction(const std::string& funcName, int code, int value, const std::string& text) const;
    // Calls with a code and two texts (60005 with a URL and an error text).
    void CallFunction(const std::string& funcName, int code, const std::string& first, const std::string& second) const;

    // Loads and runs a script file found through the search paths.
    void DoFile(const std::string& filename);
    // Loads, deciphers and runs a downloaded script file.
    void DoDownloadFile(const std::string& filename);
    // A full garbage collection of the state.
    void LuaGC();
    // Does nothing.
    void StartLooper() {}

    // Runs chunk in the running state under the chunk name "EditorGMWindow". False with a
    // message when there is no live module or state, for an empty chunk, or when running fails
    // (the error's full text); true with no message when it ran.
    static bool EditorTryDoString(const std::string& chunk, std::string& errorMessage);

    // Writes "[LuaException][entry]\nmessage\ntraceback" to the daily logic log unless the same
    // entry and message were written at most 10 s (unscaled time) ago.
    static void LogLuaException(const std::string& entry, const LuaException& error);

    // ---- handlers (each does nothing while no module is live) ----
    static void AssetLoadedFinish(const std::string& id, const ScriptObject& loaded);
    static void HandleUIEvent(std::int32_t id, engine::GameObject* go, const ScriptObject& argument);
    static void HandleUIClickEvent(std::int32_t id, const ScriptObject& object);
    static void HandleObjectVector2Event(std::int32_t id, engine::GameObject* go, float x, float y);
    static void HandleNativeFloatEvent(const std::string& id, float value);
    static void HandleNativeNullEvent(const std::string& id);
    static void HandleNativeObjectEvent(const std::string& id, const ScriptObject& object);
    static void HandleNativeStringEvent(const std::string& id, const std::string& text);
    static void HandleGameObjectNotify(const std::string& id, const std::string& message);
    static void HandleGuesturePressEvent(const std::string& id, bool pressed, engine::GameObject* go);
    static void HandleGuestureDragEvent(const std::string& id, engine::GameObject* go);
    static void HandleGameObject2Event(const std::string& id, engine::GameObject* first, engine::GameObject* second);
    static void HandleGameObjectBallDownOver(const std::string& id, const ScriptObject& result);
    // Called directly by the web-file downloads.
    static void HandleTextDownload(const std::string& url, int result, const std::string& text);
    static void HandleTextureDownload(const std::string& url, int result, engine::Texture2D* texture);

    // Unhook actions of the hooked handlers, in hook order.
    using Unhook = std::function<void()>;
    // Reader of a script by name: its bytes, or nullopt when there is none.
    using ScriptReader = std::function<std::optional<std::string>(const std::string& name)>;

    // What the host asks of the parts above the foundation. The composition root installs one
    // at start-up (SetWiring); without one the state gets no bound classes, no handler is hooked,
    // built-in scripts come from the search folders alone and downloaded ones are refused.
    class Wiring {
    public:
        virtual ~Wiring() = default;
        // Registers every bound class with a new state.
        virtual void RegisterBindings(lua::State& state) = 0;
        // Hooks the handlers onto their delegates; the unhook actions in hook order.
        virtual std::vector<Unhook> HookHandlers() = 0;
        // Clears the delegates that the scripts set and that the host clears on release.
        virtual void ClearScriptDelegates() = 0;
        // The reader of built-in scripts, given the state's reader of its search folders.
        virtual ScriptReader BuiltInScriptReader(ScriptReader searchFolders) = 0;
        // The reader and decipherer of downloaded script files; empty when there is none.
        virtual ScriptReader DownloadedScriptReader() = 0;
        // A search folder of the state, passed on to the script-file loader.
        virtual void AddSearchPath(const std::string& folder) = 0;
    };
    static void SetWiring(std::shared_ptr<Wiring> wiring);
    // The installed wiring (nullptr when none is installed).
    static Wiring* wiring();

private:
    void OpenLibs();
    void InitStart();
    void InitLuaPath();
    void StartMain();
    // After a call found no function: logs the miss and raises.
    [[noreturn]] void FailMissing(std::string_view funcName) const;

    std::unique_ptr<lua::State> lua_;
    std::unique_ptr<lua::DottedName> gameUpdate_;    // "LuaAPI.GameUpdate", prepared once
    std::unique_ptr<lua::DottedName> nativeNotify_;  // "LuaAPI.Native.OnNotify", prepared once
    std::vector<Unhook> unhooks_;
};
