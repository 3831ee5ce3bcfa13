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
    // Replaces the reader (the default looks the name up on the file system through the search
    // patterns).
    void SetFileReader(FileReader reader) { reader_ = std::move(reader); }
    // The bytes of a script through the reader, or nullopt.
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
