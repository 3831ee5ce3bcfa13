// The script libraries linked into the app: opened through package.preload (lua-cjson straight
// into package.loaded), never looked up on a search path, and working.

#include <gtest/gtest.h>

#include <string>

#include "lua/Libraries.h"
#include "lua/State.h"

namespace {

// Registers the linked libraries on a new state through OpenAll, then checks where they were put,
// that they work, and that modules left out cannot be required. Most wait in package.preload until
// a script first requires them, while the two cjson modules are ready in package.loaded. Only the
// second test adds a search path, and it does so to find its script.
const std::string kScripts = std::string(RADAV_SOURCE_DIR) + "/tests/platform/lua/scripts";

void OpenAll(lua::State& state) {
    state.Preload("pb", &lua::libs::OpenPb);
    state.Preload("lpeg", &lua::libs::OpenLpeg);
    state.Preload("bit", &lua::libs::OpenBit);
    state.Preload("socket.core", &lua::libs::OpenSocketCore);
    state.OpenLoaded("cjson", &lua::libs::OpenCJson);
    state.OpenLoaded("cjson.safe", &lua::libs::OpenCJsonSafe);
}

TEST(LibrariesTest, OpenedFromTheLinkedCodeNotFromASearchPath) {
    lua::State state;
    OpenAll(state);
    for (const char* name : {"pb", "lpeg", "bit", "socket.core"}) {
        SCOPED_TRACE(name);
        // Preload stores a function under the name; nothing has required the library yet.
        EXPECT_EQ(state.GetTable("package.preload").Get<lua::Ref>(name).type(), LUA_TFUNCTION);
    }
    state.DoString("cjsonLoaded = package.loaded['cjson'] ~= nil and package.loaded['cjson.safe'] ~= nil", "=test");
    EXPECT_TRUE(state.Get("cjsonLoaded").As<bool>());
    EXPECT_EQ(state.Get("package.cpath").As<std::string>(), "");
    EXPECT_EQ(state.Get("package.path").As<std::string>(), "");
}

TEST(LibrariesTest, EachLibraryWorks) {
    lua::State state;
    OpenAll(state);
    state.AddSearchPath(kScripts);
    state.DoFile("libraries.lua");
    for (const char* name : {"cjson", "cjsonSafe", "lpeg", "bit", "socket"}) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(state.Get(std::string("LibraryResults.") + name).As<bool>());
    }
}

TEST(LibrariesTest, ALibraryThatIsNotLinkedIsNotFound) {
    lua::State state;
    OpenAll(state);
    // socket.core is registered but this sibling is not, and with no search path added require has
    // nowhere else to look.
    EXPECT_THROW(state.DoString("require 'socket.unix'", "=test"), LuaException);
    EXPECT_THROW(state.DoString("require 'mime.core'", "=test"), LuaException);
}

}  // namespace
