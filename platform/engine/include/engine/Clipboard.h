#pragma once
// The system clipboard: one text, kept in this process (a real engine hands it to the
// operating system). The device's only clipboard: the Java layer's clipboard tools read and
// write this text too. Empty at start and after the engine's shutdown. Any thread.

#include <string>

namespace engine {

class Clipboard {
public:
    Clipboard() = delete;
    static std::string text();
    static void SetText(std::string text);
    static void Reset();
};

}  // namespace engine
