#pragma once
// The system clipboard: one text, kept in this process (a real engine hands it to the
// operating system). Empty at start and after the engine's shutdown. Main thread only.

#include <string>

namespace engine {

class Clipboard {
public:
    Clipboard() = delete;
    static const std::string& text();
    static void SetText(std::string text);
    static void Reset();
};

}  // namespace engine
