// The Lua host module: the state, its libraries and bindings, the calls into the scripts and the
// handlers that other parts' delegates reach.

#include <initializer_list>
#include <span>
#include <stdexcept>
#include <string_view>
#include <utility>

#include "core/CoroutineManager.h"
#include "core/GameLogUtil.h"
#include "core/LuaConst.h"
#include "core/LuaModule.h"
#include "core/Util.h"
#include "core/YarrowhallDelegates_lua.h"
#include "engine/Assets.h"
#include "engine/Debug.h"
#include "engine/GameObject.h"
#include "lua/Libraries.h"
#include "lua/Routines.h"
#include "lua/State.h"

namespace {

// Does not own the module. The constructor sets it; release, destruction or a failed construction
// empties it.
LuaModule* g_instance = nullptr;

// A static inside a function is built on first use, so the wiring can be installed without
// depending on the order in which files initialise their globals.
std::shared_ptr<LuaModule::Wiring>& InstalledWiring() {
    static std::shared_ptr<LuaModule::Wiring> wiring;
    return wiring;
}

// Pushes one call argument.
void PushArg(lua_State* L, const ScriptArg& arg) {
    std::visit(
        [L](const auto& v) {
            using T = std::decay_t<decltype(v)>;
            // Nil carries no value to push, so it has its own branch; the other alternatives go to
            // the lua::Push overload for their type.
            if constexpr (std::is_same_v<T, std::nullptr_t>) {
                lua_pushnil(L);
            } else {
                lua::Push(L, v);
            }
        },
        arg);
}

// A handler's call: nothing while no module is live; a missing entry is logged by the lookup
// and raised.
void HandlerCall(std::string_view entry, std::initializer_list<ScriptArg> args) {
    LuaModule* m = LuaModule::instance();
    if (!m || !m->lua() || !m->lua()->IsOpen()) return;
    // The span only points at the list's elements, which live until the handler's call expression
    // ends, so nothing may keep it longer.
    m->CallArgs(entry, std::span<const ScriptArg>(args.begin(), args.size()));
}

}  // namespace

// The constructor asks the wiring for the bindings, so one installed after the module is created
// comes too late for them, though later steps would still use it.
void LuaModule::SetWiring(std::shared_ptr<Wiring> wiring) { InstalledWiring() = std::move(wiring); }
LuaModule::Wiring* LuaModule::wiring() { return InstalledWiring().get(); }

LuaModule::LuaModule() {
    // Recorded before the state exists, so during construction instance() can return a module
    // whose lua() is still null. Callers have to test both.
    g_instance = this;
    try {
        lua_ = std::make_unique<lua::State>();
        // Both names are prepared against this state and so must be dropped before it closes;
        // OnRelease and the order of the members see to that.
        gameUpdate_ = std::make_unique<lua::DottedName>(*lua_, "LuaAPI.GameUpdate");
        nativeNotify_ = std::make_unique<lua::DottedName>(*lua_, "LuaAPI.Native.OnNotify");
        OpenLibs();
        // Empties the Lua stack, so that nothing the libraries left there is underneath when the
        // bindings are registered.
        lua_settop(lua_->L(), 0);
        if (Wiring* w = wiring()) w->RegisterBindings(*lua_);
        lua::InstallRoutines(*lua_, [](engine::Routine routine) {
            return Corlanix::CoroutineManager::AddCoroutine(std::move(routine));
        });
    } catch (...) {
        // The destructor does not run when a constructor throws, so the pointer has to be emptied
        // here.
        g_instance = nullptr;  // no half-made module stays recorded
        throw;
    }
    // Looks the module up at each call and captures nothing, so the collector never holds a
    // pointer to a destroyed module. It is set last, once construction can no longer fail in the
    // steps above.
    ScriptFramework::Util::SetLuaCollector([] {
        if (LuaModule* m = LuaModule::instance()) m->LuaGC();
    });
}

LuaModule::~LuaModule() {
    // A module dropped without release still lets go of the delegates it hooked.
    for (auto& unhook : unhooks_) unhook();
    // After OnRelease this no longer holds and the unhook list is empty, so nothing is undone
    // twice. If a newer module has been recorded since, its pointer and collector stay in place.
    if (g_instance == this) {
        g_instance = nullptr;
        ScriptFramework::Util::SetLuaCollector({});
    }
}

LuaModule* LuaModule::instance() { return g_instance; }

void LuaModule::OpenLibs() {
    lua_->Preload("pb", &lua::libs::OpenPb);
    lua_->Preload("lpeg", &lua::libs::OpenLpeg);
    lua_->Preload("bit", &lua::libs::OpenBit);
    lua_->Preload("socket.core", &lua::libs::OpenSocketCore);
    // OpenCJson: straight into the loaded modules, for require "cjson" / "cjson.safe".
    lua_->OpenLoaded("cjson", &lua::libs::OpenCJson);
    lua_->OpenLoaded("cjson.safe", &lua::libs::OpenCJsonSafe);
}

bool LuaModule::Initialize(Corlanix::IGameModuleManager&) {
    // Hooked before the scripts start, so events raised while Main.lua runs already reach them. If
    // InitStart throws, the hooks stay until OnRelease or the destructor removes them.
    if (Wiring* w = wiring()) unhooks_ = w->HookHandlers();
    InitStart();
    return true;
}

void LuaModule::InitStart() {
    InitLuaPath();
    // The binding layer has no base scripts to start.
    StartMain();
}

// Has to run before StartMain, which finds "Main.lua" through the reader and folders set here.
void LuaModule::InitLuaPath() {
    lua::State* state = lua_.get();
    // Captures the bare state pointer, so a wiring that keeps this reader must not call it after
    // the module is released.
    ScriptReader searchFolders = [state](const std::string& name) { return state->ReadFromSearchPaths(name); };
    Wiring* w = wiring();
    lua_->SetFileReader(w ? w->BuiltInScriptReader(std::move(searchFolders)) : std::move(searchFolders));
    for (const std::string& folder : {std::string(LuaConst::gameLuaDir), std::string(LuaConst::bindingLuaDir),
                                      std::string(LuaConst::slotsDir)}) {
        // The state and the wiring's loader get the same folders in the same order.
        lua_->AddSearchPath(folder);
        if (w) w->AddSearchPath(folder);
    }
}

// Runs the file first, since that is what defines the global Main, then calls it. A failing file,
// a missing Main and an error inside Main are all logged under the entry "Main" and raised again,
// which makes Initialize fail.
void LuaModule::StartMain() {
    try {
        lua_->DoFile("Main.lua");
        lua::Function main = lua_->GetFunction("Main");
        if (!main.valid()) throw LuaException("attempt to call a nil value (global 'Main')", "");
        main.Call();
    } catch (const LuaException& e) {
        LogLuaException("Main", e);
        throw;
    }
}

void LuaModule::OnUpdate(float deltaTime, float uncaleTime) {
    // A frame that comes after release is ignored, whereas Call and CallArgs raise in that state.
    if (!lua_ || !lua_->IsOpen()) return;
    bool called = false;
    try {
        called = lua_->CallDotted(*gameUpdate_, deltaTime, uncaleTime);
    } catch (const LuaException& e) {
        LogLuaException("LuaAPI.GameUpdate", e);
        throw;
    }
    // False means that no function was found, not that it failed. This stands outside the try
    // block, so a missing entry is raised each frame without passing through LogLuaException.
    if (!called) {
        lua_->GetFunction("LuaAPI.GameUpdate");  // logs the miss
        throw LuaException("attempt to call a nil value (LuaAPI.GameUpdate)", "");
    }
}

// The order matters: the handlers are unhooked first, so that no event arrives while the state
// goes down, and the prepared names are dropped before the state they belong to is closed.
void LuaModule::OnRelease() {
    for (auto& unhook : unhooks_) unhook();
    // Emptied so that the destructor does not run the same unhook actions again.
    unhooks_.clear();
    if (Wiring* w = wiring()) w->ClearScriptDelegates();
    gameUpdate_.reset();
    nativeNotify_.reset();
    if (lua_) lua_->Close();
    lua_.reset();
    if (g_instance == this) {
        g_instance = nullptr;
        ScriptFramework::Util::SetLuaCollector({});
    }
}

bool LuaModule::HasFunction(const std::string& funcName) const {
    // The false turns off the log of a miss, as asking is not an error. A released module answers
    // false.
    return lua_ && lua_->GetFunction(funcName, false).valid();
}

void LuaModule::Call(const std::string& funcName, const std::vector<ScriptArg>& args) const {
    CallArgs(funcName, args);
}

void LuaModule::CallArgs(std::string_view funcName, std::span<const ScriptArg> args) const {
    // A direct caller is told that the module is gone, while the handlers test for this beforehand
    // and stay silent.
    if (!lua_ || !lua_->IsOpen()) throw LuaException("LuaModule is released: cannot call " + std::string(funcName), "");
    // The count is given ahead of the pushing, so the callback must push exactly that many values,
    // one for each argument.
    bool called = lua_->CallDottedWith(funcName, static_cast<int>(args.size()), [&](lua_State* L) {
        for (const auto& a : args) PushArg(L, a);
    });
    if (!called) FailMissing(funcName);
}

void LuaModule::CallWithBytes(std::string_view funcName, double first, double second,
                              std::span<const std::uint8_t> bytes) const {
    if (!lua_ || !lua_->IsOpen()) throw LuaException("LuaModule is released: cannot call " + std::string(funcName), "");
    const bool called = lua_->CallDotted(funcName, first, second, lua::ByteView(bytes));
    if (!called) FailMissing(funcName);
}

// Looks the name up again just for the log entry, so the cost of a miss falls on the failing path
// alone.
void LuaModule::FailMissing(std::string_view funcName) const {
    lua_->GetFunction(funcName);  // logs the miss
    throw LuaException("attempt to call a nil value (" + std::string(funcName) + ")", "");
}

void LuaModule::CallFunction(const std::string& funcName, const std::string& id, const std::vector<std::uint8_t>& bytes) const {
    if (!lua_ || !lua_->IsOpen()) return;
    // The result is ignored on purpose: a missing function counts as nothing to do here, unlike in
    // the other overloads. The 2 must match the two pushes below.
    lua_->CallDottedWith(funcName, 2, [&](lua_State* L) {
        lua::Push(L, id);
        lua::Push(L, bytes);
    });
}

void LuaModule::CallFunction(const std::string& funcName, int code, int value, const std::string& text) const {
    // ScriptArg has no whole-number alternative, so the codes travel as double, which holds every
    // 32-bit int exactly.
    Call(funcName, {static_cast<double>(code), static_cast<double>(value), text});
}

void LuaModule::CallFunction(const std::string& funcName, int code, const std::string& first, const std::string& second) const {
    Call(funcName, {static_cast<double>(code), first, second});
}

void LuaModule::DoFile(const std::string& filename) {
    if (!lua_ || !lua_->IsOpen()) throw LuaException("LuaModule is released: cannot run " + filename, "");
    lua_->DoFile(filename);
}

void LuaModule::DoDownloadFile(const std::string& filename) {
    if (!lua_ || !lua_->IsOpen()) throw LuaException("LuaModule is released: cannot run " + filename, "");
    Wiring* w = wiring();
    ScriptReader reader = w ? w->DownloadedScriptReader() : ScriptReader();
    // A missing reader is a fault in the set-up and not in a script, hence a logic_error instead
    // of a LuaException.
    if (!reader) throw std::logic_error("DoDownloadFile: the downloaded-script reader is not hooked up");
    std::optional<std::string> plain = reader(filename);
    // No such file: the call returns without running anything and without telling the caller.
    if (!plain) return;
    lua_->DoString(*plain, "@" + filename);
}

void LuaModule::LuaGC() {
    if (lua_) lua_->Collect();
}

bool LuaModule::EditorTryDoString(const std::string& chunk, std::string& errorMessage) {
    LuaModule* m = instance();
    if (!m || !m->lua_ || !m->lua_->IsOpen()) {
        errorMessage = "LuaModule not running (enter Play and wait for init).";
        return false;
    }
    if (chunk.empty()) {
        errorMessage = "Empty chunk.";
        return false;
    }
    try {
        // Runs in the game's own state, so globals the chunk sets remain afterwards. Only script
        // errors become a false result; other exceptions pass to the caller.
        m->lua_->DoString(chunk, "EditorGMWindow");
    } catch (const LuaException& e) {
        errorMessage = e.traceback().empty() ? e.message() : e.message() + "\n" + e.traceback();
        return false;
    }
    // Removes text that an earlier failed call may have left in the caller's string.
    errorMessage.clear();
    return true;
}

// ---- handlers ----

void LuaModule::AssetLoadedFinish(const std::string& id, const ScriptObject& loaded) {
    HandlerCall("LuaAPI.UI.OnNotify", {id, loaded});
}

// The three UI handlers share one script entry and differ in what follows the id: an object and an
// argument here, one object for a click, an object and two numbers for a vector. Id 12 at (3, 4.5)
// arrives as 12, object, 3, 4.5.
void LuaModule::HandleUIEvent(std::int32_t id, engine::GameObject* go, const ScriptObject& argument) {
    HandlerCall("LuaAPI.UI.OnEvent", {static_cast<double>(id), ScriptObject(go), argument});
}

void LuaModule::HandleUIClickEvent(std::int32_t id, const ScriptObject& object) {
    HandlerCall("LuaAPI.UI.OnEvent", {static_cast<double>(id), object});
}

void LuaModule::HandleObjectVector2Event(std::int32_t id, engine::GameObject* go, float x, float y) {
    HandlerCall("LuaAPI.UI.OnEvent", {static_cast<double>(id), ScriptObject(go), static_cast<double>(x), static_cast<double>(y)});
}

void LuaModule::HandleNativeFloatEvent(const std::string& id, float value) {
    HandlerCall("LuaAPI.Native.OnNotify", {id, static_cast<double>(value)});
}

// Passes the id alone, so a script function that declares a second parameter finds nil in it.
void LuaModule::HandleNativeNullEvent(const std::string& id) { HandlerCall("LuaAPI.Native.OnNotify", {id}); }

void LuaModule::HandleNativeObjectEvent(const std::string& id, const ScriptObject& object) {
    HandlerCall("LuaAPI.Native.OnNotify", {id, object});
}

void LuaModule::HandleNativeStringEvent(const std::string& id, const std::string& text) {
    // Every event of the hub comes this way: the entry's name is prepared once and the two texts
    // are pushed as they are.
    LuaModule* m = LuaModule::instance();
    // The constructor makes the state before this name, so an open state alone does not prove that
    // the name exists.
    if (!m || !m->lua() || !m->lua()->IsOpen() || !m->nativeNotify_) return;
    if (!m->lua_->CallDotted(*m->nativeNotify_, id, text)) {
        m->lua_->GetFunction("LuaAPI.Native.OnNotify");  // logs the miss
        throw LuaException("attempt to call a nil value (LuaAPI.Native.OnNotify)", "");
    }
}

void LuaModule::HandleGameObjectNotify(const std::string& id, const std::string& message) {
    HandlerCall("LuaAPI.EngineGameObjectNotify", {id, message});
}

// Press and drag reach the same entry; a press has the flag as its second argument, where a drag
// has the object.
void LuaModule::HandleGuesturePressEvent(const std::string& id, bool pressed, engine::GameObject* go) {
    HandlerCall("LuaAPI.UI.OnNotify", {id, pressed, ScriptObject(go)});
}

void LuaModule::HandleGuestureDragEvent(const std::string& id, engine::GameObject* go) {
    HandlerCall("LuaAPI.UI.OnNotify", {id, ScriptObject(go)});
}

void LuaModule::HandleGameObject2Event(const std::string& id, engine::GameObject* first, engine::GameObject* second) {
    HandlerCall("LuaAPI.UI.OnNotify", {id, ScriptObject(first), ScriptObject(second)});
}

void LuaModule::HandleGameObjectBallDownOver(const std::string& id, const ScriptObject& result) {
    HandlerCall("LuaAPI.UI.OnNotify", {id, result});
}

void LuaModule::HandleTextDownload(const std::string& url, int result, const std::string& text) {
    HandlerCall("LuaAPI.OnTextDownload", {url, static_cast<double>(result), text});
}

// The texture is handed over as its engine::Object base. The script gets three arguments whatever
// the result, so their positions stay fixed.
void LuaModule::HandleTextureDownload(const std::string& url, int result, engine::Texture2D* texture) {
    HandlerCall("LuaAPI.OnTextureDownload", {url, static_cast<double>(result), ScriptObject(static_cast<engine::Object*>(texture))});
}
