/*
 * Holds one text for the whole process, with a mutex held during each read and write; reading
 * returns a copy, and a reset stores an empty text.
 */
#include "engine/Clipboard.h"

#include <mutex>
#include <utility>

namespace engine {

namespace {
struct Board {
    std::mutex mutex;
    std::string text;
};
Board& TheBoard() {
    static Board board;
    return board;
}
}  // namespace

std::string Clipboard::text() {
    std::lock_guard lock(TheBoard().mutex);
    return TheBoard().text;
}
void Clipboard::SetText(std::string text) {
    std::lock_guard lock(TheBoard().mutex);
    TheBoard().text = std::move(text);
}
void Clipboard::Reset() { SetText({}); }

}  // namespace engine
