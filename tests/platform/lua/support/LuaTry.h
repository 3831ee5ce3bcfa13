#pragma once
// The scripts' side of the tests of hostile calls: Try(chunk) runs a chunk of script inside
// pcall and answers "ok" or the error's text, as a script that guards its own calls would see it.

#include <string>

#include "lua/State.h"

namespace luatry {

inline constexpr const char* kScript = R"(
function Try(chunk)
  local f, compileError = loadstring(chunk)
  if not f then return "compile: " .. compileError end
  local ok, err = pcall(f)
  if ok then return "ok" end
  return tostring(err)
end
)";

// Defines Try in the state.
inline void Install(lua::State& state) { state.DoString(kScript, "try"); }

inline std::string Try(lua::State& state, const std::string& chunk) {
    return state.GetFunction("Try").Invoke<std::string>(chunk);
}

}  // namespace luatry
