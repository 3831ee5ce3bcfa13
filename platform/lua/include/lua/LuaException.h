#pragma once
// A script error as the system sees it: the script's message and the stack trace of the script
// at the point of the error. Thrown by every protected call into the Lua state (see the binding
// layer) and caught by the part that raised the event.
//
// This header has no Lua dependency (target radav_lua_error), so parts that never link Lua can
// still catch the type; the core re-exports it as "core/LuaException.h".

#include <stdexcept>
#include <string>
#include <utility>

class LuaException : public std::runtime_error {
public:
    LuaException(std::string message, std::string traceback)
        : std::runtime_error(message), message_(std::move(message)), traceback_(std::move(traceback)) {}

    // The script's error message (for example "Main.lua:3: boom").
    const std::string& message() const noexcept { return message_; }
    // The script stack trace at the error ("stack traceback:\n\t..."); may be empty.
    const std::string& traceback() const noexcept { return traceback_; }

private:
    std::string message_;
    std::string traceback_;
};
