#include "engine/Clipboard.h"

#include <utility>

namespace engine {

namespace {
std::string& Text() {
    static std::string text;
    return text;
}
}  // namespace

const std::string& Clipboard::text() { return Text(); }
void Clipboard::SetText(std::string text) { Text() = std::move(text); }
void Clipboard::Reset() { Text().clear(); }

}  // namespace engine
