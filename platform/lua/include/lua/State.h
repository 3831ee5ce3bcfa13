#pragma once
// One Lua state (LuaJIT) with the binding layer installed: the standard libraries, the class
// records of the bound classes, the scripts' helpers (IsNil, the routine helpers once a host is
// set) and a script loader that reads through the state's file reader.
//
// Calls into the scripts are protected; a script error is thrown as LuaException carrying the
// message and the script's stack trace. Main thread only.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lua/Stack.h"

namespace lua {

// A dotted global name with its parts kept as interned strings of one state, so that looking
// it up again hashes nothing (the per-frame entries).
class DottedName {
public:
    DottedName() = default;
    DottedName(const class State& state, std::string_view dottedName);
    const std::string& text() const { return text_; }
    // Pushes the value at the name onto the main stack of the state (nil when any part is
    // missing); returns its type.
    int Push() const;

private:
    std::string text_;
    std::vector<Ref> parts_;
};

class State {
public:
    // Reads a script by name ("Main.lua", "ui/login"): its bytes, or nullopt when not found.
    using FileReader = std::function<std::optional<std::string>(const std::string& name)>;

    State();
    ~State();
    State(const State&) = delete;
    State& operator=(const State&) = delete;

    // The main thread of the state (nullptr once closed).
    lua_State* L() const { return anchor_->L; }
    bool IsOpen() const { return anchor_->L != nullptr; }
    const std::shared_ptr<Anchor>& anchor() const { return anchor_; }
    // Closes the state: every handle made from it becomes inert. Nothing when already closed.
    void Close();

    // ---- libraries ----
    // package.preload[name] = opener: the scripts' require(name) opens it.
    void Preload(const char* name, lua_CFunction opener);
    // Runs opener now and stores its result in package.loaded[name].
    void OpenLoaded(const char* name, lua_CFunction opener);

    // ---- script files ----
    // Adds the pattern folder + "/" + "?.lua" (backslashes become "/"); a pattern already in
    // the list is not added twice.
    void AddSearchPath(std::string folder);
    const std::vector<std::string>& SearchPaths() const { return searchPaths_; }
    // Replaces the reader (without one the state looks the name up on the file system through
    // the search patterns). A reader's answer is final: nullopt is a miss, and the search
    // patterns are not tried after it; a reader that wants them calls ReadFromSearchPaths.
    void SetFileReader(FileReader reader) { reader_ = std::move(reader); }
    // The bytes of a script through the reader (or the search patterns without one), or nullopt.
    std::optional<std::string> ReadFile(const std::string& name) const;
    // The default reader: the first pattern, with "?" replaced by the name (a trailing ".lua"
    // dropped), that names a readable file.
    std::optional<std::string> ReadFromSearchPaths(const std::string& name) const;

    // Loads and runs a script file found through the reader, as the chunk "@" + name. A script
    // that is not found is the script error "cannot open <name>".
    void DoFile(const std::string& name);
    // Loads and runs a chunk of text (or bytes) under a chunk name.
    void DoString(std::string_view chunk, const std::string& chunkName);

    // ---- globals ----
    // Looks a dotted global name up ("LuaAPI.Tcp.OnSocket" is the field OnSocket of the table
    // Tcp of the global table LuaAPI). A missing function is logged unless logMiss is false and
    // gives an empty (invalid) handle.
    Function GetFunction(std::string_view dottedName, bool logMiss = true) const;
    // Calls the function at the dotted name with the arguments, protected, without making a
    // handle (the per-frame path). False, with nothing called or logged, when the name is not
    // a function; a script error is thrown as LuaException.
    template <class... A>
    bool CallDotted(std::string_view dottedName, A&&... args) const {
        return CallDottedWith(dottedName, static_cast<int>(sizeof...(A)),
                              [&]([[maybe_unused]] lua_State* L) { (lua::Push(L, std::forward<A>(args)), ...); });
    }
    template <class... A>
    bool CallDotted(const DottedName& name, A&&... args) const {
        return CallDottedWith(name, static_cast<int>(sizeof...(A)),
                              [&]([[maybe_unused]] lua_State* L) { (lua::Push(L, std::forward<A>(args)), ...); });
    }
    // The same with a function that pushes `nargs` arguments. `Name` is a DottedName or text.
    template <class Name, class PushArgs>
    bool CallDottedWith(const Name& dottedName, int nargs, PushArgs&& pushArgs) const {
        lua_State* L = anchor_->L;
        if (!L) return false;
        StackGuard guard(L);
        lua_rawgeti(L, LUA_REGISTRYINDEX, anchor_->tracebackRef);
        int handler = lua_gettop(L);
        int type;
        if constexpr (std::is_same_v<Name, DottedName>) {
            type = dottedName.Push();
        } else {
            type = PushDotted(dottedName);
        }
        if (type != LUA_TFUNCTION) return false;
        if (!lua_checkstack(L, nargs + 4)) throw LuaException("too many arguments for a script call", "");
        pushArgs(L);
        Function::ProtectedCall(*anchor_, nargs, 0, handler);
        return true;
    }
    Table GetTable(std::string_view dottedName) const;
    Ref Get(std::string_view dottedName) const;
    // Sets a dotted global, creating the intermediate tables.
    template <class T>
    void Set(std::string_view dottedName, T&& value) {
        if (!IsOpen()) return;
        StackGuard guard(L());
        lua::Push(L(), std::forward<T>(value));
        SetFromTop(dottedName);
    }
    // Pushes the value at the dotted name (nil when any part is missing); returns its type.
    int PushDotted(std::string_view dottedName) const;

    // A full garbage collection.
    void Collect();

private:
    void SetFromTop(std::string_view dottedName);
    void InstallCore();

    std::shared_ptr<Anchor> anchor_;
    std::vector<std::string> searchPaths_;
    FileReader reader_;
};

// The State that owns `L` (any thread of it), or nullptr.
State* StateOf(lua_State* L);

}  // namespace lua
