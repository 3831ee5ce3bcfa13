/*
 * Collects log messages through a hook into a shared, mutex-guarded list that the query methods
 * scan. The hook holds the state rather than the object, so a late call still has somewhere to
 * write. Queries see what has arrived by then.
 */
#include "support/LogCapture.h"

namespace nettest {

LogCapture::LogCapture() : state_(std::make_shared<State>()) {
    engine::Debug::SetFilterLogType(engine::LogType::Exception);
    id_ = engine::Debug::AddMessageHandler(
        [state = state_](engine::LogType type, const std::string& text, const std::string&) {
            std::lock_guard lock(state->mutex);
            state->entries.push_back(Entry{type, text});
        });
}

LogCapture::~LogCapture() { engine::Debug::RemoveMessageHandler(id_); }

std::vector<LogCapture::Entry> LogCapture::Entries() const {
    std::lock_guard lock(state_->mutex);
    // Returns a copy made under the lock, so the caller can walk it while messages keep arriving.
    return state_->entries;
}

int LogCapture::Count(engine::LogType type, std::string_view text) const {
    std::lock_guard lock(state_->mutex);
    int n = 0;
    for (const auto& e : state_->entries) {
        // Matching is by substring, so an empty text counts each message of the type.
        if (e.type == type && e.text.find(text) != std::string::npos) ++n;
    }
    return n;
}

bool LogCapture::Contains(std::string_view text) const {
    std::lock_guard lock(state_->mutex);
    for (const auto& e : state_->entries) {
        if (e.text.find(text) != std::string::npos) return true;
    }
    return false;
}

void LogCapture::Clear() {
    std::lock_guard lock(state_->mutex);
    state_->entries.clear();
}

}  // namespace nettest
